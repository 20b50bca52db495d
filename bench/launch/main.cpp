// The player as the desktop starts it, measured from outside: the real program, a session bus and a
// PulseAudio server of the benchmark's own (null sink, recorded from its monitor with parec).
//  1. From exec with one mp3 on the command line to its first sample reaching the sound server,
//     five launches, median; on a second start (the user's GStreamer registry) and on a first
//     start (a fresh HOME and cache each time: GStreamer builds its registry).
//  2. Resident memory with a library of files on the command line, once they are all in the
//     playlist and the first is playing.
//  3. The same first sample from a bare gst-launch-1.0 playbin on the same server, second and first
//     start: the floor beside the player's figures.
// usage: bench_launch [LIBRARY_FOLDER] [FILE.mp3]
// Uses the display in DISPLAY when there is one (run it under xvfb-run), else Qt's offscreen one.
#include "private_pulse_server.h"
#include "private_session_bus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int sampleRate = 44100;

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Records the sink's monitor and tells when the first sound (not silence) arrived, on the
// benchmark's clock.
class MonitorRecorder
{
public:
    ~MonitorRecorder()
    {
        // Stopped before the buffers go: a stopping recorder still reports what it had.
        m_parec.disconnect();
        m_parec.kill();
        m_parec.waitForFinished();
    }

    bool start(const PrivatePulseServer &pulse)
    {
        m_parec.start(QStringLiteral("parec"),
                      {QStringLiteral("--server=") + pulse.address(),
                       QStringLiteral("--device=") + QLatin1String(PrivatePulseServer::sinkName) +
                           QStringLiteral(".monitor"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                       QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=5"),
                       QStringLiteral("--raw")});
        if (!m_parec.waitForStarted())
            return false;
        QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, &m_parec, [this] { read(); });
        return true;
    }

    // Forgets what came before: the next sound is the one waited for.
    void arm(const QElapsedTimer *clock)
    {
        m_clock = clock;
        m_parec.readAllStandardOutput();
        m_pending.clear();
        m_soundAtMs.reset();
    }

    std::optional<double> soundAtMs() const { return m_soundAtMs; }

    // Waits until the monitor has carried only silence for `ms` (what an earlier launch played
    // may still be on its way through the recorder).
    void waitForSilence(int ms)
    {
        QElapsedTimer quiet;
        quiet.start();
        qint64 lastSound = m_soundFrames;
        while (quiet.elapsed() < ms) {
            idle(10);
            if (m_soundFrames != lastSound) {
                lastSound = m_soundFrames;
                quiet.restart();
            }
        }
    }

private:
    void read()
    {
        const double nowMs = double(m_clock ? m_clock->nsecsElapsed() : 0) / 1e6;
        m_pending += m_parec.readAllStandardOutput();
        const qsizetype frames = m_pending.size() / 4;
        const auto *samples = reinterpret_cast<const qint16 *>(m_pending.constData());
        for (qsizetype i = 0; i < frames; ++i) {
            if (std::abs(samples[2 * i]) > 64 || std::abs(samples[2 * i + 1]) > 64) {
                ++m_soundFrames;
                // That sample was rendered (frames - i) frames before the last one read now.
                if (m_clock && !m_soundAtMs)
                    m_soundAtMs = nowMs - double(frames - i) * 1000.0 / sampleRate;
            }
        }
        m_pending.remove(0, frames * 4);
    }

    QProcess m_parec;
    QByteArray m_pending;
    const QElapsedTimer *m_clock = nullptr;
    std::optional<double> m_soundAtMs;
    qint64 m_soundFrames = 0;
};

QProcessEnvironment playerEnvironment(const PrivateSessionBus &bus, const PrivatePulseServer &pulse,
                                      const QString &runtime)
{
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("PULSE_SERVER"), pulse.address());
    env.insert(QStringLiteral("PULSE_SINK"), QLatin1String(PrivatePulseServer::sinkName));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (!env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void quitPlayer(QDBusConnection &client, QProcess &player)
{
    QDBusMessage quit = QDBusMessage::createMethodCall(
        QStringLiteral("org.mpris.MediaPlayer2.orvella"), QStringLiteral("/org/mpris/MediaPlayer2"),
        QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit"));
    client.call(quit, QDBus::Block, 5000);
    if (!player.waitForFinished(10000)) {
        player.kill();
        player.waitForFinished();
    }
}

int trackCount(QDBusConnection &client)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.mpris.MediaPlayer2.orvella"), QStringLiteral("/org/mpris/MediaPlayer2"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.mpris.MediaPlayer2.TrackList") << QStringLiteral("Tracks");
    const QDBusMessage reply = client.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -1;
    const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
    return int(qdbus_cast<QList<QDBusObjectPath>>(value.value<QDBusArgument>()).size());
}

// Where a process's resident memory is: its own (heap and other anonymous pages), the libraries'
// and files' pages it touched, shared memory (the window's pixels shared with the X server).
QString residentBreakdown(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QStringList parts;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2 && fields[0].startsWith("Rss"))
                parts.append(QStringLiteral("%1 %2 MiB")
                                 .arg(QString::fromLatin1(fields[0].mid(3).chopped(1)).toLower())
                                 .arg(fields[1].toDouble() / 1024, 0, 'f', 1));
        }
    }
    return parts.join(QStringLiteral(", "));
}

// VmRSS and VmHWM of a process, in MiB.
std::pair<double, double> residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    double rss = 0, peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "VmRSS:")
                rss = parts[1].toDouble() / 1024;
            if (parts.size() >= 2 && parts[0] == "VmHWM:")
                peak = parts[1].toDouble() / 1024;
        }
    }
    return {rss, peak};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString library = args.value(1);
    const QString song = args.size() > 2 ? QFileInfo(args.at(2)).absoluteFilePath()
                                         : QStringLiteral(ORVELLA_FIXTURES "/long.mp3");

    PrivatePulseServer pulse;
    PrivateSessionBus bus;
    QString why;
    if (!pulse.start(&why) || !bus.start(&why)) {
        std::fprintf(stderr, "bench_launch: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDBusConnection client = bus.connect(QStringLiteral("bench"));
    const QProcessEnvironment env = playerEnvironment(bus, pulse, runtime.path());

    MonitorRecorder monitor;
    if (!monitor.start(pulse)) {
        std::fprintf(stderr, "bench_launch: parec did not start\n");
        return 1;
    }
    idle(300);
    // A new sound server takes about a second over its very first stream; a desktop's has long
    // been running. One short sound first, so the launches measure the player.
    QProcess warm;
    warm.start(QStringLiteral("paplay"),
               {QStringLiteral("--server=") + pulse.address(), QStringLiteral(ORVELLA_FIXTURES "/seq1.wav")});
    warm.waitForFinished();

    // Five launches from exec to the first sample; each on a HOME and cache of its own when
    // `fresh` (a first start: GStreamer builds its plugin registry), else on the ones given.
    double singleRss = 0;
    // With `bare`, a bare GStreamer playbin (gst-launch-1.0) plays the same file to the same
    // server instead of the player: the floor the player's figure stands beside.
    auto firstSamples = [&](bool fresh, bool bare = false) -> std::optional<double> {
        std::vector<double> firstSample;
        for (int run = 0; run < 5; ++run) {
            monitor.waitForSilence(500);
            QTemporaryDir home;
            QProcessEnvironment runEnv = env;
            if (fresh) {
                runEnv.insert(QStringLiteral("HOME"), home.path());
                runEnv.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
                runEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
                runEnv.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
            }
            QProcess player;
            player.setProcessEnvironment(runEnv);
            QElapsedTimer clock;
            monitor.arm(&clock);
            clock.start();
            if (bare)
                player.start(QStringLiteral("gst-launch-1.0"),
                             {QStringLiteral("-q"), QStringLiteral("playbin"),
                              QStringLiteral("uri=") + QUrl::fromLocalFile(song).toString()});
            else
                player.start(QStringLiteral(ORVELLA_EXECUTABLE), {song});
            const QDeadlineTimer deadline(30000);
            while (!monitor.soundAtMs() && !deadline.hasExpired() && player.state() != QProcess::NotRunning)
                idle(1);
            if (!monitor.soundAtMs()) {
                std::fprintf(stderr, "bench_launch: no sound came: %s\n",
                             player.readAllStandardError().constData());
                return std::nullopt;
            }
            firstSample.push_back(*monitor.soundAtMs());
            std::printf("  run %d: %.1f ms\n", run + 1, *monitor.soundAtMs());
            if (bare) {
                player.kill();
                player.waitForFinished();
                continue;
            }
            idle(1500);
            singleRss = std::max(singleRss, residentMiB(player.processId()).first);
            if (run == 0 && !fresh)
                std::printf("  resident: %s\n", qPrintable(residentBreakdown(player.processId())));
            quitPlayer(client, player);
        }
        return median(firstSample);
    };

    std::printf("first sample of %s, second start\n", qPrintable(QFileInfo(song).fileName()));
    const std::optional<double> second = firstSamples(false);
    if (!second)
        return 1;
    std::printf("  median %.1f ms (bar 200 ms); resident while playing it: %.1f MiB\n", *second, singleRss);
    std::printf("first sample of %s, first start (fresh HOME and cache)\n",
                qPrintable(QFileInfo(song).fileName()));
    const std::optional<double> first = firstSamples(true);
    if (!first)
        return 1;
    std::printf("  median %.1f ms\n", *first);
    if (QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty()) {
        std::printf("bare playbin: not measured (no gst-launch-1.0: gstreamer1.0-tools)\n");
    } else {
        std::printf("first sample of %s from a bare gst-launch-1.0 playbin, second start (floor)\n",
                    qPrintable(QFileInfo(song).fileName()));
        if (const std::optional<double> bare = firstSamples(false, true))
            std::printf("  median %.1f ms: player's second start %.2fx\n", *bare, *second / *bare);
        std::printf("first sample of %s from a bare gst-launch-1.0 playbin, first start (floor)\n",
                    qPrintable(QFileInfo(song).fileName()));
        if (const std::optional<double> bare = firstSamples(true, true))
            std::printf("  median %.1f ms: player's first start %.2fx\n", *bare, *first / *bare);
    }

    if (library.isEmpty()) {
        std::printf("no library folder given: memory with a library not measured\n");
        return 0;
    }
    QStringList files;
    QDirIterator it(library, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    std::printf("library of %lld files on the command line\n", qlonglong(files.size()));
    QProcess player;
    player.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    player.start(QStringLiteral(ORVELLA_EXECUTABLE), files);
    const QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired() && player.state() != QProcess::NotRunning &&
           (!client.interface()->isServiceRegistered(QStringLiteral("org.mpris.MediaPlayer2.orvella")) ||
            trackCount(client) < files.size()))
        idle(20);
    const double readyMs = double(clock.nsecsElapsed()) / 1e6;
    idle(3000);
    const auto [rss, peak] = residentMiB(player.processId());
    std::printf("  all in the playlist after %.0f ms; resident %.1f MiB, peak %.1f MiB (bar 60 MB)\n",
                readyMs, rss, peak);
    std::printf("  resident: %s\n", qPrintable(residentBreakdown(player.processId())));
    // BENCH_MAPPINGS=N lists the N mappings holding the most resident memory.
    if (const int top = qEnvironmentVariableIntValue("BENCH_MAPPINGS"); top > 0) {
        QProcess awk;
        awk.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("awk '/^[0-9a-f]+-/{n=$6} /^Rss:/{r[n]+=$2} END{for(k in r) print r[k], k}' "
                            "/proc/%1/smaps | sort -rn | head -%2")
                 .arg(player.processId())
                 .arg(top)});
        awk.waitForFinished();
        std::printf("%s", awk.readAllStandardOutput().constData());
    }
    quitPlayer(client, player);
    return 0;
}
