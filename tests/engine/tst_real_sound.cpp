// Proves that sound really comes out: a private PulseAudio server with a null sink, the player's
// own choice of sink, and the sink's monitor recorded with parec.
#include "engine/gst_audio_output.h"
#include "fixtures.h"
#include "private_pulse_server.h"
#include "sink_recorder.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Plays a fixture MP3 through a factory-made output and judges the recorded result by its loudness
// (RMS) and dominant frequency. The server starts first, then becomes this process's default, then
// the recorder attaches to it. The single test drives one output through volume, pause, resume and
// destruction, so each step starts from the state the last one left.
constexpr int sampleRate = SinkRecorder::sampleRate;
using Capture = SinkRecorder::Capture;

} // namespace

class TestRealSound : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void output_playsToneAtVolumeAndStopsWhenTold();

private:
    Capture record(int ms) { return m_recorder.record(ms); }

    PrivatePulseServer m_server;
    SinkRecorder m_recorder;
};

void TestRealSound::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty())
        QSKIP("parec is not installed (scripts/install-deps installs pulseaudio-utils): no real-sound check");
    QString why;
    if (!m_server.start(&why))
        QSKIP(qPrintable(why));
    // The factory is given only a URL, so this has to happen before it creates an output.
    m_server.becomeDefaultForThisProcess();

    QVERIFY2(m_recorder.start(m_server, &why), qPrintable(why));
}

void TestRealSound::cleanupTestCase()
{
    m_recorder.stop();
    m_server.stop();
}

void TestRealSound::output_playsToneAtVolumeAndStopsWhenTold()
{
    GstAudioOutputFactory factory; // the application's own choice of sink
    AudioOutputResult result = factory.create(fixtureUrl(QStringLiteral("long.mp3")));
    QVERIFY2(result.output, qPrintable(result.error));
    AudioOutput &out = *result.output;

    // Baseline for the later silence checks, which use the same 0.001 limit.
    const Capture before = record(300);
    QVERIFY2(before.rms() < 0.001, "the null sink is not silent before playback");

    out.setVolume(1.0f);
    out.play();
    QTest::qWait(400);
    const Capture full = record(600);
    QVERIFY2(full.samples.size() > sampleRate / 3, qPrintable(QString::number(full.samples.size())));
    const double frequency = full.dominantFrequency(380, 500);
    QVERIFY2(qAbs(frequency - 440) <= 3, qPrintable(QString::number(frequency)));
    QVERIFY2(full.rms() > 0.05, qPrintable(QString::number(full.rms())));

    out.setVolume(0.5f);
    QTest::qWait(200);
    const Capture half = record(600);
    // Volume must scale amplitude linearly: RMS 0.20 falling to 0.10 gives 0.5 and passes, while a
    // cubic curve would give 0.125 and fail.
    const double ratio = half.rms() / full.rms();
    QVERIFY2(ratio > 0.4 && ratio < 0.6, qPrintable(QString::number(ratio)));
    QVERIFY2(qAbs(half.dominantFrequency(380, 500) - 440) <= 3, "the tone changed with the volume");

    out.setVolume(0.0f);
    QTest::qWait(200);
    QVERIFY2(record(400).rms() < 0.001, "volume 0 is not silent");

    // Full volume again, so that the silence measured next comes from the pause and not from
    // volume 0.
    out.setVolume(1.0f);
    out.pause();
    QTest::qWait(200);
    QVERIFY2(record(500).rms() < 0.001, "pause is not silent");

    out.play();
    QTest::qWait(300);
    QVERIFY2(record(400).rms() > 0.05, "no sound after resuming");

    // Destroys the output while it is playing; the reference out dangles from here on.
    result.output.reset();
    QTest::qWait(150);
    QVERIFY2(record(500).rms() < 0.001, "sound goes on after the output is gone");
}

QTEST_GUILESS_MAIN(TestRealSound)
#include "tst_real_sound.moc"
