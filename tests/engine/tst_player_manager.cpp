/*
 * Runs PlayerManager against an EngineRig, whose fake outputs and file access log what the engine
 * asks of them. A test calls the engine or lets an output report an end or a decoding error, then
 * compares the engine's fields, the order of its announcements, the console text and the output
 * log. What an output reports is handled in a later turn of the event loop, so those tests wait
 * with QTRY macros before they look. The member rig is made anew for each data row. The helpers
 * passOver and playToEnd build a rig of their own, so that one scenario can run twice, with and
 * without the next output prepared ahead, and the two results be compared.
 */
#include "console_capture.h"
#include "engine_rig.h"
#include "fixtures.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>

using EngineStep = std::function<void(EngineRig &)>;
// Lets a step travel through QVariant, which addColumn and QFETCH need for a column of this type.
// A default-made EngineStep is empty and calling it would throw, so the helpers test it before the
// call.
Q_DECLARE_METATYPE(EngineStep)

class TestPlayerManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before each data row as well as before each plain test, so no row sees
    // the volume, flags or playlist another row has set.
    void init() { rig = std::make_unique<EngineRig>(); }
    // Also runs when a comparison has made the test return early, so the engine and its timer
    // never live on into the next row.
    void cleanup() { rig.reset(); }

    void construction_setsDefaults_touchesNothing();
    // Qt Test pairs a test with its table by name: volume_data fills the rows and volume then runs
    // once for each. Renaming one of a pair without the other cuts the link between them.
    void volume_data();
    void volume();
    void flags_announceEveryWrite();

    void load_writesInOrder_data();
    void load_writesInOrder();
    void load_replacesPlayingOutputWithoutStoppingIt();
    void load_unreadableFile_keepsPreviousTrackSounding();
    void load_sameTrack_opensFreshOutputFromStart();
    void playAndToggle_emptyPlaylist_doNothing();
    void togglePlayback_noCurrentTrack_playsFirstEntry();
    void pause_copiesPausedPosition();
    void pause_noOutput_onlyClearsPlaying();
    void stop_thenPlay_startsFromZero();
    void seek_data();
    void seek();
    void seek_notANumber_changesNothing();

    void timer_runsExactlyWhilePlaying();
    void timer_copiesPositionOnEveryFiring();
    void timer_realTimer_firesByItself();
    void timer_outputStoppedByItself_stopsPlaying();
    void destruction_endsSoundAccessAndUpdates();

    void next_data();
    void next();
    void previous_data();
    void previous();
    void shuffle_neverPicksCurrentTrack();
    void unopenableEntries_arePassedOver_data();
    void unopenableEntries_arePassedOver();
    void unopenableEntries_userChoice_keepsPreviousSounding();
    void addFiles_firstEntriesUnopenable_firstOpenableIsCurrent_data();
    void addFiles_firstEntriesUnopenable_firstOpenableIsCurrent();
    void preparedShufflePick_withdrawn_givesItsDrawBack_data();
    void preparedShufflePick_withdrawn_givesItsDrawBack();
    void endOfTrack_data();
    void endOfTrack();
    void endOfTrack_preparedNext_changesAsWithout_data();
    void endOfTrack_preparedNext_changesAsWithout();
    void preparedNext_userMovesElsewhere_isDropped();
    void decodeError_stopsOnTrackAndSaysWhy();
    void notifications_afterEngineGone_changeNothing();
    void notifications_fromReplacedOutput_areDropped_data();
    void notifications_fromReplacedOutput_areDropped();
    void positionJumped_data();
    void positionJumped();
    void heldOpening_runOfLoads_opensOnlyWhereTheLastLeftIt();
    void heldOpening_fileNotKnownToOpen_opensAtOnce_data();
    void heldOpening_fileNotKnownToOpen_opensAtOnce();
    void heldOpening_seeksOfTheCurrentTrack_reachItOnce();

private:
    // The real files of `names`, listed and each opened once (the last one stays current, paused).
    void listAndOpenEach(const QStringList &names);
    // A test may reset rig->engine by itself and go on reading rig->outputs and rig->access, which
    // is how the destruction tests see what the engine did last.
    std::unique_ptr<EngineRig> rig;
};

// Guards the starting values other tests build on, such as volume 0.75 and position 0. The two
// empty logs show that building an engine neither opens an output nor asks for access to a file.
void TestPlayerManager::construction_setsDefaults_touchesNothing()
{
    PlayerManager &e = *rig->engine;
    QVERIFY(e.playlist().isEmpty());
    QVERIFY(!e.currentTrack());
    QVERIFY(!e.isPlaying());
    QCOMPARE(e.currentTime(), 0.0);
    QCOMPARE(e.duration(), 0.0);
    QCOMPARE(e.volume(), 0.75);
    QVERIFY(!e.isRepeating());
    QVERIFY(!e.isShuffling());
    QVERIFY(!e.showFileImporter());
    QVERIFY(!e.currentIndex());
    QVERIFY(!e.hasAudioOutput());
    QVERIFY(!e.hasProgressTimer());
    QVERIFY(rig->outputs->log.isEmpty());
    QVERIFY(rig->access->calls.isEmpty());
}

// The value the engine keeps is a double and the one the output gets is a float. The rows check
// that neither side clamps the value, and that a write of the default 0.75 is still announced and
// passed on.
void TestPlayerManager::volume_data()
{
    QTest::addColumn<bool>("withOutput");
    QTest::addColumn<double>("value");
    QTest::newRow("no output") << false << 0.3;
    QTest::newRow("same value again") << true << 0.75;
    QTest::newRow("above one, not clamped") << true << 1.5;
    // 0.1 has no exact binary form, and as a float it differs from the double by about 1.5e-9.
    // That is more than QCOMPARE tolerates for doubles, so an engine that kept the float would
    // fail here, while 0.75 and 1.5 are exact in both types and could not tell.
    QTest::newRow("single precision") << true << 0.1;
}

void TestPlayerManager::volume()
{
    QFETCH(bool, withOutput);
    QFETCH(double, value);
    // Adding a file makes the engine load it by itself, and that is what creates the output.
    // Without it the volume can only be remembered.
    if (withOutput)
        rig->add({QStringLiteral("a.mp3")});
    // Built after the file is added, so that the announcements of the automatic load are not
    // counted as the volume's.
    WriteRecorder writes(*rig->engine);
    const QStringList before = rig->outputs->log;

    rig->engine->setVolume(value);
    QCOMPARE(rig->engine->volume(), value);
    QCOMPARE(writes.count(), 1);
    if (withOutput) {
        QCOMPARE(rig->output()->volume(), float(value));
        // One more log entry means that the output was told once, even in the row where the value
        // was already set.
        QCOMPARE(rig->outputs->log.size(), before.size() + 1);
    } else {
        QCOMPARE(rig->outputs->log, before);
    }
}

// Four writes must give four announcements. The second setShowFileImporter(true) changes nothing,
// and the recorder shows such an announcement as "=".
void TestPlayerManager::flags_announceEveryWrite()
{
    WriteRecorder writes(*rig->engine);
    rig->engine->setIsRepeating(true);
    rig->engine->setIsShuffling(!rig->engine->isShuffling());
    rig->engine->setShowFileImporter(true);
    rig->engine->setShowFileImporter(true);
    QCOMPARE(writes.writes(), (QStringList{"isRepeating", "isShuffling", "showFileImporter", "="}));
}

void TestPlayerManager::load_writesInOrder_data()
{
    QTest::addColumn<bool>("autoplay");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("writes");
    // The engine starts on a.mp3 at 5 s of 180, so that every field the load writes changes.
    QTest::newRow("success, autoplay")
        << true << false << QStringList{"currentTrack", "currentTime", "duration", "isPlaying"};
    // The engine still plays a.mp3 when this load begins, so loading without autoplay turns
    // isPlaying from true to false and the last write shows up as a change.
    QTest::newRow("success, no autoplay")
        << false << false << QStringList{"currentTrack", "currentTime", "duration", "isPlaying"};
    // A load that fails touches isPlaying alone: track, position and duration still belong to
    // a.mp3, whose output stays in place.
    QTest::newRow("failure") << true << true << QStringList{"isPlaying"};
}

void TestPlayerManager::load_writesInOrder()
{
    QFETCH(bool, autoplay);
    QFETCH(bool, fails);
    QFETCH(QStringList, writes);
    // A length other than a.mp3's 180 s, so that the duration write is recorded by its name and
    // not as "=".
    rig->outputs->durations.insert(QStringLiteral("b.mp3"), 60);
    if (fails)
        rig->outputs->failures.insert(QStringLiteral("b.mp3"), QStringLiteral("Resource not found."));
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    rig->engine->play();
    // Position 5 is put into the output and then into the engine, so that the load's reset to 0 is
    // a visible change of currentTime.
    rig->output()->setPosition(5);
    rig->engine->seek(5);
    if (autoplay && !fails)
        rig->engine->pause(); // so that the final isPlaying write is a change

    WriteRecorder recorder(*rig->engine);
    // The capture covers the load alone. It ends before the comparisons, so the text read below
    // holds just what the load printed.
    ConsoleCapture console;
    rig->engine->load(rig->engine->playlist().at(1), autoplay);
    console.restore();
    QCOMPARE(recorder.writes(), writes);
    QCOMPARE(console.text(),
             fails ? QStringLiteral("No se pudo reproducir el archivo: Resource not found.\n") : QString());
    // The progress timer goes with playing: it runs after a load that worked and was asked to
    // play, and in neither of the other two rows.
    QCOMPARE(rig->engine->hasProgressTimer(), autoplay && !fails);
}

void TestPlayerManager::load_replacesPlayingOutputWithoutStoppingIt()
{
    rig->engine->setVolume(0.3); // before any output: the new one must start at it
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    rig->engine->play();
    // Cleared after the set-up, so that the calls compared below are those of the load and not
    // those of the earlier opening and playing of a.mp3.
    rig->outputs->log.clear();

    rig->engine->load(rig->engine->playlist().at(1), false);
    // The old output is dropped while it sounds. A pause or stop call before "destroyed" would
    // appear in this list and fail the test.
    QCOMPARE(rig->outputs->callsOf(QStringLiteral("a.mp3")), QStringList{"destroyed"});
    // The volume is set before prepare, so the new output has the engine's 0.3 from the start. No
    // "play" follows because the load was made without autoplay. The value goes through 0.3f
    // because the output receives a float.
    QCOMPARE(rig->outputs->callsOf(QStringLiteral("b.mp3")),
             (QStringList{"delegate", QStringLiteral("volume %1").arg(double(0.3f)), "prepare"}));
    QCOMPARE(rig->current(), QStringLiteral("b"));
    QCOMPARE(rig->engine->currentTime(), 0.0);
    QVERIFY(!rig->engine->isPlaying());
    QVERIFY(!rig->engine->hasProgressTimer());
}

void TestPlayerManager::load_unreadableFile_keepsPreviousTrackSounding()
{
    rig->outputs->failures.insert(QStringLiteral("b.mp3"),
                                  QStringLiteral("Could not determine type of stream."));
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    rig->engine->play();
    // Output and engine are both brought to 12 s, so that the checks below can tell a position
    // left alone from one reset to 0.
    rig->output()->setPosition(12);
    rig->engine->seek(12);
    // Kept to ask this very output later whether it still plays. The pointer stays valid because a
    // failed load does not replace the output.
    FakeAudioOutput *a = rig->output();
    rig->outputs->log.clear();

    ConsoleCapture console;
    rig->engine->load(rig->engine->playlist().at(1));
    console.restore();
    QCOMPARE(console.text(),
             QStringLiteral("No se pudo reproducir el archivo: Could not determine type of stream.\n"));
    QCOMPARE(rig->outputs->log, QStringList{"create b.mp3"}); // a is neither paused nor replaced
    QVERIFY(a->isPlaying());
    QCOMPARE(rig->current(), QStringLiteral("a"));
    QCOMPARE(rig->engine->currentTime(), 12.0);
    QCOMPARE(rig->engine->duration(), 180.0);
    // After a failed load the engine says it is not playing and stops its timer, although a.mp3
    // still sounds. The two disagree on purpose here, and the toggle below relies on it.
    QVERIFY(!rig->engine->isPlaying());
    QVERIFY(!rig->engine->hasProgressTimer());

    // With isPlaying false the toggle takes the play branch. It calls play on the output that is
    // still there and opens nothing, hence the single call in the log.
    rig->engine->togglePlayback();
    QCOMPARE(rig->outputs->callsOf(QStringLiteral("a.mp3")), QStringList{"play"});
    QVERIFY(rig->engine->isPlaying());
}

void TestPlayerManager::load_sameTrack_opensFreshOutputFromStart()
{
    rig->add({QStringLiteral("a.mp3")});
    rig->engine->play();
    rig->engine->seek(40);
    FakeAudioOutput *first = rig->output();

    rig->engine->load(*rig->engine->currentTrack());
    // The old pointer is compared and never followed, as its output is gone by now. The new output
    // is opened before the old one is let go, so it cannot have been given the same address.
    QVERIFY(rig->output() != first);
    QCOMPARE(rig->outputs->live.size(), 1);
    QCOMPARE(rig->engine->currentTime(), 0.0);
    QVERIFY(rig->output()->isPlaying());
    QVERIFY(rig->engine->isPlaying());
}

// With an empty list there is neither an output to start nor a first entry to load, so play and
// togglePlayback must return before they announce anything.
void TestPlayerManager::playAndToggle_emptyPlaylist_doNothing()
{
    WriteRecorder writes(*rig->engine);
    rig->engine->play();
    rig->engine->togglePlayback();
    QCOMPARE(writes.count(), 0);
    QVERIFY(rig->outputs->log.isEmpty());
}

void TestPlayerManager::togglePlayback_noCurrentTrack_playsFirstEntry()
{
    // Both files fail while they are added, which is the way to get a playlist with entries and no
    // current track. The failures are lifted afterwards so that the toggle can open a.mp3.
    rig->outputs->failures.insert(QStringLiteral("a.mp3"), QStringLiteral("gone"));
    rig->outputs->failures.insert(QStringLiteral("b.mp3"), QStringLiteral("gone"));
    ConsoleCapture console;
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    QVERIFY(!rig->engine->currentTrack()); // the automatic load failed for both
    rig->outputs->failures.clear();

    rig->engine->togglePlayback();
    QCOMPARE(rig->current(), QStringLiteral("a"));
    QVERIFY(rig->engine->isPlaying());
}

void TestPlayerManager::pause_copiesPausedPosition()
{
    rig->add({QStringLiteral("a.mp3")});
    rig->engine->play();
    // This moves the output alone. The engine still holds 0 until pause copies the position, so
    // the 42.5 read below must have come from the output and not from an earlier timer firing.
    rig->output()->setPosition(42.5);
    WriteRecorder writes(*rig->engine);

    rig->engine->pause();
    // isPlaying is written before the position is copied. The third announcement changes no value
    // but is still made, so a pause gives three in all.
    QCOMPARE(writes.writes(), (QStringList{"isPlaying", "currentTime", "="}));
    QCOMPARE(rig->engine->currentTime(), 42.5);
    QVERIFY(!rig->output()->isPlaying());
    QVERIFY(!rig->engine->hasProgressTimer());
}

// Without an output there is no position to copy: pause announces isPlaying once, already false,
// and leaves out the two announcements that follow when a track is loaded.
void TestPlayerManager::pause_noOutput_onlyClearsPlaying()
{
    WriteRecorder writes(*rig->engine);
    rig->engine->pause();
    QCOMPARE(writes.writes(), QStringList{"="});
    QVERIFY(rig->outputs->log.isEmpty());
}

void TestPlayerManager::stop_thenPlay_startsFromZero()
{
    rig->add({QStringLiteral("a.mp3")});
    rig->engine->play();
    // Both sides are put at 33 s, so that stop has a position to bring back to 0 in the output as
    // well as in the engine.
    rig->output()->setPosition(33);
    rig->engine->seek(33);
    rig->outputs->log.clear();
    WriteRecorder writes(*rig->engine);

    rig->engine->stop();
    // stop writes the position first and isPlaying second, the reverse of pause.
    QCOMPARE(writes.writes(), (QStringList{"currentTime", "isPlaying"}));
    // The output is stopped and then sent to 0. Without that seek, the play below would have
    // nothing that brings the same output back from 33 s to the start.
    QCOMPARE(rig->outputs->callsOf(QStringLiteral("a.mp3")), (QStringList{"stop", "seek 0"}));
    QCOMPARE(rig->current(), QStringLiteral("a"));
    QCOMPARE(rig->engine->duration(), 180.0);

    rig->engine->play();
    QCOMPARE(rig->output()->currentTime(), 0.0);
    QVERIFY(rig->output()->isPlaying());
}

// Targets are brought into the range from 0 to the track's length, here 180 s: -5 becomes 0 and
// 1000 becomes 180, and the infinities end at the same two bounds. Without an output the call
// leaves the engine at 0.
void TestPlayerManager::seek_data()
{
    QTest::addColumn<bool>("withOutput");
    QTest::addColumn<double>("target");
    QTest::addColumn<double>("position");
    QTest::newRow("inside") << true << 30.5 << 30.5;
    QTest::newRow("before start") << true << -5.0 << 0.0;
    QTest::newRow("past end") << true << 1000.0 << 180.0;
    QTest::newRow("infinitely far") << true << qInf() << 180.0;
    QTest::newRow("infinitely before") << true << -qInf() << 0.0;
    QTest::newRow("no output") << false << 30.0 << 0.0;
}

// NaN compares false with both 0 and the duration, so bounding the target does not catch it and it
// has to be turned away separately. Position 42 makes a reset to 0 visible.
void TestPlayerManager::seek_notANumber_changesNothing()
{
    rig->add({QStringLiteral("a.mp3")});
    rig->engine->seek(42);
    const QStringList before = rig->outputs->log;
    WriteRecorder writes(*rig->engine);
    rig->engine->seek(std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(rig->engine->currentTime(), 42.0);
    QCOMPARE(writes.count(), 0);
    QCOMPARE(rig->outputs->log, before); // the output was not asked to move
}

void TestPlayerManager::seek()
{
    QFETCH(bool, withOutput);
    QFETCH(double, target);
    QFETCH(double, position);
    if (withOutput)
        rig->add({QStringLiteral("a.mp3")});
    WriteRecorder writes(*rig->engine);

    rig->engine->seek(target);
    QCOMPARE(rig->engine->currentTime(), position);
    // A seek is announced once even when the bounded target equals the present position, as in the
    // rows that end at 0. With no output there is no announcement.
    QCOMPARE(writes.count(), withOutput ? 1 : 0);
    if (withOutput) {
        QCOMPARE(rig->output()->currentTime(), position);
        QVERIFY(!rig->engine->isPlaying()); // a paused track stays paused
    }
}

void TestPlayerManager::timer_runsExactlyWhilePlaying()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    QVERIFY(!rig->engine->hasProgressTimer());
    rig->engine->play();
    // A second play while playing must leave the timer running, and the single pause after it must
    // still be enough to end it.
    rig->engine->play();
    QVERIFY(rig->engine->hasProgressTimer());
    rig->engine->pause();
    QVERIFY(!rig->engine->hasProgressTimer());
    rig->engine->togglePlayback();
    QVERIFY(rig->engine->hasProgressTimer());
    // next loads b.mp3 and plays it, so the timer is there again after the change of output.
    rig->engine->next();
    QVERIFY(rig->engine->hasProgressTimer());
    rig->engine->stop();
    QVERIFY(!rig->engine->hasProgressTimer());
}

void TestPlayerManager::timer_copiesPositionOnEveryFiring()
{
    rig->add({QStringLiteral("a.mp3")});
    rig->engine->play();
    // The swap is made while the track plays, so this also checks that the replacement is started
    // and not just stored.
    ManualProgressTimer *timer = rig->useManualTimer(); // takes the running timer's place
    QVERIFY(rig->engine->hasProgressTimer());
    QCOMPARE(timer->intervalMs(), 250); // four times a second
    rig->output()->setPosition(7.25);
    QSignalSpy announcements(rig->engine.get(), &PlayerManager::objectWillChange);
    // Gives a timer that was wrongly left running, or any posted task, the chance to act. The
    // position must still be 0 and no announcement may have come.
    QCoreApplication::processEvents();
    QCOMPARE(rig->engine->currentTime(), 0.0); // between firings the engine keeps what it had
    QCOMPARE(announcements.size(), 0);

    QVERIFY(timer->fire());
    QCOMPARE(rig->engine->currentTime(), 7.25);
    // Each firing announces currentTime and duration, equal or not.
    QCOMPARE(announcements.size(), 2);
    QVERIFY(timer->fire());
    QCOMPARE(announcements.size(), 4);
    rig->output()->setPosition(7.5);
    QVERIFY(timer->fire());
    QCOMPARE(rig->engine->currentTime(), 7.5);

    rig->engine->pause();
    // fire returns false when the timer is not running, so this shows that pause has stopped it.
    QVERIFY(!timer->fire());
}

// The other timer tests fire by hand, while this one lets the event loop do it. The wait ends as
// soon as the value arrives. The limit of 10 s is far above the 250 ms interval, to leave room for
// a slow machine.
void TestPlayerManager::timer_realTimer_firesByItself()
{
    rig->add({QStringLiteral("a.mp3")});
    rig->engine->play();
    rig->output()->setPosition(7.25);
    QTRY_COMPARE_WITH_TIMEOUT(rig->engine->currentTime(), 7.25, 10000);
    rig->output()->setPosition(8.5);
    QTRY_COMPARE_WITH_TIMEOUT(rig->engine->currentTime(), 8.5, 10000); // and goes on firing
}

void TestPlayerManager::timer_outputStoppedByItself_stopsPlaying()
{
    ManualProgressTimer *timer = rig->useManualTimer();
    rig->add({QStringLiteral("a.mp3")});
    rig->engine->play();
    rig->output()->stopByItself(); // the end notification has not been handled yet
    QVERIFY(rig->engine->isPlaying());
    // The firing finds that the output has stopped and brings isPlaying and the timer into line.
    // It does not move on: with a single entry, going to the next one would have left the engine
    // playing.
    QVERIFY(timer->fire());
    QVERIFY(!rig->engine->isPlaying());
    QVERIFY(!rig->engine->hasProgressTimer());
    QCOMPARE(rig->current(), QStringLiteral("a"));
}

void TestPlayerManager::destruction_endsSoundAccessAndUpdates()
{
    // Given as c, a, b, yet a.mp3 is the one that plays and is destroyed below. The order of the
    // arguments is therefore not the order in which addFiles lists the files.
    rig->add({QStringLiteral("c.mp3"), QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    rig->engine->play();
    QSignalSpy announcements(rig->engine.get(), &PlayerManager::objectWillChange);
    rig->access->calls.clear();

    // Only the engine goes. The rig's logs outlive it and show that access to each of the three
    // files was ended once and that the output was destroyed.
    rig->engine.reset();
    QCOMPARE(rig->access->calls, (QStringList{"stop a.mp3", "stop b.mp3", "stop c.mp3"}));
    QCOMPARE(rig->outputs->log.last(), QStringLiteral("a.mp3 destroyed"));
    QVERIFY(rig->outputs->live.isEmpty());
    // 300 ms is longer than the timer's interval of 250 ms, so a timer that survived the engine
    // would have fired within the wait.
    QTest::qWait(300);
    QCOMPARE(announcements.size(), 0);
}

// The test's random source answers 0 each time, so the shuffle rows have a fixed result: 0 is the
// first entry other than the current one.
void TestPlayerManager::next_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("current"); // -1: no current track
    QTest::addColumn<bool>("shuffling");
    QTest::addColumn<bool>("repeating");
    QTest::addColumn<int>("expected"); // -1: nothing happens
    QTest::newRow("empty") << 0 << -1 << false << false << -1;
    QTest::newRow("middle") << 3 << 1 << false << false << 2;
    QTest::newRow("last wraps to first") << 3 << 2 << false << false << 0;
    // Repeat concerns the end of a track and not a step asked for by the user: next leaves the
    // last entry for the first one here too.
    QTest::newRow("last wraps, repeat on") << 3 << 2 << false << true << 0;
    QTest::newRow("no current track") << 3 << -1 << false << false << 0;
    // With one entry there is no other to pick, so shuffle loads the same entry again from its
    // start.
    QTest::newRow("shuffle, one entry") << 1 << 0 << true << false << 0;
    QTest::newRow("shuffle, two entries") << 2 << 0 << true << false << 1;
    QTest::newRow("shuffle, two entries, second") << 2 << 1 << true << false << 0;
}

// Tracks are named e0, e1, ...; the current one is loaded and paused at 10 s before the step.
static void setUpPlaylist(EngineRig &rig, int entries, int current)
{
    QStringList names;
    for (int i = 0; i < entries; ++i)
        names.append(QStringLiteral("e%1.mp3").arg(i));
    if (current < 0) {
        // The automatic load fails for every entry: a playlist without a current track.
        for (const QString &name : std::as_const(names))
            rig.outputs->failures.insert(name, QStringLiteral("x"));
        // Keeps the lines of the failed loads out of the test's output until this branch returns.
        ConsoleCapture quiet;
        rig.add(names);
        rig.outputs->failures.clear();
        return;
    }
    rig.add(names);
    // Adding has already made e0 current. Loading by index picks the wanted entry and, for index
    // 0, opens e0 a second time, so two files have been opened whichever entry is asked for.
    rig.engine->load(rig.engine->playlist().at(current), false);
}

void TestPlayerManager::next()
{
    QFETCH(int, entries);
    QFETCH(int, current);
    QFETCH(bool, shuffling);
    QFETCH(bool, repeating);
    QFETCH(int, expected);
    setUpPlaylist(*rig, entries, current);
    QCOMPARE(rig->engine->currentIndex(), current < 0 ? std::nullopt : std::optional<qsizetype>(current));
    rig->engine->setIsShuffling(shuffling);
    rig->engine->setIsRepeating(repeating);
    rig->engine->setRandomSource([](qsizetype) { return qsizetype(0); });
    // The length of the log before the step is also the index of the first entry the step writes,
    // which is how it is used below.
    const qsizetype created = rig->outputs->log.count();

    rig->engine->next();
    if (expected < 0) {
        QCOMPARE(rig->outputs->log.count(), created);
        return;
    }
    QCOMPARE(rig->engine->currentIndex(), std::optional<qsizetype>(expected));
    // The first thing logged is the creation of the new output. The old one is let go only after
    // that, which is what lets a failed load keep it.
    QCOMPARE(rig->outputs->log.at(created), QStringLiteral("create e%1.mp3").arg(expected));
    QCOMPARE(rig->engine->currentTime(), 0.0);
    // The track was paused before the step, so this also shows that next starts playing whatever
    // the state before.
    QVERIFY(rig->engine->isPlaying());
}

// Two rules meet here: past 3 s the track restarts, and up to 3 s the step goes one entry back.
// The wrap-around row uses 1 s, a position that is not 0 and still goes back.
void TestPlayerManager::previous_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("current");
    QTest::addColumn<double>("time");
    QTest::addColumn<bool>("shuffling");
    QTest::addColumn<int>("expected"); // -1: nothing happens; -2: the same track restarts
    QTest::newRow("empty") << 0 << -1 << 0.0 << false << -1;
    QTest::newRow("middle") << 3 << 1 << 0.0 << false << 0;
    QTest::newRow("first wraps to last") << 3 << 0 << 1.0 << false << 2;
    // The limit belongs to going back: 3.0 is not past 3. Both 3.0 and 3.25 are exact in binary,
    // so rounding cannot push a row to the wrong side.
    QTest::newRow("exactly 3 s goes back") << 3 << 1 << 3.0 << false << 0;
    QTest::newRow("past 3 s restarts") << 3 << 1 << 3.25 << false << -2;
    // Shuffle has no part in going back: from entry 2 the step takes entry 1, in list order.
    QTest::newRow("shuffle ignored") << 3 << 2 << 0.0 << true << 1;
    QTest::newRow("no current track") << 3 << -1 << 0.0 << false << 0;
}

void TestPlayerManager::previous()
{
    QFETCH(int, entries);
    QFETCH(int, current);
    QFETCH(double, time);
    QFETCH(bool, shuffling);
    QFETCH(int, expected);
    setUpPlaylist(*rig, entries, current);
    rig->engine->setIsShuffling(shuffling);
    // A row without a current track has no output to seek in, and its time column is 0 anyway.
    if (current >= 0)
        rig->engine->seek(time);
    // Taken after the seek, whose own call would otherwise be counted as part of the step.
    const qsizetype logged = rig->outputs->log.count();

    rig->engine->previous();
    if (expected == -1) {
        QCOMPARE(rig->outputs->log.count(), logged);
    } else if (expected == -2) {
        // Restarting keeps the same output and makes a single call on it. No file is opened again
        // and no play is asked for.
        QCOMPARE(rig->outputs->log.mid(logged), QStringList{QStringLiteral("e%1.mp3 seek 0").arg(current)});
        QCOMPARE(rig->engine->currentTime(), 0.0);
        QVERIFY(!rig->engine->isPlaying()); // paused before, paused after
    } else {
        QCOMPARE(rig->engine->currentIndex(), std::optional<qsizetype>(expected));
        // The entry gone back to starts playing although the engine was paused, unlike the
        // restart, which keeps the pause.
        QVERIFY(rig->engine->isPlaying());
    }
}

void TestPlayerManager::shuffle_neverPicksCurrentTrack()
{
    setUpPlaylist(*rig, 4, 2);
    rig->engine->setIsShuffling(true);
    // Every value the source can give maps to an entry other than the one playing.
    QList<qsizetype> bounds;
    QList<qsizetype> picked;
    // With four entries the source is asked for a value below 3. Entry 2 is playing, so 0 and 1
    // stand for themselves and 2 is shifted past it to entry 3.
    for (qsizetype value = 0; value < 3; ++value) {
        // The step of the round before has moved away, so entry 2 is made current again before
        // each draw.
        rig->engine->load(rig->engine->playlist().at(2), false);
        // The value is captured by copy because the engine keeps the source beyond this round of
        // the loop, when the loop's variable is gone.
        rig->engine->setRandomSource([&, value](qsizetype bound) {
            bounds.append(bound);
            return value;
        });
        rig->engine->next();
        picked.append(*rig->engine->currentIndex());
    }
    QCOMPARE(bounds, (QList<qsizetype>{3, 3, 3}));
    QCOMPARE(picked, (QList<qsizetype>{0, 1, 3}));
}

namespace {

// A source that answers `values` in turn, over and over. Its place in them is part of it: a copy
// goes on from where the original was.
PlayerManager::RandomSource scripted(QList<qsizetype> values)
{
    return [values = std::move(values), at = qsizetype(0)](qsizetype bound) mutable {
        // Values {2, 0} answer 2, 0, 2, 0 and so on, and an empty list answers 0 each time.
        const qsizetype value = values.isEmpty() ? 0 : values.at(at++ % values.size());
        // Keeps the answer below the bound, as a real source would. A scripted 3 asked with bound
        // 2 gives 1, the last of the two choices.
        return std::min(value, bound - 1);
    };
}

// What a step over a list with entries that cannot be opened leaves behind.
struct Passage
{
    QStringList opened; // every file the engine tried to open during the step, in order
    QString console;    // the console lines
    QStringList writes; // the announcements, as WriteRecorder names them
    // The title without the extension, and empty when there is no current track.
    QString current;
    bool playing = false;
    // Left out when runs with and without preparing are compared, as is opened: preparing may have
    // opened the file before the step began.
    bool previousSounding = false; // the output that was current before the step still plays

    // Only used in the message of a failing comparison. Each arg call fills the lowest marker
    // left, so the calls follow the numbers, and the free text of the console goes in last so that
    // no later call reads it for markers.
    QString describe() const
    {
        return QStringLiteral("opened [%1], current %2, playing %3, previous sounding %4, writes [%5], "
                              "console [%6]")
            .arg(opened.join(QLatin1Char(',')), current)
            .arg(playing)
            .arg(previousSounding)
            .arg(writes.join(QLatin1Char(',')), console);
    }
};

// Plays e`current` of e0..e`entries - 1` with the `broken` files unopenable and takes `step`
// ("next", "previous", or "end": the track plays to its end, having first asked what follows
// when `prepare` is set).
Passage passOver(const QString &step, int entries, int current, bool repeating, bool shuffling,
                 const QStringList &broken, const QList<qsizetype> &draws, bool prepare)
{
    // A rig of its own and not the test's member, so that the two runs of a row start from the
    // same state.
    EngineRig rig;
    rig.useManualTimer(); // the position stays where the step leaves it
    QStringList names;
    for (int i = 0; i < entries; ++i)
        names.append(QStringLiteral("e%1.mp3").arg(i));
    rig.add(names);
    rig.engine->load(rig.engine->playlist().at(current), true);
    rig.engine->setIsRepeating(repeating);
    rig.engine->setIsShuffling(shuffling);
    // Set after the loads of the set-up, so that the first scripted draw is used by the step or by
    // the preparation before it.
    rig.engine->setRandomSource(scripted(draws));
    // The files are made unopenable only once the current one is open. A list that names the
    // current entry therefore still starts with it sounding, and only a new attempt to open it
    // fails.
    for (const QString &name : broken)
        rig.outputs->failures.insert(name + QStringLiteral(".mp3"),
                                     QStringLiteral("Could not demultiplex stream."));
    FakeAudioOutput *playing = rig.output();
    if (prepare) {
        playing->notifyWillFinish(false);
        // QTRY_VERIFY leaves its function with a plain return, which does not compile in one that
        // returns a Passage. Hence the lambda. A timeout is recorded as a failure, but passOver
        // itself goes on.
        [&] { QTRY_VERIFY(!rig.outputs->log.filter(QStringLiteral(" queue ")).isEmpty()); }();
    }
    // Taken after the preparation, so a file opened ahead is not among those the step opened.
    const qsizetype logged = rig.outputs->log.size();
    WriteRecorder writes(*rig.engine);
    ConsoleCapture console;
    if (step == QLatin1String("next")) {
        rig.engine->next();
    } else if (step == QLatin1String("previous")) {
        rig.engine->previous();
    } else {
        // Puts the output at its end, 180 s. The engine does not see this because the manual timer
        // is not fired, so its position stays 0 and a load's reset to 0 shows up as "=".
        playing->setPosition(180);
        playing->notifyFinished(false);
        // Handled once the announcements of the end have come.
        [&] { QTRY_VERIFY(writes.count() > 0); }();
        QCoreApplication::processEvents();
    }
    console.restore();
    Passage seen;
    // The files opened at the end were opened there, whether or not one had been opened before.
    for (const QString &entry : rig.outputs->log.mid(logged)) {
        // "create e2.mp3" loses the 7 characters of "create " and then the 4 of ".mp3", which
        // leaves "e2", the form the tables use.
        if (entry.startsWith(QLatin1String("create ")))
            seen.opened.append(entry.mid(7).chopped(4));
    }
    seen.console = console.text();
    seen.writes = writes.writes();
    seen.current = rig.current();
    seen.playing = rig.engine->isPlaying();
    // Whether the output still exists is asked first. If the step has destroyed it, the pointer
    // must not be followed, and && stops before that.
    seen.previousSounding = rig.outputs->live.contains(playing) && playing->isPlaying();
    return seen;
}

} // namespace

void TestPlayerManager::unopenableEntries_arePassedOver_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("repeating");
    QTest::addColumn<bool>("shuffling");
    QTest::addColumn<QStringList>("broken");
    QTest::addColumn<QList<qsizetype>>("draws"); // what the random source answers, in turn
    QTest::addColumn<QStringList>("opened");     // the files tried, in order
    QTest::addColumn<QString>("expected");       // the current track afterwards
    QTest::addColumn<bool>("playing");

    using L = QStringList;
    using D = QList<qsizetype>;
    // For rows where no draw matters: list order decides, so the source's answer is not used.
    const D none;
    // Each row: the step, then where the entries that cannot be opened sit.
    // clang-format off
    QTest::newRow("next, one")                  << "next" << 5 << 1 << false << false << L{"e2"} << none << L{"e2", "e3"} << "e3" << true;
    QTest::newRow("next, a run")                << "next" << 5 << 1 << false << false << L{"e2", "e3"} << none << L{"e2", "e3", "e4"} << "e4" << true;
    // From e3 the walk meets e4, wraps round to e0 and stops at e1, the first file that opens.
    QTest::newRow("next, a run over the end")   << "next" << 5 << 3 << false << false << L{"e4", "e0"} << none << L{"e4", "e0", "e1"} << "e1" << true;
    // The walk comes round to where it began. As the last candidate e1 is opened anew and plays
    // from its start.
    QTest::newRow("next, all others")           << "next" << 5 << 1 << false << false << L{"e0", "e2", "e3", "e4"} << none << L{"e2", "e3", "e4", "e0", "e1"} << "e1" << true;
    // Five attempts and no more: the walk ends after the current entry itself has failed, instead
    // of going round again.
    QTest::newRow("next, all")                  << "next" << 5 << 1 << false << false << L{"e0", "e1", "e2", "e3", "e4"} << none << L{"e2", "e3", "e4", "e0", "e1"} << "e1" << false;
    QTest::newRow("next, repeat, one")          << "next" << 5 << 1 << true  << false << L{"e2"} << none << L{"e2", "e3"} << "e3" << true;
    // The candidates are e0, e2, e3 and e4, and draw 2 picks e3. When it fails it leaves the
    // candidates, so draw 0 picks e0 from e0, e2 and e4.
    QTest::newRow("next, shuffle, one")         << "next" << 5 << 1 << false << true  << L{"e3"} << D{2, 0} << L{"e3", "e0"} << "e0" << true;
    // Draw 2 gives e3, draw 0 gives e0 from e0, e2 and e4, and draw 1 gives e4 from e2 and e4. A
    // list that still held the failed entries would give another order.
    QTest::newRow("next, shuffle, a run")       << "next" << 5 << 1 << false << true  << L{"e0", "e3"} << D{2, 0, 1} << L{"e3", "e0", "e4"} << "e4" << true;
    // Under shuffle the current entry is never a candidate. When the other four have failed e1 is
    // not opened again, unlike in list order, and the step ends as a failed load.
    QTest::newRow("next, shuffle, all others")  << "next" << 5 << 1 << false << true  << L{"e0", "e2", "e3", "e4"} << D{3, 0, 1, 0} << L{"e4", "e0", "e3", "e2"} << "e1" << false;
    QTest::newRow("previous, one")              << "previous" << 5 << 2 << false << false << L{"e1"} << none << L{"e1", "e0"} << "e0" << true;
    // Going back wraps too: e0, then e4 from the end of the list, then e3.
    QTest::newRow("previous, a run over the start") << "previous" << 5 << 1 << false << false << L{"e0", "e4"} << none << L{"e0", "e4", "e3"} << "e3" << true;
    QTest::newRow("previous, all others")       << "previous" << 5 << 1 << false << false << L{"e0", "e2", "e3", "e4"} << none << L{"e0", "e4", "e3", "e2", "e1"} << "e1" << true;
    QTest::newRow("previous, all")              << "previous" << 5 << 1 << false << false << L{"e0", "e1", "e2", "e3", "e4"} << none << L{"e0", "e4", "e3", "e2", "e1"} << "e1" << false;
    // The draw of 3 is there to show that it is not used: failed entries are passed over in list
    // order when going back, even with shuffle on.
    QTest::newRow("previous, shuffle, one")     << "previous" << 5 << 2 << false << true  << L{"e1"} << D{3} << L{"e1", "e0"} << "e0" << true;
    QTest::newRow("previous, repeat, one")      << "previous" << 5 << 2 << true  << false << L{"e1"} << none << L{"e1", "e0"} << "e0" << true;
    QTest::newRow("end, one")                   << "end" << 5 << 1 << false << false << L{"e2"} << none << L{"e2", "e3"} << "e3" << true;
    QTest::newRow("end, a run over the end")    << "end" << 5 << 2 << false << false << L{"e3", "e4", "e0"} << none << L{"e3", "e4", "e0", "e1"} << "e1" << true;
    // At the end of e1 nothing else opens, so the walk reaches e1 itself, opens it anew and plays
    // it again.
    QTest::newRow("end, all others: plays again") << "end" << 5 << 1 << false << false << L{"e0", "e2", "e3", "e4"} << none << L{"e2", "e3", "e4", "e0", "e1"} << "e1" << true;
    QTest::newRow("end, all")                   << "end" << 5 << 1 << false << false << L{"e0", "e1", "e2", "e3", "e4"} << none << L{"e2", "e3", "e4", "e0", "e1"} << "e1" << false;
    QTest::newRow("end, shuffle, one")          << "end" << 5 << 1 << false << true  << L{"e3"} << D{2, 0} << L{"e3", "e0"} << "e0" << true;
    QTest::newRow("end, shuffle, a run")        << "end" << 5 << 1 << false << true  << L{"e0", "e3"} << D{2, 0, 1} << L{"e3", "e0", "e4"} << "e4" << true;
    // The source answers 0 each time and a failed entry leaves the candidates, so the four others
    // are tried in list order.
    QTest::newRow("end, shuffle, all others")   << "end" << 5 << 1 << false << true  << L{"e0", "e2", "e3", "e4"} << D{0} << L{"e0", "e2", "e3", "e4"} << "e1" << false;
    // With repeat on the same output starts over. The broken neighbours are not tried and nothing
    // is opened.
    QTest::newRow("end, repeat: the track again") << "end" << 5 << 1 << true  << false << L{"e2", "e3"} << none << L{} << "e1" << true;
    QTest::newRow("end, repeat and shuffle")    << "end" << 5 << 1 << true  << true  << L{"e0", "e2", "e3", "e4"} << D{0} << L{} << "e1" << true;
    // clang-format on
}

// Stepping onto an entry whose file cannot be opened goes on to the one after it, the same way,
// each failure said on the console and nothing else; when none opens, the engine is as one failed
// load leaves it. At the end of a track, the same whether the next one was opened ahead or not.
void TestPlayerManager::unopenableEntries_arePassedOver()
{
    QFETCH(QString, step);
    QFETCH(int, entries);
    QFETCH(int, current);
    QFETCH(bool, repeating);
    QFETCH(bool, shuffling);
    QFETCH(QStringList, broken);
    QFETCH(QList<qsizetype>, draws);
    QFETCH(QStringList, opened);
    QFETCH(QString, expected);
    QFETCH(bool, playing);

    const Passage seen = passOver(step, entries, current, repeating, shuffling, broken, draws, false);
    QCOMPARE(seen.opened, opened);
    QCOMPARE(seen.current, expected);
    QCOMPARE(seen.playing, playing);
    QString lines;
    // Each failed attempt must have printed one line, in the order of the attempts. Entries that
    // opened add none.
    for (const QString &name : std::as_const(opened)) {
        if (broken.contains(name))
            lines += QStringLiteral("No se pudo reproducir el archivo: Could not demultiplex stream.\n");
    }
    QCOMPARE(seen.console, lines);
    const bool failedAll = std::all_of(opened.cbegin(), opened.cend(),
                                       [&](const QString &name) { return broken.contains(name); });
    // all_of is true for an empty list, so the repeat rows, which open nothing, have to be kept
    // out of this branch.
    if (!opened.isEmpty() && failedAll) {
        // One failed load: the one announcement of isPlaying, the rest as it was.
        const QStringList failed =
            step == QLatin1String("end") ? QStringList{"isPlaying", "="} : QStringList{"isPlaying"};
        // At the end of a track isPlaying goes to false first, and the failed load writes false
        // once more, which the recorder shows as "=". In the other steps that single write is the
        // change.
        QCOMPARE(seen.writes, failed);
        // After next or previous the old output was never touched and sounds on. After an end it
        // has already stopped by itself.
        QCOMPARE(seen.previousSounding, step != QLatin1String("end"));
    } else if (!opened.isEmpty()) {
        // An ordinary load of the entry that opened, whatever failed before it.
        const QString moved = expected == QStringLiteral("e%1").arg(current) ? QStringLiteral("=")
                                                                             : QStringLiteral("currentTrack");
        // A load makes four writes: track, position, duration and isPlaying. Position stays 0 and
        // duration stays 180, hence the two "=" in the middle. After an end isPlaying has just
        // been cleared, so the load's last write is a change, while during a step it stays true.
        const QStringList load = step == QLatin1String("end")
                                     ? QStringList{QStringLiteral("isPlaying"), moved, "=", "=", "isPlaying"}
                                     : QStringList{moved, "=", "=", "="};
        QCOMPARE(seen.writes, load);
    }
    if (step == QLatin1String("end")) {
        // The same row once more, with the output having asked what follows before it ends.
        // Console, announcements, track and state must match, so a failure met while preparing
        // must not be reported early or twice.
        const Passage prepared = passOver(step, entries, current, repeating, shuffling, broken, draws, true);
        QVERIFY2(prepared.console == seen.console && prepared.writes == seen.writes &&
                     prepared.current == seen.current && prepared.playing == seen.playing,
                 qPrintable(QStringLiteral("prepared: %1\nopened at the end: %2")
                                .arg(prepared.describe(), seen.describe())));
    }
}

void TestPlayerManager::unopenableEntries_userChoice_keepsPreviousSounding()
{
    setUpPlaylist(*rig, 4, 1);
    rig->engine->play();
    FakeAudioOutput *sounding = rig->output();
    rig->outputs->failures.insert(QStringLiteral("e2.mp3"), QStringLiteral("Resource not found."));
    const qsizetype logged = rig->outputs->log.size();
    ConsoleCapture console;
    // A row played by the user is that row, or nothing: the entries after it are not tried.
    rig->engine->load(rig->engine->playlist().at(2));
    console.restore();
    QCOMPARE(rig->outputs->log.mid(logged), QStringList{"create e2.mp3"});
    QCOMPARE(console.text(), QStringLiteral("No se pudo reproducir el archivo: Resource not found.\n"));
    QCOMPARE(rig->current(), QStringLiteral("e1"));
    // The output is looked up among the living before its pointer is used in the next check.
    QVERIFY(rig->outputs->live.contains(sounding));
    QVERIFY(sounding->isPlaying());
    QVERIFY(!rig->engine->isPlaying());
}

// The files that cannot be opened stand at the front of the five, so the expected entry is the
// first one after them, or none when all five fail.
void TestPlayerManager::addFiles_firstEntriesUnopenable_firstOpenableIsCurrent_data()
{
    QTest::addColumn<QStringList>("broken");
    QTest::addColumn<bool>("inOrder"); // opened from outside the window, the first one played
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("playing");
    using L = QStringList;
    // clang-format off
    QTest::newRow("first one")             << L{"e0"} << false << "e1" << false;
    QTest::newRow("a run")                 << L{"e0", "e1", "e2"} << false << "e3" << false;
    QTest::newRow("all")                   << L{"e0", "e1", "e2", "e3", "e4"} << false << "" << false;
    // e0 was the file to be played. When it fails e1 becomes current but stays paused, so asking
    // for play does not carry over to another file.
    QTest::newRow("opened, first one")     << L{"e0"} << true << "e1" << false;
    QTest::newRow("opened, a run")         << L{"e0", "e1"} << true << "e2" << false;
    QTest::newRow("opened, all")           << L{"e0", "e1", "e2", "e3", "e4"} << true << "" << false;
    // clang-format on
}

void TestPlayerManager::addFiles_firstEntriesUnopenable_firstOpenableIsCurrent()
{
    QFETCH(QStringList, broken);
    QFETCH(bool, inOrder);
    QFETCH(QString, expected);
    QFETCH(bool, playing);
    QList<QUrl> urls;
    for (int i = 0; i < 5; ++i)
        urls.append(EngineRig::url(QStringLiteral("e%1.mp3").arg(i)));
    for (const QString &name : std::as_const(broken))
        rig->outputs->failures.insert(name + QStringLiteral(".mp3"), QStringLiteral("x"));
    ConsoleCapture console;
    if (inOrder)
        rig->engine->addFilesInOrder(urls, true);
    else
        rig->engine->addFiles(urls);
    console.restore();
    QCOMPARE(rig->engine->playlist().size(), 5); // every file given has its entry
    QCOMPARE(rig->current(), expected);
    QCOMPARE(rig->engine->isPlaying(), playing);
    // Each file opened once, each failure said once.
    QStringList opened = rig->outputs->log.filter(QStringLiteral("create "));
    // Attempts stop at the first file that opens: one broken file means two openings. With five
    // broken there is no sixth file to try, hence the limit.
    QCOMPARE(opened.size(), std::min<qsizetype>(broken.size() + 1, 5));
    QCOMPARE(console.text().count(QStringLiteral("No se pudo reproducir el archivo: x\n")), broken.size());
    if (!expected.isEmpty()) {
        QCOMPARE(rig->engine->duration(), 180.0);
        QCOMPARE(rig->engine->currentTime(), 0.0);
    }
}

// Each row gives the draws, an edit made between the output's question and its end, and the entry
// that must follow. The expected entry is what the first draw yields on the edited list.
void TestPlayerManager::preparedShufflePick_withdrawn_givesItsDrawBack_data()
{
    QTest::addColumn<QList<qsizetype>>("draws");
    QTest::addColumn<EngineStep>("between");
    QTest::addColumn<QString>("expected");
    // The engine plays e1 of e0..e2 in shuffle mode; the source's first answer picks e2 among e0
    // and e2 when the output asks what follows (3 reads as the last of two).
    using D = QList<qsizetype>;
    const EngineStep added = [](EngineRig &r) { r.add({"e3.mp3", "e4.mp3"}); };
    // clang-format off
    QTest::newRow("nothing changes")             << D{1, 0, 2, 1, 3} << EngineStep() << "e2";
    // The candidates grow from e0 and e2 to e0, e2, e3 and e4. Draw 1 is e2 in both, so the pick
    // stays the same.
    QTest::newRow("files added, the same pick")  << D{1, 0, 2, 1, 3} << added << "e2";
    // With two candidates the 3 is cut to 1 and picks e2. With four it is used as it is and picks
    // e4, so a pick kept from before the edit would be wrong.
    QTest::newRow("files added, a new one next") << D{3, 0, 2, 1, 3} << added << "e4";
    // The list becomes e2, e0, e1. Without the current e1, draw 1 now stands for e0.
    QTest::newRow("the pick moved first")        << D{1, 0, 2, 1, 3} << EngineStep([](EngineRig &r) { r.engine->moveTrack({2}, 0); }) << "e0";
    // Only e0 is left besides the current entry, so the bound is 1 and the draw of 1 is cut to 0.
    QTest::newRow("the pick removed")            << D{1, 0, 2, 1, 3} << EngineStep([](EngineRig &r) { r.engine->removeTrack(r.engine->playlist().at(2)); }) << "e0";
    QTest::newRow("shuffle off and on")          << D{1, 0, 2, 1, 3} << EngineStep([](EngineRig &r) { r.engine->setIsShuffling(false); r.engine->setIsShuffling(true); }) << "e2";
    // clang-format on
}

// A pick drawn when the output asks what follows is the pick the end would draw: withdrawn by an
// edit of the list, its draw is given back, and the end draws from where it stood. The tracks
// after it follow the same draws as without preparing.
void TestPlayerManager::preparedShufflePick_withdrawn_givesItsDrawBack()
{
    QFETCH(QList<qsizetype>, draws);
    QFETCH(EngineStep, between);
    QFETCH(QString, expected);
    QStringList heard[2];
    // The flag is also the index into heard: 0 without preparing, 1 with it.
    for (const bool prepare : {false, true}) {
        EngineRig r;
        setUpPlaylist(r, 3, 1);
        r.engine->setIsShuffling(true);
        r.engine->setRandomSource(scripted(draws));
        r.engine->play();
        // Three ends in a row, because a draw used up by a withdrawn pick might not show in the
        // next track but would shift the picks after it.
        for (int track = 0; track < 3; ++track) {
            FakeAudioOutput *ending = r.output();
            if (prepare) {
                // The log keeps the answers of earlier rounds, so the wait is for one more than
                // before and not just for any.
                const qsizetype answers = r.outputs->log.filter(QStringLiteral(" queue ")).size();
                ending->notifyWillFinish(false);
                QTRY_VERIFY(r.outputs->log.filter(QStringLiteral(" queue ")).size() > answers);
            }
            // The edit is made once, while the first track's pick is already prepared. The later
            // rounds run on the edited list.
            if (track == 0 && between)
                between(r);
            ending->notifyFinished(false);
            // Replaced by the output of the track that follows.
            QTRY_VERIFY(!r.outputs->live.contains(ending));
            heard[prepare].append(r.current());
        }
    }
    QCOMPARE(heard[0].first(), expected);
    // All three picks must agree, which is what shows that preparing leaves the sequence of draws
    // where it was.
    QCOMPARE(heard[1], heard[0]);
}

void TestPlayerManager::endOfTrack_data()
{
    QTest::addColumn<bool>("repeating");
    QTest::addColumn<bool>("shuffling");
    QTest::addColumn<bool>("fromOtherThread");
    QTest::addColumn<QString>("expected");
    QTest::newRow("moves on") << false << false << true << "e2";
    QTest::newRow("moves on, main thread") << false << false << false << "e2";
    QTest::newRow("repeat restarts") << true << false << true << "e1";
    QTest::newRow("repeat wins over shuffle") << true << true << true << "e1";
}

void TestPlayerManager::endOfTrack()
{
    QFETCH(bool, repeating);
    QFETCH(bool, shuffling);
    QFETCH(bool, fromOtherThread);
    QFETCH(QString, expected);
    setUpPlaylist(*rig, 3, 1);
    rig->engine->setIsRepeating(repeating);
    rig->engine->setIsShuffling(shuffling);
    // For e1 of three entries the candidates are e0 and e2, so 1 means e2. In the row with both
    // flags set, ending on e1 therefore shows that repeat is looked at first.
    rig->engine->setRandomSource([](qsizetype) { return qsizetype(1); }); // would pick e2
    rig->engine->play();
    rig->output()->setPosition(180);
    FakeAudioOutput *finished = rig->output();
    rig->outputs->log.clear();

    finished->notifyFinished(fromOtherThread);
    // Handled in a later turn of the main loop, never inside the notification.
    QVERIFY(rig->engine->isPlaying());
    QVERIFY(rig->outputs->log.isEmpty());
    QTRY_VERIFY(!rig->outputs->log.isEmpty());
    QCOMPARE(rig->current(), expected);
    QVERIFY(rig->engine->isPlaying());
    QVERIFY(rig->engine->hasProgressTimer());
    if (repeating) {
        // Without preparation a repeat reuses the output that has just ended: back to 0 and play,
        // with no file opened.
        QCOMPARE(rig->outputs->log, (QStringList{"e1.mp3 seek 0", "e1.mp3 play"}));
        QCOMPARE(rig->engine->currentTime(), 0.0);
    }
}

namespace {

// What a user and the window live through at an end of track.
struct EndOfTrack
{
    QStringList writes;
    QStringList jumps; // each position jump, and how many writes came before it
    QString console;
    QString current;
    bool playing = false;
    bool timer = false;
    // No track has a negative position or length, so a value that was never filled in stands out
    // in describe.
    double time = -1;
    double duration = -1;
    int playlistSignals = 0;
    // Left out of the comparison below, because it is the one thing that is meant to differ
    // between a prepared run and an unprepared one.
    bool tookOver = false;

    bool operator==(const EndOfTrack &other) const
    {
        return writes == other.writes && jumps == other.jumps && console == other.console &&
               current == other.current && playing == other.playing && timer == other.timer &&
               time == other.time && duration == other.duration && playlistSignals == other.playlistSignals;
    }
    QString describe() const
    {
        return QStringLiteral("current %1, playing %2, timer %3, time %4, duration %5, playlist signals %6, "
                              "writes [%7], jumps [%8], console [%9]")
            .arg(current)
            .arg(playing)
            .arg(timer)
            .arg(time)
            .arg(duration)
            .arg(playlistSignals)
            .arg(writes.join(QLatin1Char(',')), jumps.join(QLatin1Char(',')), console);
    }
};

// Plays e1 of e0..e2 (rearranged by `before`) to its end with `repeating` and `shuffling` set; with
// `prepare`, the output first asks what follows (and the engine prepares it); `between` runs after
// that.
EndOfTrack playToEnd(bool repeating, bool shuffling, bool prepare, const QString &failing,
                     const EngineStep &before, const EngineStep &between)
{
    EngineRig rig;
    setUpPlaylist(rig, 3, 1);
    // Rearranges the list before the output is asked what follows, so the preparation already
    // works on the new order.
    if (before)
        before(rig);
    // Set after the playlist has been built, so that opening e1 in the set-up is not affected.
    if (!failing.isEmpty())
        rig.outputs->failures.insert(failing, QStringLiteral("Could not determine type of stream."));
    rig.engine->setIsRepeating(repeating);
    rig.engine->setIsShuffling(shuffling);
    rig.engine->setRandomSource([](qsizetype) { return qsizetype(1); });
    rig.engine->play();
    rig.output()->setPosition(178);
    FakeAudioOutput *ending = rig.output();
    if (prepare) {
        ending->notifyWillFinish();
        // Waits in a lambda because the macro's plain return does not fit a function with a
        // result. e1's output must have received its answer before the list or the flags are
        // changed.
        [&] {
            QTRY_VERIFY(
                !rig.outputs->callsOf(QStringLiteral("e1.mp3")).filter(QStringLiteral("queue")).isEmpty());
        }();
    }
    // Runs before the recorder, the signal counts and the console capture exist, so the edit's own
    // effects are not part of the comparison.
    if (between)
        between(rig);

    EndOfTrack seen;
    WriteRecorder writes(*rig.engine);
    QObject::connect(rig.engine.get(), &PlayerManager::positionJumped, [&](double seconds) {
        seen.jumps.append(QStringLiteral("%1 after %2").arg(seconds).arg(writes.writes().size()));
    });
    // The signals named in one brace list must have the same type, so those with another signature
    // need a second loop. Both feed one counter.
    for (auto signal :
         {&PlayerManager::playlistRowsAboutToBeInserted, &PlayerManager::playlistRowsAboutToBeRemoved})
        QObject::connect(rig.engine.get(), signal, [&seen] { ++seen.playlistSignals; });
    for (auto signal : {&PlayerManager::playlistRowsInserted, &PlayerManager::playlistRowsRemoved,
                        &PlayerManager::playlistAboutToBeReset, &PlayerManager::playlistReset})
        QObject::connect(rig.engine.get(), signal, [&seen] { ++seen.playlistSignals; });
    // Starts after the preparation. If the next file could not be opened ahead, its line must
    // still appear here at the end of the track, as it does in the run without preparing.
    ConsoleCapture console;
    const qsizetype logged = rig.outputs->log.size();
    ending->notifyFinished();
    [&] { QTRY_VERIFY(rig.outputs->log.size() > logged); }();
    console.restore();
    seen.writes = writes.writes();
    seen.console = console.text();
    seen.current = rig.current();
    seen.playing = rig.engine->isPlaying();
    seen.timer = rig.engine->hasProgressTimer();
    seen.time = rig.engine->currentTime();
    seen.duration = rig.engine->duration();
    // "take over" in the log after the end means that the queued output went on. Without it an
    // output was opened or restarted.
    seen.tookOver = !rig.outputs->log.mid(logged).filter(QStringLiteral("take over")).isEmpty();
    return seen;
}

} // namespace

void TestPlayerManager::endOfTrack_preparedNext_changesAsWithout_data()
{
    using Between = EngineStep;
    QTest::addColumn<bool>("repeating");
    QTest::addColumn<bool>("shuffling");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<Between>("before");
    QTest::addColumn<Between>("between");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("takesOver"); // the prepared output goes on; otherwise one is opened now

    const Between nothing;
    // A destination counts positions in the list before the move, so 3 is the place behind the
    // last entry: e0, e1, e2 becomes e0, e2, e1. e1 then ends as the last one and wraps to e0.
    const Between e1Last = [](EngineRig &r) { r.engine->moveTrack({1}, 3); };
    // clang-format off
    QTest::newRow("next entry")     << false << false << QString() << nothing << nothing << "e2" << true;
    QTest::newRow("wrap-around")    << false << false << QString() << e1Last << nothing << "e0" << true;
    QTest::newRow("repeat")         << true  << false << QString() << nothing << nothing << "e1" << true;
    QTest::newRow("shuffle")        << false << true  << QString() << nothing << nothing << "e2" << true;
    QTest::newRow("paused, played") << false << false << QString() << nothing
        << Between([](EngineRig &r) { r.engine->pause(); r.engine->play(); }) << "e2" << true;
    QTest::newRow("seek back")      << false << false << QString() << nothing
        << Between([](EngineRig &r) { r.engine->seek(20); }) << "e2" << true;
    // The list becomes e1, e2, e0. e2 still follows e1, so the prepared output stays good although
    // the list has changed.
    QTest::newRow("an entry before moved to the end") << false << false << QString() << nothing
        << Between([](EngineRig &r) { r.engine->moveTrack({0}, 3); }) << "e2" << true;
    // e2 cannot be prepared, so nothing takes over. The end goes through the failed entry again,
    // reports it and wraps to e0.
    QTest::newRow("next file cannot be opened") << false << false << QStringLiteral("e2.mp3") << nothing
        << nothing << "e0" << false;
    QTest::newRow("repeat turned on") << false << false << QString() << nothing
        << Between([](EngineRig &r) { r.engine->setIsRepeating(true); }) << "e1" << false;
    QTest::newRow("repeat turned off") << true << false << QString() << nothing
        << Between([](EngineRig &r) { r.engine->setIsRepeating(false); }) << "e2" << false;
    // Draw 1 also picks e2, the entry already prepared in list order. Yet the change of mode has
    // dropped that output and e2 is opened anew.
    QTest::newRow("shuffle turned on") << false << false << QString() << nothing
        << Between([](EngineRig &r) { r.engine->setIsShuffling(true); }) << "e2" << false;
    // The order is e0, e2, e1. Under shuffle draw 1 had prepared e2. In list order the last entry
    // wraps to e0, so the prepared output must not be used.
    QTest::newRow("shuffle turned off") << false << true << QString() << e1Last
        << Between([](EngineRig &r) { r.engine->setIsShuffling(false); }) << "e0" << false;
    QTest::newRow("next entry removed") << false << false << QString() << nothing
        << Between([](EngineRig &r) { r.engine->removeTrack(r.engine->playlist().at(2)); }) << "e0"
        << false;
    // Moving e0 to place 2 gives e1, e0, e2. e0 now follows directly and the prepared e2 is no
    // longer next.
    QTest::newRow("another entry moved in between") << false << false << QString() << nothing
        << Between([](EngineRig &r) { r.engine->moveTrack({0}, 2); }) << "e0" << false;
    // e1 was last and e0 was prepared by wrap-around. With e3 added behind it there is a real next
    // entry, and the prepared one is dropped.
    QTest::newRow("a file added after the last") << false << false << QString() << e1Last
        << Between([](EngineRig &r) { r.add({QStringLiteral("e3.mp3")}); }) << "e3" << false;
    // clang-format on
}

void TestPlayerManager::endOfTrack_preparedNext_changesAsWithout()
{
    using Between = EngineStep;
    QFETCH(bool, repeating);
    QFETCH(bool, shuffling);
    QFETCH(QString, failing);
    QFETCH(Between, before);
    QFETCH(Between, between);
    QFETCH(QString, expected);
    QFETCH(bool, takesOver);

    const EndOfTrack without = playToEnd(repeating, shuffling, false, failing, before, between);
    const EndOfTrack with = playToEnd(repeating, shuffling, true, failing, before, between);
    // The unprepared run is checked against the table first, so that two runs that agree on a
    // wrong track do not pass.
    QCOMPARE(without.current, expected);
    QVERIFY2(
        with == without,
        qPrintable(
            QStringLiteral("prepared: %1\nopened at the end: %2").arg(with.describe(), without.describe())));
    QCOMPARE(with.tookOver, takesOver);
    QVERIFY(!without.tookOver);
}

void TestPlayerManager::preparedNext_userMovesElsewhere_isDropped()
{
    setUpPlaylist(*rig, 3, 1);
    rig->engine->play();
    rig->output()->notifyWillFinish();
    QTRY_COMPARE(rig->outputs->live.size(), 2);
    FakeAudioOutput *current = rig->outputs->live.first();
    // Outputs are listed in the order they were made: the first is e1's, which sounds, and the
    // last is e2's, which it holds as its successor.
    QCOMPARE(current->queued(), rig->outputs->live.last());
    // The prepared output has its delegate and volume and has been prepared, but play is not among
    // its calls: it waits for the end of e1.
    QCOMPARE(rig->outputs->callsOf(QStringLiteral("e2.mp3")),
             (QStringList{"delegate", "volume 0.75", "prepare"}));
    rig->outputs->log.clear();

    // The position is below the 3 s limit, so this goes back to e0 and does not restart e1.
    rig->engine->previous();
    QCOMPARE(rig->current(), QStringLiteral("e0"));
    // The queued output goes together with the one it was queued on. If it lived on, it could
    // still start sounding after e0 has taken over.
    QCOMPARE(rig->outputs->log.filter(QStringLiteral("destroyed")),
             (QStringList{"e1.mp3 destroyed", "e2.mp3 destroyed"}));
    QCOMPARE(rig->outputs->live.size(), 1);
    QVERIFY(rig->engine->isPlaying());
}

void TestPlayerManager::decodeError_stopsOnTrackAndSaysWhy()
{
    setUpPlaylist(*rig, 3, 1);
    rig->engine->play();
    ConsoleCapture console;
    rig->output()->notifyDecodeError(QStringLiteral("Internal data stream error."));
    QTRY_VERIFY(!rig->engine->isPlaying());
    console.restore();
    QCOMPARE(console.text(), QStringLiteral("Error decodificando el audio: Internal data stream error.\n"));
    QVERIFY(!rig->engine->hasProgressTimer());
    QCOMPARE(rig->current(), QStringLiteral("e1"));
    QVERIFY(rig->engine->hasAudioOutput());
    // Both come from the set-up, e0 opened by adding the files and e1 by the load. A third would
    // mean that the error was treated like an end of track.
    QCOMPARE(rig->outputs->log.filter(QStringLiteral("create")).size(), 2); // no other track started
}

void TestPlayerManager::notifications_afterEngineGone_changeNothing()
{
    setUpPlaylist(*rig, 2, 0);
    rig->engine->play();
    FakeAudioOutput *output = rig->output();
    ConsoleCapture console;
    output->notifyFinished();
    output->notifyDecodeError(QStringLiteral("Stream error."));
    // An error without a description prints nothing: the text expected below holds the one line of
    // the notification before it.
    output->notifyDecodeError(std::nullopt);
    const QStringList before = rig->outputs->log;
    // The output goes with the engine, while its three notifications are still waiting in the
    // event loop. They must not reach the engine that is gone, yet the reason for the error is
    // still printed.
    rig->engine.reset(); // before the posted tasks run
    QCoreApplication::processEvents();
    QTRY_COMPARE(console.text(), QStringLiteral("Error decodificando el audio: Stream error.\n"));
    console.restore();
    // Only creations are compared, because destroying the engine itself adds to the log.
    QCOMPARE(rig->outputs->log.filter(QStringLiteral("create")), before.filter(QStringLiteral("create")));
}

void TestPlayerManager::notifications_fromReplacedOutput_areDropped_data()
{
    QTest::addColumn<bool>("endOfTrack");
    QTest::newRow("end of track") << true;
    QTest::newRow("decoding error") << false;
}

void TestPlayerManager::notifications_fromReplacedOutput_areDropped()
{
    QFETCH(bool, endOfTrack);
    setUpPlaylist(*rig, 3, 0);
    rig->engine->play();
    QCOMPARE(rig->current(), QStringLiteral("e0"));
    ConsoleCapture console;
    // Posted just before the user moves on: handled after e1 has replaced e0's output.
    if (endOfTrack)
        rig->output()->notifyFinished();
    else
        rig->output()->notifyDecodeError(QStringLiteral("Stream error."));
    rig->engine->next();
    QCOMPARE(rig->current(), QStringLiteral("e1"));
    // Counted after next has opened e1, so that a late end of e0 moving the engine on to e2 would
    // raise the number.
    const qsizetype creates = rig->outputs->log.filter(QStringLiteral("create")).size();
    // Two rounds, so that a task posted while the first one is handled gets its turn as well.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    console.restore();
    QCOMPARE(rig->current(), QStringLiteral("e1"));
    QVERIFY(rig->engine->isPlaying());
    QVERIFY(rig->engine->hasProgressTimer());
    QCOMPARE(rig->outputs->log.filter(QStringLiteral("create")).size(), creates);
    // Why the replaced output stopped is still said.
    QCOMPARE(console.text(),
             endOfTrack ? QString() : QStringLiteral("Error decodificando el audio: Stream error.\n"));
}

// The start position is 10 s, neither 0 nor within the 3 s limit of previous, so a reset shows as
// a change and previous restarts the track unless a seek comes first.
void TestPlayerManager::positionJumped_data()
{
    QTest::addColumn<QString>("step");
    // The step's announcements as WriteRecorder names them, with "jump N" where the position jump
    // came. The engine plays e1 of e0..e2 (180 s each) at 10 s, copied there by the timer.
    QTest::addColumn<QStringList>("timeline");
    // clang-format off
    QTest::newRow("seek")                    << "seek 30"       << QStringList{"currentTime", "jump 30"};
    // The position does not change and the write is recorded as "=", but the jump is still
    // announced: a seek counts as a move even to the same place.
    QTest::newRow("seek to where it is")     << "seek 10"       << QStringList{"=", "jump 10"};
    QTest::newRow("seek past the end")       << "seek 1000"     << QStringList{"currentTime", "jump 180"};
    QTest::newRow("seek, not a number")      << "seek nan"      << QStringList{};
    QTest::newRow("stop")                    << "stop"          << QStringList{"currentTime", "isPlaying", "jump 0"};
    QTest::newRow("load")                    << "load e2"       << QStringList{"currentTrack", "currentTime", "=", "=", "jump 0"};
    QTest::newRow("load of the same track")  << "load e1"       << QStringList{"=", "currentTime", "=", "=", "jump 0"};
    // The old track keeps its position when a load fails, so no jump may be announced.
    QTest::newRow("load that fails")         << "load broken"   << QStringList{"isPlaying"};
    QTest::newRow("next")                    << "next"          << QStringList{"currentTrack", "currentTime", "=", "=", "jump 0"};
    QTest::newRow("previous restarts")       << "previous"      << QStringList{"currentTime", "jump 0"};
    QTest::newRow("previous at the start")   << "seek 2, previous"
        << QStringList{"currentTime", "jump 2", "currentTrack", "currentTime", "=", "=", "jump 0"};
    // The jump belongs to the seek back to 0 and comes before the last isPlaying, which is written
    // by the play call that follows it.
    QTest::newRow("end, repeat restarts")    << "end repeating"
        << QStringList{"isRepeating", "isPlaying", "currentTime", "jump 0", "isPlaying"};
    QTest::newRow("end moves on")            << "end"
        << QStringList{"isPlaying", "currentTrack", "currentTime", "=", "isPlaying", "jump 0"};
    // The fields are cleared first and the entry that takes the place is then loaded without
    // playing, hence the last "=". The position is cleared by one step and written again by the
    // other, but only one jump comes, at the very end.
    QTest::newRow("current track removed")   << "remove e1"
        << QStringList{"playlist", "currentTrack", "isPlaying", "currentTime", "duration",
                       "currentTrack", "=", "duration", "=", "jump 0"};
    QTest::newRow("last track removed")      << "remove e0, remove e2, remove e1"
        << QStringList{"playlist", "playlist", "playlist", "currentTrack", "isPlaying", "currentTime",
                       "duration", "jump 0"};
    QTest::newRow("other track removed")     << "remove e0"     << QStringList{"playlist"};
    // Clearing the list makes the jump to 0. The stop after it finds the position already there
    // and adds no second one.
    QTest::newRow("list cleared, then stop") << "clear, stop"
        << QStringList{"currentTime", "isPlaying", "jump 0", "playlist", "currentTrack", "duration", "=", "="};
    // Timer firings, pause, play and volume leave playback where it is, so nine announcements come
    // without a single jump.
    QTest::newRow("playing on")              << "tick 11, pause, play, tick 12, volume"
        << QStringList{"currentTime", "=", "isPlaying", "=", "=", "isPlaying", "currentTime", "=", "volume"};
    // Opening a file that is already the current track resumes it. No entry is added, nothing is
    // loaded again and the position stays, so isPlaying is the only write after the three of the
    // pause.
    QTest::newRow("current track opened again, paused")  << "pause, open e1"
        << QStringList{"isPlaying", "=", "=", "isPlaying"};
    // clang-format on
}

// Every move of the position that is not playback going on is announced once, after the writes of
// the call that made it (and before those of the call that goes on from there), with the engine
// already at the new position; the writes themselves keep the order they always had.
void TestPlayerManager::positionJumped()
{
    QFETCH(QString, step);
    QFETCH(QStringList, timeline);
    setUpPlaylist(*rig, 3, 1);
    ManualProgressTimer *timer = rig->useManualTimer();
    rig->outputs->failures.insert(QStringLiteral("broken.mp3"), QStringLiteral("Resource not found."));
    rig->engine->play();
    rig->output()->setPosition(10);
    // The firing copies 10 s from the output into the engine before the recorder exists, so this
    // change is not part of the timeline.
    QVERIFY(timer->fire());
    PlayerManager &engine = *rig->engine;

    WriteRecorder writes(engine);
    QList<std::pair<qsizetype, QString>> jumps;
    connect(&engine, &PlayerManager::positionJumped, this, [&](double seconds) {
        QString jump = QStringLiteral("jump %1").arg(seconds);
        // If the engine is not yet at the announced position, the mark added here makes the row
        // fail and shows where the engine was.
        if (seconds != engine.currentTime())
            jump += QStringLiteral(" (engine at %1)").arg(engine.currentTime());
        // The number of writes made so far is kept as the place where the jump belongs in the
        // timeline.
        jumps.append({writes.count(), jump});
    });
    // Finds a listed entry by its title. A name that is not listed, such as broken, gives a new
    // track from outside the playlist, which load accepts too.
    auto entry = [&](const QString &name) {
        const auto found = std::find_if(engine.playlist().cbegin(), engine.playlist().cend(),
                                        [&](const Track &track) { return track.title() == name; });
        return found != engine.playlist().cend() ? *found
                                                 : Track(EngineRig::url(name + QStringLiteral(".mp3")));
    };
    ConsoleCapture console;
    for (const QString &part : step.split(QStringLiteral(", "))) {
        // Takes what follows the first space: "seek 30" gives "30", and "stop" gives an empty
        // string.
        const QString argument = part.section(QLatin1Char(' '), 1);
        if (part.startsWith(QLatin1String("seek ")))
            engine.seek(argument.toDouble()); // "nan" reads as NaN
        else if (part == QLatin1String("stop"))
            engine.stop();
        else if (part.startsWith(QLatin1String("load ")))
            engine.load(entry(argument));
        else if (part == QLatin1String("next"))
            engine.next();
        else if (part == QLatin1String("previous"))
            engine.previous();
        else if (part.startsWith(QLatin1String("end"))) {
            if (part.endsWith(QLatin1String("repeating")))
                engine.setIsRepeating(true);
            // The end is handled in a later turn, so the loop waits for a new jump before it goes
            // on to the next part.
            const qsizetype before = jumps.size();
            rig->output()->notifyFinished(false);
            QTRY_VERIFY(jumps.size() > before);
        } else if (part.startsWith(QLatin1String("remove ")))
            engine.removeTrack(entry(argument));
        else if (part == QLatin1String("clear"))
            engine.clearPlaylist();
        else if (part.startsWith(QLatin1String("tick "))) {
            rig->output()->setPosition(argument.toDouble());
            QVERIFY(timer->fire());
        } else if (part == QLatin1String("pause"))
            engine.pause();
        else if (part == QLatin1String("play"))
            engine.play();
        else if (part == QLatin1String("volume"))
            engine.setVolume(0.2);
        else if (part.startsWith(QLatin1String("open ")))
            engine.addFilesInOrder({EngineRig::url(argument + QStringLiteral(".mp3"))}, true);
        else
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + part));
    }
    console.restore();

    QStringList seen = writes.writes();
    // Goes backwards, because inserting a jump shifts whatever comes after it. For "seek 2,
    // previous" the jumps belong at 1 and 5, and putting in the one at 5 first leaves place 1
    // where it was.
    for (auto jump = jumps.crbegin(); jump != jumps.crend(); ++jump)
        seen.insert(jump->first, jump->second);
    // Joined, so that a failure shows the whole of both.
    QCOMPARE(seen.join(QStringLiteral(" | ")), timeline.join(QStringLiteral(" | ")));
}

// Takes real files because a held opening depends on whether a file is known to open and unchanged
// since, which cannot be told for a name with nothing behind it. Loading each one once makes it
// known.
void TestPlayerManager::listAndOpenEach(const QStringList &names)
{
    QList<QUrl> urls;
    for (const QString &name : names)
        urls.append(fixtureUrl(name));
    rig->engine->addFiles(urls);
    for (const Track &track : rig->engine->playlist())
        rig->engine->load(track, false);
    rig->outputs->log.clear();
}

// A flood of loads: each call is carried out on the engine's state at once, and only the track the
// last one leaves current is opened, where the calls after it left it.
void TestPlayerManager::heldOpening_runOfLoads_opensOnlyWhereTheLastLeftIt()
{
    listAndOpenEach({"tagged.flac", "tagged.mp3", "tagged.ogg"});
    rig->outputs->durations.insert(QStringLiteral("tagged.mp3"), 60);
    // The first opening in listAndOpenEach saw the default 180 s, so the file is opened again to
    // let the engine learn the 60 s set above.
    rig->engine->load(rig->engine->playlist().at(1), false); // its length is now known as 60 s
    rig->engine->play();
    rig->outputs->log.clear();
    QSignalSpy jumps(rig->engine.get(), &PlayerManager::positionJumped);

    rig->engine->holdOpening();
    // From the mp3 to the ogg. The engine's state moves at once, though the ogg has no output yet,
    // so currentTrack and isPlaying run ahead of what can be heard.
    rig->engine->next();
    QCOMPARE(rig->engine->currentTrack()->url(), fixtureUrl(QStringLiteral("tagged.ogg")));
    QVERIFY(rig->engine->isPlaying());
    // What plays was let go at once, as a load lets it go; nothing else is opened yet.
    QCOMPARE(rig->outputs->log, QStringList{"tagged.mp3 destroyed"});
    // A seek on a track that is not open yet. Its position must be forgotten by the next load,
    // which the 0 below shows.
    rig->engine->seek(30);
    rig->engine->next(); // wraps round to the flac
    QCOMPARE(rig->engine->currentTrack()->url(), fixtureUrl(QStringLiteral("tagged.flac")));
    QCOMPARE(rig->engine->currentTime(), 0.0);
    QCOMPARE(rig->engine->duration(), 180.0);
    rig->engine->next();
    // The 60 s come from the earlier opening of the mp3, as no output exists at this point to ask.
    QCOMPARE(rig->engine->duration(), 60.0);
    rig->engine->seek(12);
    rig->engine->pause();
    rig->engine->setVolume(0.5);
    QCOMPARE(jumps.size(), 5); // three loads, two seeks: each announced as it was carried out
    QCOMPARE(rig->outputs->live.size(), 0);

    QTRY_COMPARE(rig->outputs->live.size(), 1);
    QCOMPARE(rig->outputs->log.filter(QStringLiteral("create")), QStringList{"create tagged.mp3"});
    // The calls of the one output opened (after those of the one let go at the start).
    const QStringList calls = rig->outputs->callsOf(QStringLiteral("tagged.mp3"));
    // The opened output gets the final volume and the final position in one go. There is no "seek
    // 30", which belonged to a track passed by, and no "play", because the last call left the
    // engine paused.
    QCOMPARE(calls, (QStringList{"destroyed", "delegate", "volume 0.5", "prepare", "seek 12"}));
    QCOMPARE(rig->engine->currentTime(), 12.0);
    QVERIFY(!rig->engine->isPlaying());

    // Nothing more coming in: the next load opens its file at once, as always.
    rig->outputs->log.clear();
    // No holdOpening has been called since the hold ran out, so the output is there without a turn
    // of the event loop.
    rig->engine->next();
    QCOMPARE(rig->outputs->log.filter(QStringLiteral("create")), QStringList{"create tagged.ogg"});
    QCOMPARE(rig->output()->name(), QStringLiteral("tagged.ogg"));
    QVERIFY(rig->output()->isPlaying());
}

void TestPlayerManager::heldOpening_fileNotKnownToOpen_opensAtOnce_data()
{
    QTest::addColumn<bool>("changedSince");
    QTest::addColumn<bool>("opens");
    QTest::newRow("never opened") << false << true;
    QTest::newRow("changed since it opened") << true << true;
    QTest::newRow("never opened, fails") << false << false;
}

// Whether a file opens is known only by opening it: one not opened before, or changed since, is
// opened at once, and one that fails is passed over with its line, as without a flood.
void TestPlayerManager::heldOpening_fileNotKnownToOpen_opensAtOnce()
{
    QFETCH(bool, changedSince);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Three copies of one real file, so that one of them can be changed without touching the
    // fixture.
    for (const QString &name : {QStringLiteral("a.ogg"), QStringLiteral("b.ogg"), QStringLiteral("c.ogg")})
        QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.ogg")), dir.filePath(name)));
    // Adding opens a.ogg alone, which leaves b.ogg and c.ogg as files never opened in the rows
    // that skip the next block.
    rig->engine->addFiles({QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.ogg"))),
                           QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.ogg"))),
                           QUrl::fromLocalFile(dir.filePath(QStringLiteral("c.ogg")))});
    // b.ogg is opened once and so becomes known, then a.ogg is made current again so that next
    // leads to b.ogg.
    if (changedSince) {
        rig->engine->load(rig->engine->playlist().at(1), false);
        rig->engine->load(rig->engine->playlist().at(0), false);
        QFile file(dir.filePath(QStringLiteral("b.ogg")));
        QVERIFY(file.open(QIODevice::Append));
        // The four bytes change the file's size. They reach the disk when the QFile goes out of
        // scope at the end of this block, before the step is taken.
        QVERIFY(file.write("more") == 4);
    }
    if (!opens)
        rig->outputs->failures.insert(QStringLiteral("b.ogg"),
                                      QStringLiteral("Could not determine type of stream."));
    rig->outputs->log.clear();
    ConsoleCapture console;

    rig->engine->holdOpening();
    // Everything is checked without running the event loop, so an opening put off to a later turn
    // would leave no output to look at. When b.ogg fails, c.ogg must open at once too, since it
    // has never been opened either.
    rig->engine->next();
    console.restore();
    const QString expected = opens ? QStringLiteral("b.ogg") : QStringLiteral("c.ogg");
    QCOMPARE(rig->engine->currentTrack()->url().fileName(), expected);
    QCOMPARE(rig->output()->name(), expected);
    QVERIFY(rig->output()->isPlaying());
    QCOMPARE(console.text().contains(QStringLiteral("No se pudo reproducir el archivo:")), !opens);
}

// Seeks, pauses and plays of the track that plays, in a flood: the output hears only where the
// last of them left it, and goes on being the engine's (its end still moves on to the next entry).
void TestPlayerManager::heldOpening_seeksOfTheCurrentTrack_reachItOnce()
{
    listAndOpenEach({"tagged.flac", "tagged.mp3"});
    // The mp3 was loaded last and is current. It keeps its output through the whole test until its
    // end is reported.
    rig->engine->play();
    FakeAudioOutput *playing = rig->output();
    rig->outputs->log.clear();

    rig->engine->holdOpening();
    rig->engine->seek(10);
    rig->engine->pause();
    rig->engine->seek(20);
    rig->engine->play();
    rig->engine->setVolume(0.25);
    QCOMPARE(rig->engine->currentTime(), 20.0);
    // The engine already says 20 s while its output has not been told of any of the five calls.
    QVERIFY(rig->outputs->log.isEmpty());
    QTRY_VERIFY(!rig->outputs->log.isEmpty());
    // One volume and one seek are left of the five calls. The pause and the play cancel out, so
    // the output never stopped and hears of neither, nor of the seek to 10.
    QCOMPARE(rig->outputs->log, (QStringList{"tagged.mp3 volume 0.25", "tagged.mp3 seek 20"}));
    QCOMPARE(rig->output(), playing);
    QVERIFY(playing->isPlaying());

    // Held again, it still ends as the engine's output: the next entry plays.
    rig->engine->holdOpening();
    rig->engine->seek(40);
    // The end arrives while a seek to 40 is still held back. It must count as the end of the
    // current track and lead to the flac, by wrap-around from the last entry.
    playing->notifyFinished();
    QTRY_COMPARE(rig->engine->currentTrack()->url(), fixtureUrl(QStringLiteral("tagged.flac")));
    // The current track can change before its output is opened, so the output is waited for
    // separately.
    QTRY_COMPARE(rig->outputs->live.size(), 1);
    QCOMPARE(rig->output()->name(), QStringLiteral("tagged.flac"));
    QVERIFY(rig->output()->isPlaying());
}

// Makes a main with a QCoreApplication: enough for the event loop that timers and posted
// notifications need, with no window system. The moc file is included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPlayerManager)
#include "tst_player_manager.moc"
