/*
 * Checks the player's media-control interface from the outside, by running a real service and a
 * client on a private session bus inside one process. Each test function gets a new engine with
 * fake outputs and a new service on it. A test then changes the engine directly, as the window
 * would, or through bus calls, and compares the engine's state, the properties read back over the
 * bus and the signals a listener recorded. Signals arrive later than the change that caused them,
 * so tests wait for them or make a round trip to the service, and clear the recorded list before
 * the step they examine. Two tests at the end exercise the cover files on their own, under a
 * temporary runtime folder.
 */
#include "child_process.h"
#include "desktop/cover_files.h"
#include "desktop/desktop_ids.h"
#include "desktop/mpris_service.h"
#include "desktop/open_files.h"
#include "engine_rig.h"
#include "fixtures.h"
#include "private_session_bus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The three interfaces sit on one object path, so the interface name alone decides which of them a
// call or a property read reaches.
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString trackListInterface = QStringLiteral("org.mpris.MediaPlayer2.TrackList");
const QString rootInterface = QStringLiteral("org.mpris.MediaPlayer2");

// Values that arrive as D-Bus containers are turned into the Qt types they stand for.
QVariant plain(const QVariant &value)
{
    // A variant can hold another variant or a container, so what is inside goes through the same
    // conversion again.
    if (value.canConvert<QDBusVariant>())
        return plain(value.value<QDBusVariant>().variant());
    // Qt hands over containers nested in a variant still packed, as a QDBusArgument. Its signature
    // says which Qt type to unpack it into; a signature not listed here falls through and is
    // returned still packed, so a new container type needs a branch of its own.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(argument);
        if (argument.currentSignature() == QLatin1String("ao"))
            return QVariant::fromValue(qdbus_cast<QList<QDBusObjectPath>>(argument));
        if (argument.currentSignature() == QLatin1String("aa{sv}"))
            return QVariant::fromValue(qdbus_cast<QList<QVariantMap>>(argument));
    }
    // Strings, numbers, booleans and single object paths arrive as they are, which lets callers
    // pass any value through here without checking it first.
    return value;
}

} // namespace

// Collects the signals a listener on the bus receives.
class BusListener : public QObject
{
    Q_OBJECT

public:
    // In order of arrival. Tests clear it directly before the step they look at, so what is left
    // in it belongs to that step.
    QList<QDBusMessage> messages;

    // Keeps the order of arrival, so at(0) is the earliest signal of that name since the last
    // clearing. The name is compared without its interface.
    QList<QDBusMessage> named(const QString &member) const
    {
        QList<QDBusMessage> found;
        for (const QDBusMessage &message : messages) {
            if (message.member() == member)
                found.append(message);
        }
        return found;
    }

    // Gives a failing wait something to print: the names of the signals that did arrive instead of
    // the expected one.
    QStringList members() const
    {
        QStringList names;
        for (const QDBusMessage &message : messages)
            names.append(message.member());
        return names;
    }

public Q_SLOTS:
    // Takes the whole message rather than its arguments, because tests also check the sender, the
    // path and the interface of a signal.
    void record(const QDBusMessage &message) { messages.append(message); }
};

// The bus, its two connections and the listener last for the whole run, while the rig and the
// service are replaced around each test function and each data row. Nothing a test does to the
// engine therefore reaches the next one.
class TstMpris : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first init(). If a check in here fails, Qt Test skips the test
    // functions, which could do nothing without the bus.
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_bus.start(&why), qPrintable(why));
        // Qt D-Bus knows a list of object paths by itself but not a list of maps. Without this
        // registration plain() could not unpack the "aa{sv}" answer of GetTracksMetadata.
        qDBusRegisterMetaType<QList<QVariantMap>>();
        // Service and client share the process but not the connection, so calls and signals really
        // travel through the bus, and the sender of a signal can be told from its receiver.
        m_serviceBus = m_bus.connect(QStringLiteral("player"));
        m_client = m_bus.connect(QStringLiteral("client"));
        QVERIFY(m_serviceBus.isConnected() && m_client.isConnected());
        // Empty service and interface names match any sender and any interface. One slot thus
        // hears the signals of the Properties, Player and TrackList interfaces, but just those
        // sent from the player's object path.
        for (const QString &member :
             {QStringLiteral("PropertiesChanged"), QStringLiteral("Seeked"), QStringLiteral("TrackAdded"),
              QStringLiteral("TrackRemoved"), QStringLiteral("TrackListReplaced"),
              QStringLiteral("TrackMetadataChanged")}) {
            QVERIFY(m_client.connect(QString(), DesktopIds::mprisPath(), QString(), member, &m_listener,
                                     SLOT(record(QDBusMessage))));
        }
    }

    // Qt Test runs this before each test function and, for the functions with data, before each
    // row.
    void init()
    {
        m_rig = std::make_unique<EngineRig>();
        m_raised = m_quits = 0;
        m_problems.clear();
        // The hooks replace the application: raising and quitting are merely counted, and each
        // report of problems is kept as one list, so a test can tell one report of two lines from
        // two reports.
        m_service = std::make_unique<MprisService>(
            *m_rig->engine, m_serviceBus,
            MprisService::Hooks{[this] { ++m_raised; }, [this] { ++m_quits; },
                                [this](const QStringList &problems) { m_problems.append(problems); }});
        QVERIFY(m_service->publish());
        // Publishing may already have been heard; tests start from an empty record.
        m_listener.messages.clear();
    }

    // The service works on the rig's engine, so it has to go while that engine still exists.
    // Swapping the two lines would leave it with a dead engine.
    void cleanup()
    {
        m_service.reset();
        m_rig.reset();
    }

    void properties_afterAddingFixtures_describeTheLoadedTrack()
    {
        // The files are named in reverse on purpose: the engine puts them in name order, so
        // tagged.mp3 becomes the first entry and the loaded one, although it is given second.
        m_rig->engine->addFiles(
            {fixtureUrl(QStringLiteral("untagged.mp3")), fixtureUrl(QStringLiteral("tagged.mp3"))});

        QCOMPARE(property(rootInterface, QStringLiteral("Identity")).toString(), QStringLiteral("Orvella"));
        QCOMPARE(property(rootInterface, QStringLiteral("DesktopEntry")).toString(),
                 QStringLiteral("org.orvella.Orvella"));
        QVERIFY(property(rootInterface, QStringLiteral("SupportedMimeTypes"))
                    .toStringList()
                    .contains(QStringLiteral("audio/mpeg")));
        QCOMPARE(property(rootInterface, QStringLiteral("SupportedUriSchemes")).toStringList(),
                 QStringList{QStringLiteral("file")});
        QCOMPARE(property(rootInterface, QStringLiteral("HasTrackList")).toBool(), true);

        // Loaded, not started.
        QCOMPARE(property(playerInterface, QStringLiteral("PlaybackStatus")).toString(),
                 QStringLiteral("Stopped"));
        QCOMPARE(property(playerInterface, QStringLiteral("CanPlay")).toBool(), true);
        QCOMPARE(property(playerInterface, QStringLiteral("CanSeek")).toBool(), true);
        // Repeat is off here, yet the status is not "None": the list goes round at its end, which
        // is what "Playlist" means.
        QCOMPARE(property(playerInterface, QStringLiteral("LoopStatus")).toString(),
                 QStringLiteral("Playlist"));
        // Nothing in this test sets the volume; 0.75 is what a new engine starts with.
        QCOMPARE(property(playerInterface, QStringLiteral("Volume")).toDouble(), 0.75);

        const QVariantMap metadata = property(playerInterface, QStringLiteral("Metadata")).toMap();
        const Track &tagged = m_rig->engine->playlist().first();
        QCOMPARE(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(),
                 MprisService::pathOf(tagged));
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(),
                 QStringLiteral("Canción de prueba"));
        QCOMPARE(metadata.value(QStringLiteral("xesam:artist")).toStringList(),
                 QStringList{QStringLiteral("Orvella Ensemble")});
        QCOMPARE(metadata.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Pruebas"));
        // The fake output's length, the open file's, wins over the tags'.
        QCOMPARE(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 180'000'000LL);
        QCOMPARE(QUrl(metadata.value(QStringLiteral("xesam:url")).toString()),
                 fixtureUrl(QStringLiteral("tagged.mp3")));
        // The picture is handed over as the address of a file, so the test does what a desktop
        // would: it opens that file and decodes it. A file that exists but holds no readable image
        // fails the null check.
        const QUrl art(metadata.value(QStringLiteral("mpris:artUrl")).toString());
        QVERIFY(art.isLocalFile());
        const QImage cover(art.toLocalFile());
        QVERIFY2(!cover.isNull(), qPrintable(art.toString()));
        QCOMPARE(cover.width(), cover.height());

        // Identifiers come in playlist order and match what pathOf() gives for the same entries,
        // so a client can go from this list to the other calls.
        const auto tracks =
            property(trackListInterface, QStringLiteral("Tracks")).value<QList<QDBusObjectPath>>();
        QCOMPARE(tracks, (QList<QDBusObjectPath>{MprisService::pathOf(m_rig->engine->playlist().at(0)),
                                                 MprisService::pathOf(m_rig->engine->playlist().at(1))}));
    }

    // Without tags the title is the file name without its extension and the artist is the player's
    // own placeholder. The picture is different: its key is left out altogether instead of being
    // sent empty.
    void metadata_trackWithoutArtwork_hasNoArtAndNameForTitle()
    {
        m_rig->engine->addFiles({fixtureUrl(QStringLiteral("untagged.mp3"))});
        const QVariantMap metadata = property(playerInterface, QStringLiteral("Metadata")).toMap();
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("untagged"));
        QCOMPARE(metadata.value(QStringLiteral("xesam:artist")).toStringList(),
                 QStringList{Track::unknownArtist()});
        QVERIFY(!metadata.contains(QStringLiteral("mpris:artUrl")));

        // The comma makes the clearing happen before the read, so this is the metadata of an empty
        // playlist: it still carries a track id, the one that stands for no track.
        const QVariantMap none =
            (m_rig->engine->clearPlaylist(), property(playerInterface, QStringLiteral("Metadata")).toMap());
        QCOMPARE(none.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(),
                 MprisService::noTrackPath());
    }

    void methods_driveTheEngineLikeTheWindowsControls()
    {
        // These files do not exist. The fake output opens them all the same, with a length of 180
        // s, and their titles come from their names.
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
        PlayerManager &engine = *m_rig->engine;

        callPlayer(QStringLiteral("PlayPause"));
        QVERIFY(engine.isPlaying());
        QCOMPARE(property(playerInterface, QStringLiteral("PlaybackStatus")).toString(),
                 QStringLiteral("Playing"));
        callPlayer(QStringLiteral("Next"));
        QCOMPARE(m_rig->current(), QStringLiteral("b"));
        callPlayer(QStringLiteral("Previous"));
        QCOMPARE(m_rig->current(), QStringLiteral("a"));
        callPlayer(QStringLiteral("Previous")); // wraps
        QCOMPARE(m_rig->current(), QStringLiteral("c"));

        // The bus counts in microseconds and the engine in seconds: 10'000'000 moves the position
        // from 0 to 10.0.
        callPlayer(QStringLiteral("Seek"), {qlonglong(10'000'000)});
        QCOMPARE(engine.currentTime(), 10.0);
        // Relative to the position, not absolute: 10 s less 60 s would be -50 s, which is held at
        // the start of the track.
        callPlayer(QStringLiteral("Seek"), {qlonglong(-60'000'000)});
        QCOMPARE(engine.currentTime(), 0.0);
        // A position for another track than the current one is stale and ignored.
        const QDBusObjectPath current = MprisService::pathOf(*engine.currentTrack());
        // The current entry is c, and the path given is that of a, the first entry. The position
        // would be valid for either, so the mismatch of the path is what makes the call do
        // nothing.
        callPlayer(
            QStringLiteral("SetPosition"),
            {QVariant::fromValue(MprisService::pathOf(engine.playlist().first())), qlonglong(30'000'000)});
        QCOMPARE(engine.currentTime(), 0.0);
        callPlayer(QStringLiteral("SetPosition"), {QVariant::fromValue(current), qlonglong(30'000'000)});
        QCOMPARE(engine.currentTime(), 30.0);
        // 500 s lies beyond the 180 s of the track. Unlike Seek, SetPosition neither clamps nor
        // moves on, and the position stays at 30 s.
        callPlayer(QStringLiteral("SetPosition"),
                   {QVariant::fromValue(current), qlonglong(500'000'000)}); // past the end
        QCOMPARE(engine.currentTime(), 30.0);
        // Seeking past the end goes on to the next entry (wrapping to the first).
        callPlayer(QStringLiteral("Seek"), {qlonglong(200'000'000)});
        QCOMPARE(m_rig->current(), QStringLiteral("a"));

        callPlayer(QStringLiteral("Pause"));
        QVERIFY(!engine.isPlaying());
        callPlayer(QStringLiteral("Play"));
        QVERIFY(engine.isPlaying());
        callPlayer(QStringLiteral("Stop"));
        QVERIFY(!engine.isPlaying());
        QCOMPARE(property(playerInterface, QStringLiteral("PlaybackStatus")).toString(),
                 QStringLiteral("Stopped"));

        setProperty(playerInterface, QStringLiteral("Volume"), 0.3);
        QCOMPARE(engine.volume(), 0.3);
        // Values beyond either end are brought to the nearest limit instead of being refused: 7.0
        // becomes 1.0 and -1.0 becomes 0.0.
        setProperty(playerInterface, QStringLiteral("Volume"), 7.0);
        QCOMPARE(engine.volume(), 1.0);
        setProperty(playerInterface, QStringLiteral("Volume"), -1.0);
        QCOMPARE(engine.volume(), 0.0);
        setProperty(playerInterface, QStringLiteral("Shuffle"), true);
        QVERIFY(engine.isShuffling());
    }

    // Each row gives the repeat setting before, the status a client writes, the setting after and
    // the status then read back. The last differs from the one written where "None" is asked for,
    // since the player cannot stop going round.
    void loopStatus_tellsThatTheListAlwaysGoesRound_data()
    {
        QTest::addColumn<bool>("repeatingBefore");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("repeatingAfter");
        QTest::addColumn<QString>("read");
        // clang-format off
        QTest::newRow("Track turns repeat on")      << false << QStringLiteral("Track")    << true  << QStringLiteral("Track");
        QTest::newRow("Playlist turns it off")      << true  << QStringLiteral("Playlist") << false << QStringLiteral("Playlist");
        QTest::newRow("None turns it off")          << true  << QStringLiteral("None")     << false << QStringLiteral("Playlist");
        QTest::newRow("None while off stays off")   << false << QStringLiteral("None")     << false << QStringLiteral("Playlist");
        // An unknown status must not count as "off": the row starts with repeat on, so that being
        // left alone and being switched off give different results.
        QTest::newRow("no status changes nothing")  << true  << QStringLiteral("Forever")  << true  << QStringLiteral("Track");
        // clang-format on
    }

    void loopStatus_tellsThatTheListAlwaysGoesRound()
    {
        QFETCH(bool, repeatingBefore);
        QFETCH(QString, written);
        QFETCH(bool, repeatingAfter);
        QFETCH(QString, read);
        PlayerManager &engine = *m_rig->engine;
        engine.setIsRepeating(repeatingBefore);
        // The status set up directly on the engine has to be out before the record is cleared.
        // Otherwise its signal could arrive late and be taken for the answer to the write below.
        QTRY_COMPARE(property(playerInterface, QStringLiteral("LoopStatus")).toString(),
                     repeatingBefore ? QStringLiteral("Track") : QStringLiteral("Playlist"));
        m_listener.messages.clear();
        setProperty(playerInterface, QStringLiteral("LoopStatus"), written);
        QCOMPARE(engine.isRepeating(), repeatingAfter);
        QCOMPARE(property(playerInterface, QStringLiteral("LoopStatus")).toString(), read);
        // Rows that leave the setting alone have no signal to wait for, and waiting would just
        // time out.
        if (repeatingBefore != repeatingAfter) {
            // Listeners hear the new status, as playerctl's "loop" shows it.
            QTRY_VERIFY(!m_listener.named(QStringLiteral("PropertiesChanged")).isEmpty());
            // PropertiesChanged carries the interface, then a map of the changed values, then the
            // names of those invalidated; the new status is in the map, at position 1.
            QCOMPARE(plain(m_listener.named(QStringLiteral("PropertiesChanged")).first().arguments().at(1))
                         .toMap()
                         .value(QStringLiteral("LoopStatus"))
                         .toString(),
                     read);
        }
    }

    void seeked_isSentForEveryJumpButNotForPlayback()
    {
        m_rig->add({QStringLiteral("a.mp3")});
        PlayerManager &engine = *m_rig->engine;
        engine.play();
        // The load's own jump reaches the listener first, however slow the machine: it is not one of
        // the jumps below.
        QTRY_VERIFY(!m_listener.named(QStringLiteral("Seeked")).isEmpty());
        // A little longer, for a second signal of the same load that might still be on its way.
        QTest::qWait(20);
        m_listener.messages.clear();

        // From the bus, from the window (the engine directly), and restarting the track.
        callPlayer(QStringLiteral("Seek"), {qlonglong(100'000)});
        // The engine takes seconds, so 40 here is announced as 40'000'000. The bus call above
        // moved the position from 0 by 100'000 microseconds, to 0.1 s.
        engine.seek(40);
        QTRY_COMPARE(m_listener.named(QStringLiteral("Seeked")).size(), 2);
        // previous() starts the track again when it is well under way and goes to the entry before
        // it near the start. At 41 s it is a restart, announced as position 0.
        m_rig->output()->setPosition(41);
        engine.previous();
        QTRY_COMPARE(m_listener.named(QStringLiteral("Seeked")).size(), 3);
        const QList<QDBusMessage> seeks = m_listener.named(QStringLiteral("Seeked"));
        QCOMPARE(seeks.at(0).arguments().value(0).toLongLong(), 100'000LL);
        QCOMPARE(seeks.at(1).arguments().value(0).toLongLong(), 40'000'000LL);
        QCOMPARE(seeks.at(2).arguments().value(0).toLongLong(), 0LL);

        // The position moving with playback (here: with the clock, as a real output's does) is no seek.
        QTest::qWait(50);
        m_listener.messages.clear();
        QElapsedTimer clock;
        clock.start();
        // For 1.2 s the fake output's position follows the clock in steps of about 20 ms while the
        // rig's usual timer runs. None of these steps may be taken for a jump.
        while (clock.elapsed() < 1200) {
            QTest::qWait(20);
            m_rig->output()->setPosition(double(clock.elapsed()) / 1000.0);
        }
        QCOMPARE(m_listener.named(QStringLiteral("Seeked")).size(), 0);
    }

    // Lower-case steps act on the engine as the window does and capitalised ones go over the bus;
    // "end" lets the output finish. The row starts on b, the middle entry, so that going back,
    // staying and going on end on different tracks.
    void seeked_afterEachJump_saysTheNewPosition_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<double>("at"); // where b is before the step
        QTest::addColumn<QString>("track");
        QTest::addColumn<qlonglong>("positionUs");
        // clang-format off
        QTest::newRow("window seek")                << "seek 40"        << false << 20.0 << "b" << 40'000'000LL;
        // A seek to the very position the track is at is still a jump that was asked for, so it is
        // announced even though the number does not change.
        QTest::newRow("window seek where it is")    << "seek 20"        << false << 20.0 << "b" << 20'000'000LL;
        QTest::newRow("window seek, paused")        << "seek 50"        << true  << 20.0 << "b" << 50'000'000LL;
        QTest::newRow("bus Seek forward")           << "Seek 10"        << false << 20.0 << "b" << 30'000'000LL;
        // 0.001 s is 1'000 microseconds: from 20'000'000 to 20'001'000. A service that inferred
        // jumps from the size of the difference would miss this one.
        QTest::newRow("bus Seek by a hair")         << "Seek 0.001"     << false << 20.0 << "b" << 20'001'000LL;
        // 20 s less 60 s is below zero, so the position announced is 0 and b stays current.
        QTest::newRow("bus Seek before the start")  << "Seek -60"       << false << 20.0 << "b" << 0LL;
        // 20 s and 500 s make 520 s, past the 180 s of b. The announcement is then about c, at its
        // start.
        QTest::newRow("bus Seek past the end")      << "Seek 500"       << false << 20.0 << "c" << 0LL;
        QTest::newRow("bus SetPosition")            << "SetPosition 75" << false << 20.0 << "b" << 75'000'000LL;
        QTest::newRow("bus SetPosition, paused")    << "SetPosition 75" << true  << 20.0 << "b" << 75'000'000LL;
        QTest::newRow("window stop")                << "stop"           << false << 20.0 << "b" << 0LL;
        QTest::newRow("bus Stop, paused")           << "Stop"           << true  << 20.0 << "b" << 0LL;
        QTest::newRow("previous restarts")          << "Previous"       << false << 20.0 << "b" << 0LL;
        QTest::newRow("previous restarts, paused")  << "Previous"       << true  << 20.0 << "b" << 0LL;
        // Same call as in the two rows above, but at 2 s instead of 20 s, so it goes to the entry
        // before instead of restarting b.
        QTest::newRow("previous goes back")         << "Previous"       << false << 2.0  << "a" << 0LL;
        QTest::newRow("next")                       << "Next"           << false << 20.0 << "c" << 0LL;
        QTest::newRow("GoTo another entry")         << "GoTo a"         << false << 20.0 << "a" << 0LL;
        QTest::newRow("GoTo the current entry")     << "GoTo b"         << false << 20.0 << "b" << 0LL;
        QTest::newRow("end of track, repeat")       << "end, repeating" << false << 20.0 << "b" << 0LL;
        QTest::newRow("end of track moves on")      << "end"            << false << 20.0 << "c" << 0LL;
        // When the current b is taken out, a becomes current, not c.
        QTest::newRow("current track removed")      << "RemoveTrack b"  << false << 20.0 << "a" << 0LL;
        // The file is put after b and made current in the same call, so its start is the one jump
        // to be heard.
        QTest::newRow("track added as current")     << "AddTrack"       << false << 20.0 << "untagged" << 0LL;
        // clang-format on
    }

    // Every jump of the position, from the window, the bus or the engine itself, is followed by one
    // Seeked from the player's own connection, after what the step changed in the properties.
    void seeked_afterEachJump_saysTheNewPosition()
    {
        QFETCH(QString, step);
        QFETCH(bool, paused);
        QFETCH(double, at);
        QFETCH(QString, track);
        QFETCH(qlonglong, positionUs);
        PlayerManager &engine = *m_rig->engine;
        // Without this, playback would move the position between setting it and reading it, and
        // the exact comparisons below would fail now and then.
        ManualProgressTimer *timer = m_rig->useManualTimer(); // no tick moves the position meanwhile
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
        engine.load(engine.playlist().at(1));
        m_rig->output()->setPosition(at);
        // One tick by hand, so that the engine takes up the position just given to the output.
        // fire() must succeed, or the step would start from an older position.
        QVERIFY(timer->fire());
        if (paused)
            engine.pause();
        // Loading b sends a Seeked of its own. It has to be in before the record is cleared,
        // because exactly one is expected from the step.
        syncWithService();
        m_listener.messages.clear();

        // What follows the first space: "Seek -60" gives "-60", and "stop" gives an empty string.
        const QString argument = step.section(QLatin1Char(' '), 1);
        // The title must be that of an entry in the playlist, because the result of the search is
        // used without a check. A new row may therefore name only tracks that are there when its
        // step runs.
        auto pathOf = [&](const QString &title) {
            const auto found = std::find_if(engine.playlist().cbegin(), engine.playlist().cend(),
                                            [&](const Track &entry) { return entry.title() == title; });
            return QVariant::fromValue(MprisService::pathOf(*found));
        };
        // The comparisons heed upper and lower case, which keeps "seek 40", the engine's call,
        // apart from "Seek 10", the bus's. Prefixes with a space belong to steps with an argument,
        // and a step no branch recognises is sent as a Player method under its own name.
        if (step.startsWith(QLatin1String("seek ")))
            engine.seek(argument.toDouble());
        else if (step == QLatin1String("stop"))
            engine.stop();
        else if (step.startsWith(QLatin1String("Seek ")))
            callPlayer(QStringLiteral("Seek"), {qlonglong(std::llround(argument.toDouble() * 1e6))});
        else if (step.startsWith(QLatin1String("SetPosition ")))
            callPlayer(QStringLiteral("SetPosition"),
                       {pathOf(QStringLiteral("b")), qlonglong(std::llround(argument.toDouble() * 1e6))});
        else if (step.startsWith(QLatin1String("GoTo ")))
            callTrackList(QStringLiteral("GoTo"), {pathOf(argument)});
        else if (step.startsWith(QLatin1String("RemoveTrack ")))
            callTrackList(QStringLiteral("RemoveTrack"), {pathOf(argument)});
        else if (step == QLatin1String("AddTrack"))
            callTrackList(QStringLiteral("AddTrack"), {fixtureUrl(QStringLiteral("untagged.mp3")).toString(),
                                                       pathOf(QStringLiteral("b")), true});
        else if (step.startsWith(QLatin1String("end"))) {
            // True for "end, repeating" and false for "end". It is set on the engine first,
            // because what happens at the end of the track depends on it.
            engine.setIsRepeating(step.endsWith(QLatin1String("repeating")));
            m_rig->output()->notifyFinished();
        } else
            callPlayer(step); // Stop, Previous, Next
        QTRY_VERIFY2(
            !m_listener.named(QStringLiteral("Seeked")).isEmpty(),
            qPrintable(QStringLiteral("heard only: ") + m_listener.members().join(QLatin1Char(' '))));
        // The wait above ends at the first Seeked. This round trip brings in a second one, if
        // there was any, so that the count below means something.
        syncWithService(); // and anything else the step sent

        const QList<QDBusMessage> seeks = m_listener.named(QStringLiteral("Seeked"));
        QCOMPARE(seeks.size(), 1);
        const QDBusMessage &seeked = seeks.first();
        QCOMPARE(m_rig->current(), track);
        QCOMPARE(seeked.arguments().value(0).toLongLong(), positionUs);
        // Reading the property gives the same number as the signal; no timer tick can have moved
        // it since.
        QCOMPARE(property(playerInterface, QStringLiteral("Position")).toLongLong(), positionUs);
        // Listeners match the signal to the player by its sender: the owner of the player's name.
        QCOMPARE(seeked.service(), m_client.interface()->serviceOwner(DesktopIds::mprisBusName()).value());
        QCOMPARE(seeked.service(), m_serviceBus.baseService());
        QCOMPARE(seeked.path(), DesktopIds::mprisPath());
        QCOMPARE(seeked.interface(), playerInterface);
        // A new track's metadata comes first: the position is that track's.
        bool afterSeeked = false;
        // Once Seeked has been met the flag stays set, and from then on a change that contains
        // Metadata fails the test. Changes of other properties may still follow.
        for (const QDBusMessage &message : std::as_const(m_listener.messages)) {
            afterSeeked = afterSeeked || message.member() == QLatin1String("Seeked");
            QVERIFY2(!afterSeeked || message.member() != QLatin1String("PropertiesChanged") ||
                         !plain(message.arguments().value(1)).toMap().contains(QStringLiteral("Metadata")),
                     "the metadata came after Seeked");
        }
    }

    // Playback going on never says Seeked, however unevenly the output's position moves against the
    // clock (a stall caught up, a slow machine, a position read twice), nor do pausing and resuming.
    void seeked_playingOn_isNeverSent()
    {
        PlayerManager &engine = *m_rig->engine;
        ManualProgressTimer *timer = m_rig->useManualTimer();
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        engine.play();
        syncWithService();
        m_listener.messages.clear();

        // Repeats 0.5, then leaps by 3.5 s and later by 25.9 s. However large the step, it comes
        // from the output while playing, not from a request, so it is not a jump.
        for (const double position : {0.25, 0.5, 0.5, 4.0, 4.1, 30.0, 30.2}) {
            m_rig->output()->setPosition(position);
            QVERIFY(timer->fire());
            syncWithService(); // one announcement per tick, as a slow tick would be
        }
        engine.pause();
        syncWithService();
        engine.play();
        // Once more after resuming, with a leap of 64.5 s, in case pausing left the service
        // comparing with an old position.
        for (const double position : {31.0, 95.5}) {
            m_rig->output()->setPosition(position);
            QVERIFY(timer->fire());
            syncWithService();
        }
        // The position has to be up to date when asked for, although none of these movements was
        // announced.
        QTRY_COMPARE(property(playerInterface, QStringLiteral("Position")).toLongLong(), 95'500'000LL);
        // The listener heard the player meanwhile: paused, then playing again.
        QCOMPARE(m_listener.named(QStringLiteral("PropertiesChanged")).size(), 2);
        QCOMPARE(m_listener.named(QStringLiteral("Seeked")).size(), 0);
    }

    // Ticks say nothing of the position, but a length that changes under way (a file whose length
    // was estimated) is told, with the metadata and the track list, on the tick that brought it.
    void propertiesChanged_lengthChangedOnATick_isTold()
    {
        PlayerManager &engine = *m_rig->engine;
        ManualProgressTimer *timer = m_rig->useManualTimer();
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        engine.play();
        syncWithService();
        m_listener.messages.clear();

        // A tick with the length still at 180 s comes first, to show that the change of length
        // below is what causes the signal.
        m_rig->output()->setPosition(1.0);
        QVERIFY(timer->fire());
        syncWithService();
        QCOMPARE(m_listener.named(QStringLiteral("PropertiesChanged")).size(), 0);

        m_rig->output()->setPosition(1.25);
        // The output's length goes from 180 s to 200 s while the track plays. The engine learns of
        // it on the next tick, not here.
        m_rig->output()->setDuration(200);
        QVERIFY(timer->fire());
        QTRY_COMPARE(m_listener.named(QStringLiteral("PropertiesChanged")).size(), 1);
        const QVariantMap changed =
            plain(m_listener.named(QStringLiteral("PropertiesChanged")).first().arguments().value(1)).toMap();
        // An exact comparison of the keys: the position moved on the same tick, but it must not
        // appear among the changes.
        QCOMPARE(changed.keys(), QStringList{QStringLiteral("Metadata")});
        QCOMPARE(plain(changed.value(QStringLiteral("Metadata")))
                     .toMap()
                     .value(QStringLiteral("mpris:length"))
                     .toLongLong(),
                 200'000'000LL);
        QTRY_COMPARE(m_listener.named(QStringLiteral("TrackMetadataChanged")).size(), 1);
        QCOMPARE(property(playerInterface, QStringLiteral("Metadata"))
                     .toMap()
                     .value(QStringLiteral("mpris:length"))
                     .toLongLong(),
                 200'000'000LL);

        // The same length on the ticks after: nothing more.
        m_listener.messages.clear();
        // The length is now the one already announced. A service that kept comparing with the
        // first length would repeat itself on these ticks.
        for (const double position : {1.5, 1.75}) {
            m_rig->output()->setPosition(position);
            QVERIFY(timer->fire());
            syncWithService();
        }
        QCOMPARE(m_listener.named(QStringLiteral("PropertiesChanged")).size(), 0);
        QCOMPARE(m_listener.named(QStringLiteral("TrackMetadataChanged")).size(), 0);
    }

    void propertiesChanged_onTrackChange_carriesTheNewMetadataOnce()
    {
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        syncWithService(); // what adding announced is in, however slow the machine
        m_listener.messages.clear();

        // Goes from a to b and starts playing, so status and metadata change together.
        m_rig->engine->next();
        QTRY_VERIFY(!m_listener.named(QStringLiteral("PropertiesChanged")).isEmpty());
        syncWithService(); // and anything else the step sent
        const QList<QDBusMessage> changes = m_listener.named(QStringLiteral("PropertiesChanged"));
        // Status and metadata change in one step and must come in one signal, or a listener would
        // briefly see the new status with the old track.
        QCOMPARE(changes.size(), 1);
        const QList<QVariant> arguments = changes.first().arguments();
        QCOMPARE(arguments.at(0).toString(), playerInterface);
        const QVariantMap changed = plain(arguments.at(1)).toMap();
        QCOMPARE(changed.value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        const QVariantMap metadata = plain(changed.value(QStringLiteral("Metadata"))).toMap();
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("b"));
        QCOMPARE(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(),
                 MprisService::pathOf(m_rig->engine->playlist().at(1)));
        // Unchanged properties are not repeated.
        QVERIFY(!changed.contains(QStringLiteral("Volume")));

        m_listener.messages.clear();
        m_rig->engine->setVolume(0.5);
        QTRY_COMPARE(m_listener.named(QStringLiteral("PropertiesChanged")).size(), 1);
        // The whole map is compared, so any other property sent along with the volume would fail
        // here. This was preceded by the wait for exactly one such signal.
        QCOMPARE(plain(m_listener.messages.first().arguments().at(1)).toMap(),
                 (QVariantMap{{QStringLiteral("Volume"), 0.5}}));
    }

    void trackList_followsAddsRemovesAndClearing()
    {
        PlayerManager &engine = *m_rig->engine;
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        // A few new entries are announced one by one, each with its metadata and the entry it
        // follows: a follows none, so it names the "no track" path, and b follows a.
        QTRY_COMPARE(m_listener.named(QStringLiteral("TrackAdded")).size(), 2);
        const QList<QDBusMessage> added = m_listener.named(QStringLiteral("TrackAdded"));
        QCOMPARE(plain(added.at(0).arguments().at(0)).toMap().value(QStringLiteral("xesam:title")).toString(),
                 QStringLiteral("a"));
        QCOMPARE(added.at(0).arguments().at(1).value<QDBusObjectPath>(), MprisService::noTrackPath());
        QCOMPARE(added.at(1).arguments().at(1).value<QDBusObjectPath>(),
                 MprisService::pathOf(engine.playlist().at(0)));
        // For the track list, PropertiesChanged gives the name Tracks as out of date instead of
        // sending the new list; a client that wants it asks again.
        QTRY_VERIFY(invalidated(trackListInterface).contains(QStringLiteral("Tracks")));

        // From the bus: a file after the first entry, made current; a file at the top.
        const QDBusObjectPath first = MprisService::pathOf(engine.playlist().at(0));
        // The arguments are the address, the entry to insert after and whether to make the new
        // entry current. With true the new entry also starts to play.
        callTrackList(QStringLiteral("AddTrack"), {fixtureUrl(QStringLiteral("untagged.mp3")).toString(),
                                                   QVariant::fromValue(first), true});
        QCOMPARE(m_rig->titles(),
                 (QStringList{QStringLiteral("a"), QStringLiteral("untagged"), QStringLiteral("b")}));
        QCOMPARE(m_rig->current(), QStringLiteral("untagged"));
        QVERIFY(engine.isPlaying());
        // The "no track" path as the entry to insert after means the top of the list. With false
        // the current track stays the same, although its index moves by one.
        callTrackList(QStringLiteral("AddTrack"), {fixtureUrl(QStringLiteral("tagged.mp3")).toString(),
                                                   QVariant::fromValue(MprisService::noTrackPath()), false});
        QCOMPARE(m_rig->titles().first(), QStringLiteral("Canción de prueba"));
        QCOMPARE(m_rig->current(), QStringLiteral("untagged"));

        const QList<QDBusObjectPath> tracks =
            property(trackListInterface, QStringLiteral("Tracks")).value<QList<QDBusObjectPath>>();
        QCOMPARE(tracks.size(), 4);
        // Asks for the first and the last of the four entries; the answers come in the order of
        // the ids asked for.
        const QDBusMessage reply =
            callTrackList(QStringLiteral("GetTracksMetadata"),
                          {QVariant::fromValue(QList<QDBusObjectPath>{tracks.at(0), tracks.at(3)})});
        const auto metadata = plain(reply.arguments().value(0)).value<QList<QVariantMap>>();
        QCOMPARE(metadata.size(), 2);
        QCOMPARE(metadata.at(0).value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Pruebas"));
        QVERIFY(metadata.at(0).contains(QStringLiteral("mpris:artUrl")));
        QCOMPARE(metadata.at(1).value(QStringLiteral("xesam:title")).toString(), QStringLiteral("b"));
        QCOMPARE(metadata.at(1).value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(),
                 tracks.at(3));

        callTrackList(QStringLiteral("GoTo"), {QVariant::fromValue(tracks.at(3))});
        QCOMPARE(m_rig->current(), QStringLiteral("b"));

        m_listener.messages.clear();
        // The entries are now the tagged file, a, untagged and b, so index 1 is a. Its path stays
        // in the local list and serves below as an id that is no longer known.
        callTrackList(QStringLiteral("RemoveTrack"), {QVariant::fromValue(tracks.at(1))});
        QCOMPARE(m_rig->titles(), (QStringList{QStringLiteral("Canción de prueba"),
                                               QStringLiteral("untagged"), QStringLiteral("b")}));
        QTRY_COMPARE(m_listener.named(QStringLiteral("TrackRemoved")).size(), 1);
        QCOMPARE(m_listener.named(QStringLiteral("TrackRemoved"))
                     .first()
                     .arguments()
                     .at(0)
                     .value<QDBusObjectPath>(),
                 tracks.at(1));
        // An unknown id changes nothing.
        callTrackList(QStringLiteral("RemoveTrack"), {QVariant::fromValue(tracks.at(1))});
        QCOMPARE(engine.playlist().size(), 3);

        m_listener.messages.clear();
        engine.clearPlaylist();
        // Emptying the list is told as one new, empty list.
        QTRY_COMPARE(m_listener.named(QStringLiteral("TrackListReplaced")).size(), 1);
        const QDBusMessage replaced = m_listener.named(QStringLiteral("TrackListReplaced")).first();
        QVERIFY(plain(replaced.arguments().at(0)).value<QList<QDBusObjectPath>>().isEmpty());
        QVERIFY(
            property(trackListInterface, QStringLiteral("Tracks")).value<QList<QDBusObjectPath>>().isEmpty());
    }

    // An entry's length is the open file's while it is current, its tags' otherwise: the list says so
    // of the entry taken and of the entry left, and of nothing whose length stays what it was.
    void trackMetadataChanged_whenAnEntrysLengthChanges()
    {
        PlayerManager &engine = *m_rig->engine;
        // Turns the recorded signals into pairs of path and length, in order of arrival. If a map
        // names another entry than its signal does, the result is an empty list, which makes the
        // comparisons below fail.
        auto changes = [this] {
            QList<QPair<QDBusObjectPath, qlonglong>> found;
            for (const QDBusMessage &message : m_listener.named(QStringLiteral("TrackMetadataChanged"))) {
                const QVariantMap metadata = plain(message.arguments().at(1)).toMap();
                const QDBusObjectPath path = message.arguments().at(0).value<QDBusObjectPath>();
                // The map names the entry it describes.
                if (metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>() != path)
                    return QList<QPair<QDBusObjectPath, qlonglong>>{};
                found.append({path, metadata.value(QStringLiteral("mpris:length")).toLongLong()});
            }
            return found;
        };
        // Files that are not there have no length of their own; the open file has 180 s.
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        const QDBusObjectPath a = MprisService::pathOf(engine.playlist().at(0));
        const QDBusObjectPath b = MprisService::pathOf(engine.playlist().at(1));
        using Change = QPair<QDBusObjectPath, qlonglong>;
        // Only a is loaded and so gets the 180 s of the open file; b keeps its unknown length and
        // is not mentioned.
        QTRY_COMPARE(changes(), (QList<Change>{{a, 180'000'000}}));

        m_listener.messages.clear();
        engine.next();
        QTRY_COMPARE(changes().size(), 2);
        // One signal for the entry left, whose length falls back to 0, and then one for the entry
        // taken.
        QCOMPARE(changes(), (QList<Change>{{a, 0}, {b, 180'000'000}}));
        // What the list says matches what it gives when asked.
        const QDBusMessage reply = callTrackList(QStringLiteral("GetTracksMetadata"),
                                                 {QVariant::fromValue(QList<QDBusObjectPath>{a, b})});
        const auto metadata = plain(reply.arguments().value(0)).value<QList<QVariantMap>>();
        QCOMPARE(metadata.at(0).value(QStringLiteral("mpris:length")).toLongLong(), 0);
        QCOMPARE(metadata.at(1).value(QStringLiteral("mpris:length")).toLongLong(), 180'000'000);

        // A file whose tags knew its length: taking it and leaving it change nothing of it.
        engine.addFiles({fixtureUrl(QStringLiteral("tagged.mp3"))});
        const Track tagged = engine.playlist().last();
        // With a length of 0 the check below would prove nothing, since an unknown length would
        // also seem unchanged.
        QVERIFY(tagged.duration() > 0);
        // The fake output will report just the length the tags gave, so opening this file changes
        // nothing. It has to be set before next() opens the file.
        m_rig->outputs->durations.insert(QStringLiteral("tagged.mp3"), tagged.duration());
        syncWithService();
        m_listener.messages.clear();
        engine.next();
        QCOMPARE(m_rig->current(), tagged.title());
        // Just b, which loses its open length. The tagged file, now current, has the same length
        // as before and is not announced.
        QTRY_COMPARE(changes(), (QList<Change>{{b, 0}}));
        m_listener.messages.clear();
        // The tagged file is the last entry, so this goes round to a, which has 180 s again while
        // it is open. The tagged file is again left out, although it is the entry being left.
        engine.next();
        QTRY_COMPARE(changes(), (QList<Change>{{a, 180'000'000}}));
    }

    void trackMetadataChanged_isDeclared()
    {
        const QDBusMessage reply =
            call(QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        const QString xml = reply.arguments().value(0).toString();
        // Clients build their bindings from this description, so names, types and order of the two
        // arguments must be right: an object path, then a map. The space between the tags may
        // vary.
        const QRegularExpression declared(
            QStringLiteral("<signal name=\"TrackMetadataChanged\">\\s*<arg name=\"trackId\" type=\"o\" "
                           "direction=\"out\"/>\\s*"
                           "<arg name=\"metadata\" type=\"a\\{sv\\}\" direction=\"out\"/>"));
        QVERIFY2(declared.match(xml).hasMatch(), qPrintable(xml.section(QStringLiteral("TrackList\">"), 1)));
    }

    void volume_valuesOutsideTheRange_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("volume");
        QTest::newRow("above full") << 7.0 << 1.0;
        QTest::newRow("below silent") << -1.0 << 0.0;
        QTest::newRow("infinitely loud") << qInf() << 1.0;
        QTest::newRow("infinitely quiet") << -qInf() << 0.0;
        QTest::newRow("not a number") << qQNaN() << 0.4; // left as it was
    }

    void volume_valuesOutsideTheRange()
    {
        QFETCH(double, value);
        QFETCH(double, volume);
        // 0.4 is neither a limit nor the starting volume, so the row with "not a number" can tell
        // a volume left alone from one that was reset or clamped.
        m_rig->engine->setVolume(0.4);
        setProperty(playerInterface, QStringLiteral("Volume"), value);
        QCOMPARE(m_rig->engine->volume(), volume);
    }

    void trackList_afterEveryKindOfEdit_findsEachEntryById()
    {
        PlayerManager &engine = *m_rig->engine;
        QStringList names;
        // Numbers are padded to two digits, t00 to t11, so that name order and number order agree
        // and the entries stand where the indexes below expect them.
        for (int i = 0; i < 12; ++i)
            names.append(QStringLiteral("t%1.mp3").arg(i, 2, 10, QLatin1Char('0')));
        m_rig->add(names);
        // Returns the titles in the order of the ids given, with nothing for an id the service
        // does not know. The result can therefore be shorter than the question.
        auto metadataTitles = [&](const QList<QDBusObjectPath> &ids) {
            const QDBusMessage reply =
                callTrackList(QStringLiteral("GetTracksMetadata"), {QVariant::fromValue(ids)});
            QStringList titles;
            for (const QVariantMap &entry : plain(reply.arguments().value(0)).value<QList<QVariantMap>>())
                titles.append(entry.value(QStringLiteral("xesam:title")).toString());
            return titles;
        };
        auto allPaths = [&] {
            return property(trackListInterface, QStringLiteral("Tracks")).value<QList<QDBusObjectPath>>();
        };
        QCOMPARE(metadataTitles(allPaths()), m_rig->titles());

        // Removals from the bus and from the window, at the ends and in the middle.
        const QList<QDBusObjectPath> before = allPaths();
        // An old id is used for each removal over the bus. Index 5 is t05, then t00 goes from the
        // window and t11, the last, over the bus, which leaves nine entries.
        callTrackList(QStringLiteral("RemoveTrack"), {QVariant::fromValue(before.at(5))});
        engine.removeTrack(engine.playlist().first());
        callTrackList(QStringLiteral("RemoveTrack"), {QVariant::fromValue(before.last())});
        // Twelve ids are asked for and nine titles come back. An index not brought up to date
        // after a removal would give a neighbour's title here.
        QCOMPARE(metadataTitles(before), m_rig->titles()); // the gone ones are left out
        // Appends, a move, and more removals after them.
        m_rig->add({QStringLiteral("u1.mp3"), QStringLiteral("u2.mp3")});
        QCOMPARE(metadataTitles(allPaths()), m_rig->titles());
        // Moves the first entry to the end, which shifts the index of each of the others. The ids
        // must still lead to the right entries.
        engine.moveTrack({0}, engine.playlist().size());
        callTrackList(QStringLiteral("RemoveTrack"), {QVariant::fromValue(allPaths().at(3))});
        QCOMPARE(metadataTitles(allPaths()), m_rig->titles());
        const QDBusObjectPath last = allPaths().last();
        callTrackList(QStringLiteral("GoTo"), {QVariant::fromValue(last)});
        QCOMPARE(m_rig->current(), m_rig->titles().last());

        // Paths this player never made name nothing, even when they spell a known id another way.
        const QString id = last.path().section(QLatin1Char('/'), -1);
        // Tried in turn: the id in capitals, with a "g" as its 32nd character, cut to 30
        // characters, and unchanged but under another parent path. Each must be unknown instead of
        // being matched loosely.
        for (const QString &path :
             {QStringLiteral("/org/orvella/Orvella/Track/") + id.toUpper(),
              QStringLiteral("/org/orvella/Orvella/Track/") + id.left(31) + QLatin1Char('g'),
              QStringLiteral("/org/orvella/Orvella/Track/") + id.left(30),
              QStringLiteral("/org/orvella/Orvella/Other/") + id})
            QCOMPARE(metadataTitles({QDBusObjectPath(path)}), QStringList());
    }

    // Two entries are announced one by one elsewhere; 200 at once must not flood the bus with 200
    // signals and come as a single one that holds the complete list.
    void trackList_largeImport_isOneReplacedList()
    {
        QStringList names;
        for (int i = 0; i < 200; ++i)
            names.append(QStringLiteral("t%1.mp3").arg(i));
        m_rig->add(names);
        QTRY_COMPARE(m_listener.named(QStringLiteral("TrackListReplaced")).size(), 1);
        QCOMPARE(m_listener.named(QStringLiteral("TrackAdded")).size(), 0);
        QCOMPARE(plain(m_listener.named(QStringLiteral("TrackListReplaced")).first().arguments().at(0))
                     .value<QList<QDBusObjectPath>>()
                     .size(),
                 200);
    }

    // Both calls return after the player has answered, so the counters can be compared at once.
    void raiseAndQuit_reachTheApplication()
    {
        call(rootInterface, QStringLiteral("Raise"));
        call(rootInterface, QStringLiteral("Quit"));
        QCOMPARE(m_raised, 1);
        QCOMPARE(m_quits, 1);
    }

    void openUri_andOpenedFiles_playTheFirstOpenedNow()
    {
        PlayerManager &engine = *m_rig->engine;
        m_rig->add({QStringLiteral("a.mp3")});
        callPlayer(QStringLiteral("OpenUri"), {fixtureUrl(QStringLiteral("untagged.mp3")).toString()});
        QCOMPARE(m_rig->current(), QStringLiteral("untagged"));
        QVERIFY(engine.isPlaying());

        // While something plays, the first opened (in name order) takes over; the rest are added.
        openAddresses(
            engine, {fixtureUrl(QStringLiteral("tagged.mp3")), fixtureUrl(QStringLiteral("empty-title.mp3"))},
            {});
        QTRY_VERIFY(engine.imports().isIdle());
        QCOMPARE(engine.playlist().size(), 4);
        // empty-title.mp3 is given second but comes first by name, so it is the one that plays.
        QCOMPARE(engine.currentTrack()->url(), fixtureUrl(QStringLiteral("empty-title.mp3")));
        QVERIFY(engine.isPlaying());

        // A file already in the list, however its address is spelt, plays that entry.
        engine.pause();
        // The path takes a detour through a folder and back, so as text it differs from the
        // address of the entry. Comparing plain addresses would add the file a fifth time instead
        // of playing the entry there is.
        callPlayer(
            QStringLiteral("OpenUri"),
            {QUrl::fromLocalFile(QStringLiteral(ORVELLA_FIXTURES "/pictures/../untagged.mp3")).toString()});
        QCOMPARE(m_rig->current(), QStringLiteral("untagged"));
        QVERIFY(engine.isPlaying());
        QCOMPARE(engine.playlist().size(), 4);
        QVERIFY(m_problems.isEmpty());

        // What cannot be opened changes nothing, and is said where the user is, once per call.
        callPlayer(QStringLiteral("OpenUri"), {QStringLiteral("https://example.org/song.mp3")});
        QCOMPARE(engine.playlist().size(), 4);
        // The earlier calls reported nothing, so this is one report, from this call, with one line
        // that names the address.
        QCOMPARE(m_problems.size(), 1);
        QCOMPARE(m_problems.first().size(), 1);
        QVERIFY2(m_problems.first().first().contains(QStringLiteral("«https://example.org/song.mp3»")),
                 qPrintable(m_problems.first().first()));
    }

    void busCalls_areCarriedOutInTheOrderTheyCame()
    {
        PlayerManager &engine = *m_rig->engine;
        m_rig->add({QStringLiteral("a.mp3")});
        // Sent together, answered at once: the file is read first, then the next track is chosen.
        auto message = [](const QString &method, const QVariantList &arguments) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                DesktopIds::mprisBusName(), DesktopIds::mprisPath(), playerInterface, method);
            call.setArguments(arguments);
            return call;
        };
        // Does not use call(), which waits for the answer and the import each time. Both calls
        // have to be on their way together for their order to be tested.
        QDBusPendingCall open = m_client.asyncCall(
            message(QStringLiteral("OpenUri"), {fixtureUrl(QStringLiteral("untagged.mp3")).toString()}));
        QDBusPendingCall next = m_client.asyncCall(message(QStringLiteral("Next"), {}));
        QTRY_VERIFY(open.isFinished() && next.isFinished());
        QVERIFY(!open.isError());
        QTRY_VERIFY(engine.imports().isIdle());
        // The opened file played, and Next went on from it (round to the first entry).
        QCOMPARE(engine.playlist().size(), 2);
        // Shows the order: had Next gone first, it would have stayed on a, the single entry, and
        // the opened file would be current at the end.
        QCOMPARE(m_rig->current(), QStringLiteral("a"));
    }

    void openUri_aHugeAddress_isRefusedInAFewWords()
    {
        // A million letters make an address that no file can have; the refusal must not carry all
        // of it into the alert.
        const QString huge =
            QStringLiteral("file:///") + QString(1000000, QLatin1Char('a')) + QStringLiteral(".mp3");
        callPlayer(QStringLiteral("OpenUri"), {huge});
        QCOMPARE(m_problems.size(), 1);
        QCOMPARE(m_problems.first().size(), 1);
        const QString &line = m_problems.first().first();
        // The name is shortened but its end is kept, so the user still sees "a.mp3". The failure
        // message is cut as well, lest it print the million letters.
        QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
        QVERIFY2(line.contains(QStringLiteral("a.mp3»: su nombre es demasiado largo")), qPrintable(line));
    }

    // Each row is an address and a part of the reason expected for it, whichever of the two
    // methods it is sent to.
    void addTrackAndOpenUri_refuseWhatTheCommandLineRefuses_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("reason");
        const QString missing =
            QUrl::fromLocalFile(QStringLiteral(ORVELLA_FIXTURES "/missing.mp3")).toString();
        // clang-format off
        QTest::newRow("missing file")  << missing                                          << QStringLiteral("no existe");
        QTest::newRow("device")        << QStringLiteral("file:///dev/zero")              << QStringLiteral("no es un archivo normal");
        QTest::newRow("kernel file")   << QStringLiteral("file:///proc/self/status")      << QStringLiteral("archivo del sistema");
        QTest::newRow("other machine") << QStringLiteral("file://otherhost/music/a.mp3")  << QStringLiteral("otro equipo");
        QTest::newRow("relative")      << QStringLiteral("file:tagged.mp3")               << QStringLiteral("relativa");
        QTest::newRow("plain path")    << QStringLiteral(ORVELLA_FIXTURES "/tagged.mp3")  << QStringLiteral("hace falta una dirección «file://»");
        QTest::newRow("relative path") << QStringLiteral("media/tagged.mp3")              << QStringLiteral("hace falta una dirección «file://»");
        // Cut off at the zero character, this path would name the existing tagged.mp3. It must be
        // refused as a whole, not opened under the shorter name.
        QTest::newRow("NUL as %00")    << fixtureUrl(QStringLiteral("tagged.mp3")).toString() + QStringLiteral("%00.mp3") << QStringLiteral("caracteres de control");
        // clang-format on
    }

    void addTrackAndOpenUri_refuseWhatTheCommandLineRefuses()
    {
        QFETCH(QString, uri);
        QFETCH(QString, reason);
        PlayerManager &engine = *m_rig->engine;
        // Asks to make the file current, so the checks below also show that a refused file does
        // not become the current track.
        callTrackList(QStringLiteral("AddTrack"),
                      {uri, QVariant::fromValue(MprisService::noTrackPath()), true});
        callPlayer(QStringLiteral("OpenUri"), {uri});
        QVERIFY(engine.playlist().isEmpty());
        QVERIFY(!engine.currentTrack());
        // One report from each of the two calls; with the same address sent twice, the second must
        // not be swallowed as a repeat.
        QCOMPARE(m_problems.size(), 2);
        for (const QStringList &lines : std::as_const(m_problems)) {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(QStringLiteral("orvella: se ignora «")) &&
                         lines.first().contains(reason),
                     qPrintable(lines.first()));
        }
    }

    void addTrack_aFolder_addsItsFilesInOrderAfterTheGivenTrack()
    {
        PlayerManager &engine = *m_rig->engine;
        m_rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Made out of order on purpose. Sorted as plain text, "Disc 10" would come before "Disc
        // 2"; the expected list has the numbers in their natural order. The copies have the same
        // content and count as separate files because their paths differ.
        for (const char *name : {"Disc 2/01.wav", "Disc 10/01.wav", "Disc 2/02.wav"}) {
            QVERIFY(QDir().mkpath(QFileInfo(folder.filePath(QString::fromUtf8(name))).path()));
            QVERIFY(QFile::copy(fixturePath(QStringLiteral("seq1.wav")),
                                folder.filePath(QString::fromUtf8(name))));
        }
        callTrackList(QStringLiteral("AddTrack"),
                      {QUrl::fromLocalFile(folder.path()).toString(),
                       QVariant::fromValue(MprisService::pathOf(engine.playlist().at(0))), false});
        QStringList paths;
        // The temporary folder's name changes from run to run, so it is taken out of the paths.
        // The two entries outside it keep their full "/music/" paths.
        for (const Track &track : engine.playlist())
            paths.append(track.url().path().remove(folder.path()));
        QCOMPARE(paths, (QStringList{QStringLiteral("/music/a.mp3"), QStringLiteral("/Disc 2/01.wav"),
                                     QStringLiteral("/Disc 2/02.wav"), QStringLiteral("/Disc 10/01.wav"),
                                     QStringLiteral("/music/b.mp3")}));
        QCOMPARE(m_rig->current(), QStringLiteral("a"));
    }

    void coverFiles_oneFilePerPicture_removedWithTheirLastTrack()
    {
        QTemporaryDir runtime;
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        // Has to be set before CoverFiles is made, so that its files land in a folder that this
        // test can inspect and that starts out empty.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        {
            // The inner scope ends the object's life before the folder is looked at.
            CoverFiles files;
            QImage red(40, 40, QImage::Format_RGB32), blue(40, 40, QImage::Format_RGB32);
            red.fill(Qt::red);
            blue.fill(Qt::blue);
            auto first = std::make_shared<const Artwork>(Artwork::fromImage(red));
            const QString url = files.urlFor(first);
            QCOMPARE(files.urlFor(first), url); // written once
            const QString path = QUrl(url).toLocalFile();
            QVERIFY(path.startsWith(runtime.path()));
            // Well above the middle instead of exactly 255, since the stored file need not keep
            // the colour to the last digit.
            QVERIFY(QImage(path).pixelColor(20, 20).red() > 200);

            // Once no track holds the first picture, writing the next one takes its file away.
            first.reset();
            // The first picture was released just before this, so storing the second is the moment
            // at which the unused file is removed. Keeping `first` alive would keep its file too.
            auto second = std::make_shared<const Artwork>(Artwork::fromImage(blue));
            const QString other = QUrl(files.urlFor(second)).toLocalFile();
            // The new file must not take over the old name: a client that remembers pictures by
            // address would go on showing the old one.
            QVERIFY(other != path);
            QVERIFY(!QFile::exists(path));
            QVERIFY(QImage(other).pixelColor(20, 20).blue() > 200);
            QVERIFY(files.urlFor(nullptr).isEmpty());
        }
        // The folder goes with the object.
        QVERIFY(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        // The variable belongs to the whole process, and the temporary folder is about to go, so
        // later tests need the former value back.
        qputenv("XDG_RUNTIME_DIR", saved);
    }

    void coverFiles_leftByPlayersGone_removedAtStart()
    {
        QTemporaryDir runtime, outside;
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        // A player that was killed, and one that still runs.
        QProcess running, killed;
        endWithThisProcess(running);
        running.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(running.waitForStarted());
        endWithThisProcess(killed);
        killed.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(killed.waitForStarted());
        // Read while the process runs: QProcess gives 0 once it has ended.
        const qint64 killedPid = killed.processId();
        killed.kill();
        // Waiting also collects the ended process. Until then the system would still list its id,
        // and it could pass for a player that is running.
        QVERIFY(killed.waitForFinished());

        // Makes a folder with a cover in it, as a player would leave it, so removing it means
        // removing its contents as well.
        auto folder = [&](const QString &name) {
            const QString path = QDir(runtime.path()).filePath(name);
            QDir().mkpath(path);
            QFile cover(path + QStringLiteral("/cover-1.jpg"));
            cover.open(QIODevice::WriteOnly);
            cover.write("jpeg");
            return path;
        };
        // The process id in the name ties a folder to its player. This id belongs to no running
        // process, so the folder may go, while the next one belongs to a process still alive.
        const QString ofKilled = folder(QStringLiteral("orvella-covers-%1-aB3dE9").arg(killedPid));
        const QString ofRunning = folder(QStringLiteral("orvella-covers-%1-xY7zQ2").arg(running.processId()));
        // The name has no process id, so nothing says whether its owner is gone, and it is kept.
        const QString unknown = folder(QStringLiteral("orvella-covers-Qw3rTy"));
        const QString other = folder(QStringLiteral("something-else"));
        QFile outsideFile(outside.filePath(QStringLiteral("keep")));
        QVERIFY(outsideFile.open(QIODevice::WriteOnly));
        outsideFile.close();
        // Named like the folder of the killed player, but a link to a folder elsewhere. Deleting
        // through it would take the file "keep", which lies outside the runtime folder.
        const QString link =
            QDir(runtime.path()).filePath(QStringLiteral("orvella-covers-%1-lInK00").arg(killedPid));
        QVERIFY(QFile::link(outside.path(), link));

        {
            // Making the object is what clears the leftovers; no picture is asked for.
            CoverFiles files;
        }
        QVERIFY2(!QFileInfo::exists(ofKilled), qPrintable(ofKilled));
        for (const QString &kept : {ofRunning, unknown, other})
            QVERIFY2(QFile::exists(kept + QStringLiteral("/cover-1.jpg")), qPrintable(kept));
        QVERIFY(QFile::exists(outsideFile.fileName())); // a link is not followed
        running.kill();
        running.waitForFinished();
        qputenv("XDG_RUNTIME_DIR", saved);
    }

    void publish_whenAnotherPlayerHoldsTheName_fails()
    {
        EngineRig other;
        // A bus name belongs to a connection, so the rival has to use another one than the first
        // service. It is declared after its engine and therefore goes before it.
        MprisService second(*other.engine, m_client, {});
        QVERIFY(!second.publish());
        // The first one still answers.
        QCOMPARE(property(rootInterface, QStringLiteral("Identity")).toString(), QStringLiteral("Orvella"));
    }

private:
    // Returns when every signal the service has sent so far has reached the listener: the answer to
    // a call made after them travels the same way and comes after them.
    void syncWithService()
    {
        QCoreApplication::processEvents(); // the service announces on the turn after a change
        // The value is not needed; the call is made for its round trip.
        property(rootInterface, QStringLiteral("Identity"));
        QCoreApplication::processEvents(); // deliveries queued before the answer
    }
    // Sends one method call to the player and returns its reply, waiting up to 5 s for it and then
    // up to 10 s for files it set going. An error or a late import just prints a warning, so the
    // test fails at its next comparison and not here.
    QDBusMessage call(const QString &interface, const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(DesktopIds::mprisBusName(),
                                                              DesktopIds::mprisPath(), interface, method);
        message.setArguments(arguments);
        // The player answers on this thread: the call must keep the event loop turning.
        const QDBusMessage reply = m_client.call(message, QDBus::BlockWithGui, 5000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            qWarning() << method << reply.errorName() << reply.errorMessage();
        // Files the call hands over are read in turn, off the main thread: what it changes is
        // looked at once they are in.
        if (!QTest::qWaitFor([this] { return !m_rig || m_rig->engine->imports().isIdle(); }, 10000))
            qWarning() << method << "left an import unfinished";
        // This is the answer as it was given, possibly before the files were in; what they changed
        // is to be read from the engine or with a new call.
        return reply;
    }
    QDBusMessage callPlayer(const QString &method, const QVariantList &arguments = {})
    {
        return call(playerInterface, method, arguments);
    }
    QDBusMessage callTrackList(const QString &method, const QVariantList &arguments = {})
    {
        return call(trackListInterface, method, arguments);
    }
    // Get wraps its answer in a variant, which plain() takes off. After an error there is no
    // usable value, and conversions such as toString() or toBool() then give an empty or false
    // result. Inside this class the name hides QObject's own property().
    QVariant property(const QString &interface, const QString &name)
    {
        const QDBusMessage reply =
            call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
        return plain(reply.arguments().value(0));
    }
    // Set expects a variant as its third argument. Without the wrapping, a number would be sent as
    // a bare number, and the call would not match the method's signature.
    void setProperty(const QString &interface, const QString &name, const QVariant &value)
    {
        call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
             {interface, name, QVariant::fromValue(QDBusVariant(value))});
    }
    // Joins the names from the recorded signals of one interface since the last clearing; a name
    // that was invalidated twice appears twice.
    QStringList invalidated(const QString &interface) const
    {
        QStringList names;
        for (const QDBusMessage &message : m_listener.named(QStringLiteral("PropertiesChanged"))) {
            if (message.arguments().value(0).toString() == interface)
                names += message.arguments().value(2).toStringList();
        }
        return names;
    }

    // Members are destroyed from the last to the first, so the bus outlives the two connections,
    // the listener and the service.
    PrivateSessionBus m_bus;
    // QDBusConnection has no default constructor. The empty name gives a connection that is not
    // connected, until initTestCase() replaces it.
    QDBusConnection m_serviceBus{QString()};
    QDBusConnection m_client{QString()};
    BusListener m_listener;
    // Declared before the service, so that the engine is still there when the service is
    // destroyed, should cleanup() not have run.
    std::unique_ptr<EngineRig> m_rig;
    std::unique_ptr<MprisService> m_service;
    int m_raised = 0;
    int m_quits = 0;
    // What each call from the bus could not open, as the window would be told.
    QList<QStringList> m_problems;
};

// Runs with a core application and no window system. Pictures are still decoded, as QImage does
// not need one.
QTEST_GUILESS_MAIN(TstMpris)
#include "tst_mpris.moc"
