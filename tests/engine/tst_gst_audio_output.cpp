#include "console_capture.h"
#include "engine/gst_audio_output.h"
#include "engine/player_manager.h"
#include "fixtures.h"
#include "id3_tag.h"
#include "time_limits.h"
#include "tone_wav.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gst/gst.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

// Counts notifications and remembers the threads they came from.
class RecordingDelegate final : public AudioOutputDelegate
{
public:
    void audioPlayerDidFinishPlaying(AudioOutput *, bool) override
    {
        std::lock_guard lock(mutex);
        ++finished;
        threads.append(QThread::currentThread());
    }
    void audioPlayerDecodeErrorDidOccur(AudioOutput *, std::optional<QString> error) override
    {
        std::lock_guard lock(mutex);
        errors.append(error.value_or(QString()));
        threads.append(QThread::currentThread());
    }
    int notifications()
    {
        std::lock_guard lock(mutex);
        return finished + int(errors.size());
    }

    std::mutex mutex;
    int finished = 0;
    QStringList errors;
    QList<QThread *> threads;
};

// Records which tracks an engine loads, in order.
QStringList *recordLoads(PlayerManager &engine, QObject *context)
{
    auto *loads = new QStringList;
    QObject::connect(&engine, &PlayerManager::objectWillChange, context, [&engine, loads, context] {
        // Read on the next turn, after the store that was announced.
        QMetaObject::invokeMethod(
            context,
            [&engine, loads] {
                const QString name =
                    engine.currentTrack() ? engine.currentTrack()->url().fileName() : QString();
                if (!name.isEmpty() && (loads->isEmpty() || loads->last() != name))
                    loads->append(name);
            },
            Qt::QueuedConnection);
    });
    return loads;
}

// The AAC decoders GStreamer's decodebin would try for an m4a's audio, best first: those of at
// least marginal rank that take its caps, by rank, as decodebin orders them.
QStringList aacDecodersByRank()
{
    GList *decoders = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    GstCaps *caps = gst_caps_from_string("audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, "
                                         "rate=(int)44100, channels=(int)2");
    GList *taking = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
    taking = g_list_sort(taking, gst_plugin_feature_rank_compare_func);
    QStringList names;
    for (GList *item = taking; item; item = item->next)
        names.append(QString::fromUtf8(GST_OBJECT_NAME(item->data)));
    gst_plugin_feature_list_free(taking);
    gst_plugin_feature_list_free(decoders);
    gst_caps_unref(caps);
    return names;
}

// The lean AAC decoder installed here (fdkaacdec or faad), empty when there is none.
QString leanAacDecoder()
{
    for (const char *name : {"fdkaacdec", "faad"}) {
        if (GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), name)) {
            gst_object_unref(feature);
            return QString::fromLatin1(name);
        }
    }
    return {};
}

bool pluginIsLoaded(const char *name)
{
    GstPlugin *plugin = gst_registry_find_plugin(gst_registry_get(), name);
    const bool loaded = plugin && gst_plugin_is_loaded(plugin);
    if (plugin)
        gst_object_unref(plugin);
    return loaded;
}

// Lets go of the outputs' delegates on leaving the scope, before the delegates themselves go: an
// end or error can still come from the streaming threads.
template<typename... Results> auto lettingGoOfDelegates(Results &...results)
{
    return qScopeGuard([&results...] {
        for (AudioOutputResult *result : {&results...})
            if (result->output)
                result->output->setDelegate(nullptr);
    });
}

// Plays `url` on a fast sink through to its end; false, with the reason in `why`, if it does not.
bool playsToTheEnd(GstAudioOutputFactory &factory, const QUrl &url, QString *why)
{
    AudioOutputResult result = factory.create(url);
    if (!result.output) {
        *why = result.error;
        return false;
    }
    RecordingDelegate delegate;
    result.output->setDelegate(&delegate);
    const auto detach = lettingGoOfDelegates(result);
    result.output->play();
    QElapsedTimer waited;
    waited.start();
    while (delegate.notifications() == 0 && waited.elapsed() < hangLimitMs(10000))
        QTest::qWait(20);
    result.output.reset(); // no notification after this
    if (delegate.finished == 1 && delegate.errors.isEmpty())
        return true;
    *why = delegate.errors.isEmpty() ? QStringLiteral("it never ended")
                                     : delegate.errors.join(QStringLiteral("; "));
    return false;
}

// Remembers when the output asked what follows and when it said it finished.
class NextDelegate final : public AudioOutputDelegate
{
public:
    using Clock = std::chrono::steady_clock;
    void audioPlayerDidFinishPlaying(AudioOutput *, bool) override
    {
        std::lock_guard lock(mutex);
        finishedAt.append(Clock::now());
    }
    void audioPlayerDecodeErrorDidOccur(AudioOutput *, std::optional<QString> error) override
    {
        std::lock_guard lock(mutex);
        errors.append(error.value_or(QString()));
    }
    void audioPlayerWillFinishPlaying(AudioOutput *) override { asked = true; }
    int finished()
    {
        std::lock_guard lock(mutex);
        return int(finishedAt.size());
    }
    double msFrom(Clock::time_point start)
    {
        std::lock_guard lock(mutex);
        return finishedAt.isEmpty()
                   ? -1
                   : std::chrono::duration<double, std::milli>(finishedAt.first() - start).count();
    }

    std::mutex mutex;
    QList<Clock::time_point> finishedAt;
    QStringList errors;
    std::atomic<bool> asked{false};
};

const QString fastSink = QStringLiteral("fakesink sync=false");
const QString realTimeSink = QStringLiteral("fakesink sync=true");

} // namespace

class TestGstAudioOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void create_audioFile_knowsDuration_data();
    void create_audioFile_knowsDuration();
    void create_unplayableFile_failsWithReadableText_data();
    void create_unplayableFile_failsWithReadableText();
    void transport_movesAndHoldsPosition();
    void position_exactAfterSeekPauseAndEnd_data();
    void position_exactAfterSeekPauseAndEnd();
    void engine_trackChange_positionStartsFromTheNewTrack();
    void m4a_playsWithTheLeanDecoderWhenInstalled();
    void m4a_leanDecoderTurnedOff_playsWithLibav();
    void endOfStream_notifiesOnceFromStreamingThread();
    void damagedFile_playsThenReportsWithoutHanging_data();
    void damagedFile_playsThenReportsWithoutHanging();
    void destroy_whilePlaying_noNotificationAfter();
    void create_refusedFile_failsAsSoonAsGStreamerAnswers_data();
    void create_refusedFile_failsAsSoonAsGStreamerAnswers();
    void create_refusedWhileAnotherPlays_neverWaitsOutTheLimit();
    void create_hostileLeadingTag_playsTheAudioBehindIt_data();
    void create_hostileLeadingTag_playsTheAudioBehindIt();
    void create_endlessRefusedTags_failsWithReason();
    void play_noSoundServerNorCard_failsWithReason();

    void queueNext_soundGoesOnIntoTheNextFile_data();
    void queueNext_soundGoesOnIntoTheNextFile();
    void queueNext_seekToTheLastMoments_stillGoesOn();
    void queueNext_nextEndsBeforeItsTakeOver_saysSoOnceAfterIt();

    void openAhead_handsOverOnlyTheSameUnchangedFile_data();
    void openAhead_handsOverOnlyTheSameUnchangedFile();

    void engine_playsThroughPlaylistAndWraps();
    void engine_repeat_restartsSameTrack();
    void engine_fileDeletedAfterAdding_isPassedOver();
    void engine_tinyFilesInMixedFormats_playThroughInOrder_data();
    void engine_tinyFilesInMixedFormats_playThroughInOrder();
};

void TestGstAudioOutput::queueNext_soundGoesOnIntoTheNextFile_data()
{
    // After the next file was handed over, before the end: nothing, a seek within this file, or
    // the next file withdrawn.
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("movesOn");
    QTest::newRow("goes on") << QString() << true;
    QTest::newRow("seek back") << QStringLiteral("seek") << true;
    QTest::newRow("withdrawn") << QStringLiteral("withdraw") << false;
}

void TestGstAudioOutput::queueNext_soundGoesOnIntoTheNextFile()
{
    QFETCH(QString, then);
    QFETCH(bool, movesOn);
    GstAudioOutputFactory factory(realTimeSink);
    AudioOutputResult first = factory.create(fixtureUrl(QStringLiteral("seq1.wav")));
    AudioOutputResult second = factory.create(fixtureUrl(QStringLiteral("seq2.wav")));
    QVERIFY2(first.output && second.output, qPrintable(first.error + second.error));
    NextDelegate firstSays, secondSays;
    first.output->setDelegate(&firstSays);
    second.output->setDelegate(&secondSays);

    const auto start = NextDelegate::Clock::now();
    QVERIFY(first.output->play());
    QTRY_VERIFY_WITH_TIMEOUT(firstSays.asked, 2000);
    QVERIFY(first.output->queueNext(second.output.get()));
    QVERIFY(!first.output->hasMovedOn());
    QTest::qWait(100);
    // The moment from which the rest of the file plays and the position it plays from: the play,
    // or the seek, stamped with the output's own position when it was made (a busy machine makes
    // it later than asked, never earlier).
    auto restFrom = start;
    double restAt = 0;
    if (then == QLatin1String("seek")) {
        // 0.7 s from the start or later; the seek goes back 0.3 s.
        QTRY_VERIFY(first.output->currentTime() >= 0.7);
        restAt = first.output->currentTime() - 0.3;
        restFrom = NextDelegate::Clock::now();
        first.output->setCurrentTime(restAt);
    } else if (then == QLatin1String("withdraw")) {
        QVERIFY(first.output->queueNext(nullptr));
    }

    QTRY_COMPARE_WITH_TIMEOUT(firstSays.finished(), 1, 4000);
    // Said as the file's last sample is heard, not when its data was read.
    const double endMs = firstSays.msFrom(restFrom);
    const double restMs = (first.output->duration() - restAt) * 1000;
    QVERIFY2(endMs > restMs - 150,
             qPrintable(QStringLiteral("finished %1 ms after playing on from %2 s, %3 ms of the file left")
                            .arg(endMs)
                            .arg(restAt)
                            .arg(restMs)));
    QCOMPARE(first.output->hasMovedOn(), movesOn);
    QCOMPARE(first.output->currentTime(), first.output->duration());
    QVERIFY(!first.output->isPlaying());
    QCOMPARE(second.output->takeOver(*first.output), movesOn);
    if (!movesOn) {
        QVERIFY(!second.output->isPlaying());
        return;
    }
    // The second file plays on in the first one's pipeline, from its start. It was read to its end
    // before it was taken over (it is short): it asks what follows now, and goes on into that too.
    QVERIFY(second.output->isPlaying());
    QVERIFY(!first.output->hasMovedOn());
    first.output.reset();
    const double at = second.output->currentTime();
    // From its start: no further in than has been played since the first one finished (a busy
    // machine answers later, so more of it has played), and a moment more for the sink's delay.
    const double sinceFinished =
        (std::chrono::duration<double, std::milli>(NextDelegate::Clock::now() - start).count() -
         firstSays.msFrom(start)) /
        1000;
    QVERIFY2(
        at >= 0 && at < sinceFinished + 0.15,
        qPrintable(QStringLiteral("at %1 s, %2 s after the first one finished").arg(at).arg(sinceFinished)));
    QTRY_VERIFY(second.output->currentTime() > at + 0.1);
    QTRY_VERIFY_WITH_TIMEOUT(secondSays.asked, 2000);
    AudioOutputResult third = factory.create(fixtureUrl(QStringLiteral("seq3.wav")));
    QVERIFY2(third.output, qPrintable(third.error));
    NextDelegate thirdSays;
    third.output->setDelegate(&thirdSays);
    QVERIFY(second.output->queueNext(third.output.get()));
    QTRY_COMPARE_WITH_TIMEOUT(secondSays.finished(), 1, 3000);
    QCOMPARE(second.output->currentTime(), second.output->duration());
    QVERIFY(second.output->hasMovedOn());
    QVERIFY(third.output->takeOver(*second.output));
    QVERIFY(third.output->isPlaying());
    second.output.reset();
    QTRY_COMPARE_WITH_TIMEOUT(thirdSays.finished(), 1, 3000);
    QVERIFY2(firstSays.errors.isEmpty() && secondSays.errors.isEmpty(),
             qPrintable((firstSays.errors + secondSays.errors).join(QStringLiteral("; "))));
}

void TestGstAudioOutput::queueNext_seekToTheLastMoments_stillGoesOn()
{
    // A seek within a file whose next file is handed over already plays the rest in a pipeline
    // built anew, and the reading of that rest hands the next file on. The shorter the rest, the
    // sooner that reading reaches its end after the seek: many short rests, one after another.
    GstAudioOutputFactory factory(realTimeSink);
    for (int round = 0; round < 40; ++round) {
        NextDelegate firstSays, secondSays;
        AudioOutputResult first = factory.create(fixtureUrl(QStringLiteral("seq1.wav")));
        AudioOutputResult second = factory.create(fixtureUrl(QStringLiteral("seq2.wav")));
        QVERIFY2(first.output && second.output, qPrintable(first.error + second.error));
        const auto letGo = lettingGoOfDelegates(first, second);
        first.output->setDelegate(&firstSays);
        second.output->setDelegate(&secondSays);
        QVERIFY(first.output->play());
        QTRY_VERIFY_WITH_TIMEOUT(firstSays.asked, hangLimitMs(2000));
        QVERIFY(first.output->queueNext(second.output.get()));
        QTest::qWait(30);
        first.output->setCurrentTime(first.output->duration() - 0.04);
        QTRY_COMPARE_WITH_TIMEOUT(firstSays.finished(), 1, hangLimitMs(4000));
        QVERIFY2(first.output->hasMovedOn(),
                 qPrintable(QStringLiteral("round %1 ended without going on").arg(round)));
        QVERIFY(second.output->takeOver(*first.output));
        QVERIFY(second.output->isPlaying());
        QVERIFY2(firstSays.errors.isEmpty(), qPrintable(firstSays.errors.join(QStringLiteral("; "))));
    }
}

void TestGstAudioOutput::queueNext_nextEndsBeforeItsTakeOver_saysSoOnceAfterIt()
{
    // A next file of a few milliseconds, not taken over for longer than the output waits for
    // that (a busy main thread): it plays to its end in the first one's pipeline meanwhile.
    QTemporaryDir dir;
    QVERIFY(writeToneWav(dir.filePath(QStringLiteral("first.wav")), 44100, 2, 300));
    QVERIFY(writeToneWav(dir.filePath(QStringLiteral("next.wav")), 48000, 1, 2));
    NextDelegate firstSays, nextSays;
    GstAudioOutputFactory factory(realTimeSink);
    AudioOutputResult first = factory.create(QUrl::fromLocalFile(dir.filePath(QStringLiteral("first.wav"))));
    AudioOutputResult next = factory.create(QUrl::fromLocalFile(dir.filePath(QStringLiteral("next.wav"))));
    QVERIFY2(first.output && next.output, qPrintable(first.error + next.error));
    const auto letGo = lettingGoOfDelegates(first, next);
    first.output->setDelegate(&firstSays);
    next.output->setDelegate(&nextSays);
    QVERIFY(first.output->play());
    QTRY_VERIFY_WITH_TIMEOUT(firstSays.asked, hangLimitMs(2000));
    QVERIFY(first.output->queueNext(next.output.get()));
    QTRY_COMPARE_WITH_TIMEOUT(firstSays.finished(), 1, hangLimitMs(3000));
    QVERIFY(first.output->hasMovedOn());
    QThread::sleep(4);

    // Taken over, and played as the engine plays the output it just took: its end is said once,
    // after the take-over, and the file is not played again.
    QVERIFY(next.output->takeOver(*first.output));
    QCOMPARE(nextSays.finished(), 0);
    next.output->play();
    QTRY_COMPARE_WITH_TIMEOUT(nextSays.finished(), 1, hangLimitMs(3000));
    QTest::qWait(300);
    QCOMPARE(nextSays.finished(), 1);
    QVERIFY(!next.output->isPlaying());
    QCOMPARE(firstSays.finished(), 1);
    QVERIFY2(firstSays.errors.isEmpty() && nextSays.errors.isEmpty(),
             qPrintable((firstSays.errors + nextSays.errors).join(QStringLiteral("; "))));
}

void TestGstAudioOutput::create_audioFile_knowsDuration_data()
{
    QTest::addColumn<QString>("file");
    for (const char *name : {"tagged.mp3", "tagged.m4a", "tagged.flac", "tagged.ogg", "tagged.opus",
                             "tagged.wav", "cover.ogg", "Canción #1 100% ¿qué? 日本 'a' \"b\".mp3", "README"})
        QTest::newRow(name) << QString::fromUtf8(name);
}

void TestGstAudioOutput::create_audioFile_knowsDuration()
{
    QFETCH(QString, file);
    GstAudioOutputFactory factory(fastSink);
    AudioOutputResult result = factory.create(fixtureUrl(file));
    QVERIFY2(result.output, qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    QVERIFY2(qAbs(result.output->duration() - 1.0) < 0.1,
             qPrintable(QString::number(result.output->duration())));
    QCOMPARE(result.output->currentTime(), 0.0);
    QVERIFY(!result.output->isPlaying());
}

void TestGstAudioOutput::create_unplayableFile_failsWithReadableText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error"); // empty: any readable text
    // clang-format off
    QTest::newRow("missing") << "/nonexistent/song.mp3" << "Resource not found.";
    QTest::newRow("not audio") << fixturePath("not-audio.mp3") << "";
    QTest::newRow("empty") << fixturePath("empty.mp3") << "";
    QTest::newRow("folder") << fixturePath(".") << "";
    // clang-format on
}

void TestGstAudioOutput::create_unplayableFile_failsWithReadableText()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    GstAudioOutputFactory factory(fastSink);
    const AudioOutputResult result = factory.create(QUrl::fromLocalFile(path));
    QVERIFY(!result.output);
    QVERIFY2(result.error.size() > 5, qPrintable(result.error));
    if (!error.isEmpty())
        QCOMPARE(result.error, error);
}

void TestGstAudioOutput::transport_movesAndHoldsPosition()
{
    GstAudioOutputFactory factory(realTimeSink);
    AudioOutputResult result = factory.create(fixtureUrl("long.mp3"));
    QVERIFY2(result.output, qPrintable(result.error));
    AudioOutput &out = *result.output;
    QVERIFY(qAbs(out.duration() - 12.0) < 0.1);

    out.play();
    QVERIFY(out.isPlaying());
    QTRY_VERIFY(out.currentTime() > 0.2);
    out.pause();
    QVERIFY(!out.isPlaying());
    const double paused = out.currentTime();
    QTest::qWait(300);
    QVERIFY(qAbs(out.currentTime() - paused) < 0.05);

    out.setCurrentTime(7.5);
    QCOMPARE(out.currentTime(), 7.5); // at once, while the seek completes
    QTest::qWait(200);
    QVERIFY(qAbs(out.currentTime() - 7.5) < 0.05);
    out.play();
    QTRY_VERIFY(out.currentTime() > 7.7);

    out.stop();
    QVERIFY(!out.isPlaying());
    QTRY_VERIFY(out.currentTime() < 0.05);
    QTest::qWait(200);
    QVERIFY(out.currentTime() < 0.05);
    out.play();
    QTRY_VERIFY(out.currentTime() > 0.1);
    QVERIFY(out.isPlaying());
}

void TestGstAudioOutput::position_exactAfterSeekPauseAndEnd_data()
{
    // Where the sink that answers the position sits: the sink itself, or deeper in a bin.
    QTest::addColumn<QString>("sink");
    QTest::newRow("one sink") << realTimeSink;
    QTest::newRow("sink behind a chain")
        << QStringLiteral("audioconvert ! audioresample ! fakesink sync=true");
    QTest::newRow("sink in a bin of its own") << QStringLiteral("bin.( identity ! fakesink sync=true )");
}

void TestGstAudioOutput::position_exactAfterSeekPauseAndEnd()
{
    QFETCH(QString, sink);
    GstAudioOutputFactory factory(sink);
    AudioOutputResult result = factory.create(fixtureUrl("long.mp3"));
    QVERIFY2(result.output, qPrintable(result.error));
    AudioOutput &out = *result.output;
    RecordingDelegate delegate;
    out.setDelegate(&delegate);
    // Let go before the delegate goes: an end or error can still come from the streaming threads.
    const auto detach = qScopeGuard([&] { out.setDelegate(nullptr); });
    QCOMPARE(out.currentTime(), 0.0);

    // Loaded, not yet played: a seek answers its target at once and after it has landed.
    out.setCurrentTime(3.25);
    QCOMPARE(out.currentTime(), 3.25);
    QTRY_VERIFY2(qAbs(out.currentTime() - 3.25) < 0.02, qPrintable(QString::number(out.currentTime())));

    out.play();
    QTRY_VERIFY(out.currentTime() > 3.5);
    // Playing: the position only moves on.
    double last = out.currentTime();
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(50);
        const double now = out.currentTime();
        QVERIFY2(now >= last, qPrintable(QStringLiteral("%1 after %2").arg(now).arg(last)));
        last = now;
    }
    out.pause();
    const double paused = out.currentTime();
    QVERIFY2(paused >= last && paused < last + 0.3,
             qPrintable(QStringLiteral("%1 after %2").arg(paused).arg(last)));
    QTest::qWait(200);
    QCOMPARE(out.currentTime(), paused);

    // Paused: a seek too.
    out.setCurrentTime(8.0);
    QCOMPARE(out.currentTime(), 8.0);
    QTRY_VERIFY2(qAbs(out.currentTime() - 8.0) < 0.02, qPrintable(QString::number(out.currentTime())));

    // Playing, near the end: the end is the length, exactly, and stays so.
    out.play();
    QElapsedTimer sinceSeek;
    sinceSeek.start();
    out.setCurrentTime(11.5);
    // The target, or past it by no more than has been played since: a seek that lands before the
    // answer is asked for has moved on already.
    const double answered = out.currentTime();
    QVERIFY2(answered >= 11.5 && answered <= 11.5 + double(sinceSeek.nsecsElapsed()) / 1e9,
             qPrintable(QStringLiteral("%1 s, %2 ms after the seek")
                            .arg(answered, 0, 'f', 6)
                            .arg(double(sinceSeek.nsecsElapsed()) / 1e6)));
    QTRY_COMPARE(delegate.notifications(), 1);
    QCOMPARE(delegate.finished, 1);
    QCOMPARE(out.currentTime(), out.duration());
    QTest::qWait(100);
    QCOMPARE(out.currentTime(), out.duration());

    // Played again from the end: from the top.
    out.play();
    QVERIFY(out.currentTime() < 0.05);
    QTRY_VERIFY(out.currentTime() > 0.1);
    QVERIFY(out.currentTime() < 5);
}

void TestGstAudioOutput::engine_trackChange_positionStartsFromTheNewTrack()
{
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(realTimeSink),
                         std::make_unique<LocalFileAccess>());
    engine.addFiles({fixtureUrl("long.mp3"), fixtureUrl("long.ogg")});
    engine.play();
    QTRY_VERIFY(engine.currentTime() > 0.1);
    engine.seek(9.0);
    QTRY_VERIFY(engine.currentTime() > 9.1);
    engine.next();
    QCOMPARE(engine.currentTrack()->url().fileName(), QStringLiteral("long.ogg"));
    QCOMPARE(engine.currentTime(), 0.0);
    // The new track's own position, never the last one's.
    QTRY_VERIFY(engine.currentTime() > 0.1);
    QVERIFY2(engine.currentTime() < 5, qPrintable(QString::number(engine.currentTime())));
    engine.previous();
    QCOMPARE(engine.currentTrack()->url().fileName(), QStringLiteral("long.mp3"));
    QCOMPARE(engine.currentTime(), 0.0);
    QTRY_VERIFY(engine.currentTime() > 0.1);
    QVERIFY2(engine.currentTime() < 5, qPrintable(QString::number(engine.currentTime())));
    engine.pause();
}

void TestGstAudioOutput::m4a_playsWithTheLeanDecoderWhenInstalled()
{
    GstAudioOutputFactory factory(fastSink);
    QVERIFY(factory.isAvailable());
    const QString lean = leanAacDecoder();
    const QStringList decoders = aacDecodersByRank();
    QVERIFY2(!decoders.isEmpty(), "no AAC decoder at all");
    QCOMPARE(decoders.first(), lean.isEmpty() ? QStringLiteral("avdec_aac") : lean);
    const bool libavWasLoaded = pluginIsLoaded("libav");
    QString why;
    QVERIFY2(playsToTheEnd(factory, fixtureUrl("untagged.m4a"), &why), qPrintable(why));
    QVERIFY2(playsToTheEnd(factory, fixtureUrl("tagged.m4a"), &why), qPrintable(why));
    if (lean.isEmpty()) {
        qInfo("no lean AAC decoder installed: the m4a files played with avdec_aac");
        return;
    }
    QVERIFY(pluginIsLoaded(lean == QLatin1String("faad") ? "faad" : "fdkaac"));
    // Playing AAC has not brought libav in.
    if (!libavWasLoaded)
        QVERIFY(!pluginIsLoaded("libav"));
}

void TestGstAudioOutput::m4a_leanDecoderTurnedOff_playsWithLibav()
{
    QVERIFY(GstAudioOutputFactory().isAvailable());
    const QString lean = leanAacDecoder();
    GstPluginFeature *feature =
        lean.isEmpty() ? nullptr : gst_registry_lookup_feature(gst_registry_get(), qPrintable(lean));
    const guint rank = feature ? gst_plugin_feature_get_rank(feature) : 0;
    // As GST_PLUGIN_FEATURE_RANK=faad:0 does: the player leaves a decoder the desktop turned off.
    if (feature)
        gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    GstAudioOutputFactory factory(fastSink);
    QVERIFY(factory.isAvailable());
    const QStringList decoders = aacDecodersByRank();
    QString why;
    const bool played = playsToTheEnd(factory, fixtureUrl("untagged.m4a"), &why);
    if (feature) {
        gst_plugin_feature_set_rank(feature, rank);
        gst_object_unref(feature);
    }
    QVERIFY2(!decoders.isEmpty(), "no AAC decoder at all");
    QCOMPARE(decoders.first(), QStringLiteral("avdec_aac"));
    QVERIFY2(played, qPrintable(why));
    QVERIFY(pluginIsLoaded("libav"));
}

void TestGstAudioOutput::endOfStream_notifiesOnceFromStreamingThread()
{
    // Played in real time: a file that ends while the pipeline is still starting can have its end
    // announced on the thread that started it.
    GstAudioOutputFactory factory(realTimeSink);
    AudioOutputResult result = factory.create(fixtureUrl("seq1.wav"));
    QVERIFY(result.output);
    RecordingDelegate delegate;
    result.output->setDelegate(&delegate);
    const auto detach = lettingGoOfDelegates(result);
    result.output->play();
    QTRY_COMPARE(delegate.notifications(), 1);
    QTest::qWait(200);
    QCOMPARE(delegate.finished, 1);
    QVERIFY(delegate.errors.isEmpty());
    QVERIFY(delegate.threads.first() != QThread::currentThread());
    QVERIFY(!result.output->isPlaying());
    QVERIFY(qAbs(result.output->currentTime() - 1.0) < 0.05);
}

void TestGstAudioOutput::damagedFile_playsThenReportsWithoutHanging_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<double>("at"); // where the damage starts, as a fraction of the file
    // clang-format off
    QTest::newRow("mp3 cut short") << "long.mp3" << "cut" << 0.5;
    QTest::newRow("mp3 garbage in the middle") << "long.mp3" << "garbage" << 0.5;
    QTest::newRow("flac cut short") << "tone440.flac" << "cut" << 0.5;
    QTest::newRow("flac garbage in the middle") << "tone440.flac" << "garbage" << 0.5;
    QTest::newRow("ogg cut short") << "long.ogg" << "cut" << 0.5;
    // clang-format on
}

void TestGstAudioOutput::damagedFile_playsThenReportsWithoutHanging()
{
    QFETCH(QString, file);
    QFETCH(QString, damage);
    QFETCH(double, at);
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    QVERIFY(QFile::copy(fixturePath(file), path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const qint64 size = f.size();
    const auto offset = qint64(double(size) * at);
    if (damage == QLatin1String("cut")) {
        QVERIFY(f.resize(offset));
    } else {
        f.seek(offset);
        f.write(QByteArray(4096, '\x5a'));
    }
    f.close();

    GstAudioOutputFactory factory(fastSink);
    AudioOutputResult result = factory.create(QUrl::fromLocalFile(path));
    QVERIFY2(result.output, qPrintable(result.error));
    RecordingDelegate delegate;
    result.output->setDelegate(&delegate);
    const auto detach = lettingGoOfDelegates(result);
    result.output->play();
    QTRY_COMPARE_WITH_TIMEOUT(delegate.notifications(), 1, 10000);
    QTRY_VERIFY(!result.output->isPlaying());
}

void TestGstAudioOutput::destroy_whilePlaying_noNotificationAfter()
{
    GstAudioOutputFactory factory(fastSink);
    // Destroyed at every moment of a short play: before, during and around the end of the stream.
    for (int i = 0; i < 12; ++i) {
        auto delegate = std::make_unique<RecordingDelegate>();
        AudioOutputResult result = factory.create(fixtureUrl("seq2.wav"));
        QVERIFY(result.output);
        result.output->setDelegate(delegate.get());
        result.output->play();
        QThread::usleep(static_cast<unsigned long>(i * 1500));
        result.output.reset();
        const int seen = delegate->notifications();
        QThread::msleep(20);
        QCOMPARE(delegate->notifications(), seen);
    }
}

void TestGstAudioOutput::engine_playsThroughPlaylistAndWraps()
{
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(fastSink),
                         std::make_unique<LocalFileAccess>());
    QObject context;
    std::unique_ptr<QStringList> loads(recordLoads(engine, &context));
    engine.addFiles({fixtureUrl("seq3.wav"), fixtureUrl("seq1.wav"), fixtureUrl("seq2.wav")});
    engine.play();
    QTRY_VERIFY_WITH_TIMEOUT(loads->size() >= 4, 10000);
    engine.pause();
    QCOMPARE(loads->mid(0, 4), (QStringList{"seq1.wav", "seq2.wav", "seq3.wav", "seq1.wav"}));
}

void TestGstAudioOutput::engine_repeat_restartsSameTrack()
{
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(realTimeSink),
                         std::make_unique<LocalFileAccess>());
    engine.addFiles({fixtureUrl("seq1.wav"), fixtureUrl("seq2.wav")});
    engine.setIsRepeating(true);
    // The restart is the position going back to the start after the track has played on; read
    // after each announced store, on the next turn, as the window does.
    QObject context;
    bool playedOn = false;
    bool restarted = false;
    QObject::connect(&engine, &PlayerManager::objectWillChange, &context, [&] {
        QMetaObject::invokeMethod(
            &context,
            [&] {
                playedOn = playedOn || engine.currentTime() > 0.5;
                restarted = restarted || (playedOn && engine.currentTime() == 0.0);
            },
            Qt::QueuedConnection);
    });
    engine.play();
    QTRY_VERIFY_WITH_TIMEOUT(restarted, 10000);
    QCOMPARE(engine.currentTrack()->url().fileName(), QStringLiteral("seq1.wav"));
    QVERIFY(engine.isPlaying());
    QTRY_VERIFY(engine.currentTime() > 0.1); // and it plays on from there
}

void TestGstAudioOutput::engine_fileDeletedAfterAdding_isPassedOver()
{
    QTemporaryDir dir;
    for (const char *name : {"seq1.wav", "seq2.wav"})
        QVERIFY(QFile::copy(fixturePath(QString::fromLatin1(name)), dir.filePath(QString::fromLatin1(name))));
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(realTimeSink),
                         std::make_unique<LocalFileAccess>());
    engine.addFiles(
        {QUrl::fromLocalFile(dir.filePath("seq1.wav")), QUrl::fromLocalFile(dir.filePath("seq2.wav"))});
    engine.play();
    QVERIFY(QFile::remove(dir.filePath("seq2.wav")));

    ConsoleCapture console;
    engine.next();
    console.restore();
    QCOMPARE(console.text(), QStringLiteral("No se pudo reproducir el archivo: Resource not found.\n"));
    // Passed over, round to the only entry that opens: it plays again from its start.
    QCOMPARE(engine.currentTrack()->url().fileName(), QStringLiteral("seq1.wav"));
    QVERIFY(engine.isPlaying());
    QCOMPARE(engine.currentTime(), 0.0);
    QVERIFY(engine.hasAudioOutput());
}

void TestGstAudioOutput::engine_tinyFilesInMixedFormats_playThroughInOrder_data()
{
    // A main thread busy for longer than the output waits for the next file's take-over, once,
    // as the second file starts: the files after it end before their outputs take them over.
    QTest::addColumn<int>("busyMs");
    QTest::newRow("main thread free") << 0;
    QTest::newRow("main thread busy at the second file") << 3500;
}

void TestGstAudioOutput::engine_tinyFilesInMixedFormats_playThroughInOrder()
{
    QFETCH(int, busyMs);
    // Files of a few milliseconds, each in another format than the one before: the next file is
    // read to its end, and its end reaches the sink, while the one before still plays.
    QTemporaryDir dir;
    struct Tone
    {
        int rate, channels, milliseconds;
    };
    const Tone tones[] = {{44100, 2, 1}, {48000, 1, 2}, {22050, 2, 3}};
    QList<QUrl> urls;
    QStringList names;
    for (int i = 0; i < 9; ++i) {
        const Tone &tone = tones[i % 3];
        const QString name = QStringLiteral("%1.wav").arg(i);
        QVERIFY(writeToneWav(dir.filePath(name), tone.rate, tone.channels, tone.milliseconds));
        urls.append(QUrl::fromLocalFile(dir.filePath(name)));
        names.append(name);
    }
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(fastSink),
                         std::make_unique<LocalFileAccess>());
    QObject context;
    std::unique_ptr<QStringList> loads(recordLoads(engine, &context));
    bool wasBusy = false;
    QObject::connect(&engine, &PlayerManager::objectWillChange, &context, [&] {
        QMetaObject::invokeMethod(
            &context,
            [&] {
                if (busyMs && !wasBusy && loads->size() == 2) {
                    wasBusy = true;
                    QThread::msleep(static_cast<unsigned long>(busyMs));
                }
            },
            Qt::QueuedConnection);
    });
    engine.addFiles(urls);
    engine.play();
    // Round the list and into it again: each file once, in order.
    QTRY_VERIFY2_WITH_TIMEOUT(
        loads->size() >= names.size() + 2,
        qPrintable(QStringLiteral("stopped after %1 at %2 s of %3 s, %4")
                       .arg(loads->join(QStringLiteral(", ")))
                       .arg(engine.currentTime())
                       .arg(engine.duration())
                       .arg(engine.isPlaying() ? QStringLiteral("playing") : QStringLiteral("not playing"))),
        hangLimitMs(busyMs + 10000));
    engine.pause();
    QCOMPARE(loads->mid(0, names.size() + 2), names + names.mid(0, 2));
}

void TestGstAudioOutput::create_refusedFile_failsAsSoonAsGStreamerAnswers_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("damage");
    // clang-format off
    QTest::newRow("ogg, headers smashed")            << "long.ogg"     << "smash";
    QTest::newRow("ogg, first page gone")            << "long.ogg"     << "behead";
    QTest::newRow("ogg with cover, headers smashed") << "cover.ogg"    << "smash";
    QTest::newRow("opus, first page gone")           << "tagged.opus"  << "behead";
    QTest::newRow("flac, headers smashed")           << "tone440.flac" << "smash";
    // clang-format on
}

void TestGstAudioOutput::create_refusedFile_failsAsSoonAsGStreamerAnswers()
{
    QFETCH(QString, file);
    QFETCH(QString, damage);
    QFile in(fixturePath(file));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    QRandomGenerator random(18);
    if (damage == QLatin1String("smash")) {
        for (int i = 4; i < 200; ++i)
            bytes[i] = char(random.bounded(256));
    } else {
        bytes = bytes.mid(58);
    }
    QTemporaryDir dir;
    QFile out(dir.filePath(file));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    GstAudioOutputFactory factory(fastSink);
    QVERIFY(factory.isAvailable());
    QElapsedTimer timer;
    timer.start();
    AudioOutputResult result = factory.create(QUrl::fromLocalFile(out.fileName()));
    const qint64 ms = timer.elapsed();
    if (result.output)
        QSKIP("GStreamer plays this damage: nothing to refuse");
    // GStreamer's own words, not the time limit's.
    QVERIFY2(!result.error.contains(QStringLiteral("tardó")), qPrintable(result.error));
    // Waiting out the 5-s limit after GStreamer has answered fails this by far.
    QVERIFY2(ms < 2000, qPrintable(QStringLiteral("%1 ms: %2").arg(ms).arg(result.error)));
}

void TestGstAudioOutput::create_refusedWhileAnotherPlays_neverWaitsOutTheLimit()
{
    // A demuxer that fails on its very first page while decodebin is still bringing it up has its
    // error dropped, and GStreamer then says nothing at all. That happens now and then, more often
    // with another pipeline at work and failed ones shutting down beside it: many opens make it
    // all but certain to happen here.
    QTemporaryDir dir;
    QStringList damaged;
    QRandomGenerator random(18);
    for (int copy = 0; copy < 4; ++copy) {
        for (const char *name : {"long.ogg", "cover.ogg", "tagged.opus", "tagged.ogg"}) {
            QFile in(fixturePath(QString::fromLatin1(name)));
            QVERIFY(in.open(QIODevice::ReadOnly));
            const QByteArray original = in.readAll();
            for (int kind = 0; kind < 3; ++kind) {
                QByteArray bytes = original;
                if (kind == 0) { // headers smashed
                    for (int i = 0; i < 200; ++i)
                        bytes[i] = char(random.bounded(256));
                } else if (kind == 1) { // bits flipped all through the first pages
                    for (int i = 0; i < 64; ++i) {
                        const int at = int(random.bounded(4096));
                        bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
                    }
                } else { // the first page's capture pattern and header gone
                    bytes = bytes.mid(58);
                }
                const QString path = dir.filePath(QStringLiteral("damaged-%1.ogg").arg(damaged.size()));
                QFile out(path);
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write(bytes);
                damaged.append(path);
            }
        }
    }

    GstAudioOutputFactory factory(realTimeSink);
    AudioOutputResult playing = factory.create(fixtureUrl("long.ogg"));
    QVERIFY2(playing.output, qPrintable(playing.error));
    QVERIFY(playing.output->play());
    QStringList slow;
    for (int round = 0; round < 3; ++round) {
        for (const QString &path : std::as_const(damaged)) {
            QElapsedTimer timer;
            timer.start();
            const AudioOutputResult result = factory.create(QUrl::fromLocalFile(path));
            const qint64 ms = timer.elapsed();
            if (result.output)
                continue; // played as far as it goes: nothing to refuse
            if (ms > hangLimitMs(2000) || result.error.contains(QStringLiteral("tardó")))
                slow.append(QStringLiteral("%1: %2 ms, %3")
                                .arg(QFileInfo(path).fileName())
                                .arg(ms)
                                .arg(result.error));
        }
    }
    QVERIFY2(slow.isEmpty(), qPrintable(slow.join(QLatin1Char('\n'))));
    // The one that plays kept playing through all of it.
    QVERIFY(playing.output->isPlaying());
}

void TestGstAudioOutput::create_hostileLeadingTag_playsTheAudioBehindIt_data()
{
    QTest::addColumn<QByteArray>("tags"); // what comes before the MPEG frames
    QList<QPair<QByteArray, QByteArray>> titles;
    titles.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        titles.append({QByteArray("TIT2"), QByteArray("\x03title ") + QByteArray::number(i)});
    const QByteArray manyTitles = id3Tag(titles);
    const QByteArray hugeComment = id3Tag({{"COMM", QByteArray("\x03"
                                                               "eng\0",
                                                               5) +
                                                        QByteArray(50 << 20, 'c')}});
    const QByteArray hugeTitle = id3Tag({{"TIT2", "\x03" + QByteArray(50 << 20, 't')}});
    const QByteArray fewTitles = id3Tag(titles.mid(0, 1000));
    // clang-format off
    // A title frame repeated 100,000 times keeps GStreamer's tag parsing busy for minutes.
    QTest::newRow("100000 title frames")               << manyTitles;
    QTest::newRow("50-MB comment")                     << hugeComment;
    QTest::newRow("50-MB title")                       << hugeTitle;
    QTest::newRow("refused tag, then an ordinary one") << manyTitles + fewTitles;
    QTest::newRow("ordinary tag, read as it is")       << fewTitles;
    // clang-format on
}

void TestGstAudioOutput::create_hostileLeadingTag_playsTheAudioBehindIt()
{
    QFETCH(QByteArray, tags);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("tagged.mp3")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(tags + mpegFramesOf(fixturePath(QStringLiteral("long.mp3"))));
    file.close();
    tags.clear();

    GstAudioOutputFactory factory(realTimeSink);
    QVERIFY(factory.isAvailable());
    QElapsedTimer timer;
    timer.start();
    AudioOutputResult result = factory.create(QUrl::fromLocalFile(file.fileName()));
    const qint64 ms = timer.elapsed();
    QVERIFY2(result.output, qPrintable(result.error));
    QVERIFY2(ms < hangLimitMs(1000), qPrintable(QStringLiteral("loaded in %1 ms").arg(ms)));
    AudioOutput &out = *result.output;
    QVERIFY2(qAbs(out.duration() - 12.0) < 0.2, qPrintable(QString::number(out.duration())));

    RecordingDelegate delegate;
    out.setDelegate(&delegate);
    // Let go before the delegate goes: an end or error can still come from the streaming threads.
    const auto detach = qScopeGuard([&] { out.setDelegate(nullptr); });
    QVERIFY(out.play());
    QTRY_VERIFY(out.currentTime() > 0.2);
    out.setCurrentTime(11.0);
    QTRY_VERIFY(out.currentTime() > 11.1);
    QTRY_COMPARE(delegate.finished, 1);
    QVERIFY2(delegate.errors.isEmpty(), qPrintable(delegate.errors.join(QLatin1Char('\n'))));
}

void TestGstAudioOutput::create_endlessRefusedTags_failsWithReason()
{
    // Refused tags one after another, more than any file needs: nothing is handed to GStreamer.
    QList<QPair<QByteArray, QByteArray>> titles;
    for (int i = 0; i < 3000; ++i)
        titles.append({QByteArray("TIT2"), QByteArray("\x03title ") + QByteArray::number(i)});
    QByteArray tags;
    for (int i = 0; i < 12; ++i)
        tags += id3Tag(titles);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("tags.mp3")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(tags + mpegFramesOf(fixturePath(QStringLiteral("long.mp3"))));
    file.close();

    GstAudioOutputFactory factory(fastSink);
    const AudioOutputResult result = factory.create(QUrl::fromLocalFile(file.fileName()));
    QVERIFY(!result.output);
    QCOMPARE(result.error, QStringLiteral("Las etiquetas del archivo no terminan nunca."));
}

void TestGstAudioOutput::play_noSoundServerNorCard_failsWithReason()
{
    // No server at the address the desktop gives, and an ALSA without any device.
    QTemporaryDir dir;
    QFile alsaConfig(dir.filePath(QStringLiteral("asound.conf")));
    QVERIFY(alsaConfig.open(QIODevice::WriteOnly));
    alsaConfig.close();
    const QByteArray savedServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
    qputenv("ALSA_CONFIG_PATH", alsaConfig.fileName().toUtf8());
    const auto restore = qScopeGuard([&] {
        if (savedServer.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", savedServer);
        qunsetenv("ALSA_CONFIG_PATH");
    });

    GstAudioOutputFactory factory; // the application's own choice of sink
    // Opening a file asks its decoder alone, never the sound server: it opens.
    AudioOutputResult result = factory.create(fixtureUrl(QStringLiteral("long.mp3")));
    QVERIFY2(result.output, qPrintable(result.error));
    RecordingDelegate delegate;
    result.output->setDelegate(&delegate);
    const auto detach = lettingGoOfDelegates(result);
    // Never a sound that plays into nothing: playing says why it cannot.
    result.output->play();
    QTRY_COMPARE_WITH_TIMEOUT(delegate.notifications(), 1, hangLimitMs(5000));
    QCOMPARE(delegate.finished, 0);
    const QString error = delegate.errors.value(0);
    QVERIFY2(error.contains(QStringLiteral("salida de sonido")) && error.contains(QStringLiteral("ALSA")),
             qPrintable(error));
    QVERIFY(!result.output->isPlaying());
}

void TestGstAudioOutput::openAhead_handsOverOnlyTheSameUnchangedFile_data()
{
    QTest::addColumn<bool>("askForTheSameFile");
    QTest::addColumn<QString>("change");  // what becomes of the file opened ahead before the create
    QTest::addColumn<int>("pipelines");   // built by the open ahead and the create together
    QTest::addColumn<double>("duration"); // of the output the create gives: long.mp3 12 s, tagged.mp3 1 s
    // clang-format off
    QTest::newRow("same file, unchanged")          << true  << "none"     << 1 << 12.0;
    QTest::newRow("another file")                  << false << "none"     << 2 << 1.0;
    QTest::newRow("same file, written since")      << true  << "touched"  << 2 << 12.0;
    QTest::newRow("same file, replaced by another") << true << "replaced" << 2 << 1.0;
    // clang-format on
}

void TestGstAudioOutput::openAhead_handsOverOnlyTheSameUnchangedFile()
{
    QFETCH(bool, askForTheSameFile);
    QFETCH(QString, change);
    QFETCH(int, pipelines);
    QFETCH(double, duration);
    QTemporaryDir dir;
    const QString ahead = dir.filePath(QStringLiteral("ahead.mp3"));
    const QString other = dir.filePath(QStringLiteral("other.mp3"));
    const QString replacement = dir.filePath(QStringLiteral("replacement.mp3"));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("long.mp3")), ahead));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")), other));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")), replacement));

    GstAudioOutputFactory factory(realTimeSink);
    QVERIFY(factory.isAvailable());
    const int before = GstAudioOutputFactory::pipelinesBuilt();
    factory.openAhead(QUrl::fromLocalFile(ahead));
    if (change == QLatin1String("touched")) {
        QFile file(ahead);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(-60),
                                 QFileDevice::FileModificationTime));
    } else if (change == QLatin1String("replaced")) {
        QVERIFY(std::rename(QFile::encodeName(replacement).constData(),
                            QFile::encodeName(ahead).constData()) == 0);
    }

    AudioOutputResult result = factory.create(QUrl::fromLocalFile(askForTheSameFile ? ahead : other));
    QVERIFY2(result.output, qPrintable(result.error));
    QVERIFY2(qAbs(result.output->duration() - duration) < 0.1,
             qPrintable(QString::number(result.output->duration())));
    // An open ahead for another file may still be under way: it is counted once it has built.
    QTRY_COMPARE(GstAudioOutputFactory::pipelinesBuilt() - before, pipelines);
    // What it hands over plays.
    QVERIFY(result.output->play());
    QTRY_VERIFY(result.output->currentTime() > 0.1);
    // Handed over at most once, and never kept for later: the next create opens the file anew.
    const AudioOutputResult again = factory.create(QUrl::fromLocalFile(ahead));
    QVERIFY2(again.output, qPrintable(again.error));
    QCOMPARE(GstAudioOutputFactory::pipelinesBuilt() - before, pipelines + 1);
}

QTEST_GUILESS_MAIN(TestGstAudioOutput)
#include "tst_gst_audio_output.moc"
