// The real window, engine and GStreamer output playing a file for 30 s: CPU of one core and how
// often each part of the window painted. Needs a display (run it under xvfb-run).
// usage: bench_window [FILE] [SECONDS] [TRACKS]
// With TRACKS, the playlist holds TRACKS links to a 4-second cut of FILE (its first third, for the
// 12 s default), imported as the open panel does, and plays on through them without repeat: a
// track change every 4 s after a large import. The bare playbin then plays that cut again and
// again, each time going on into it as the player does (about-to-finish).
// With BENCH_HIDDEN set the window is never shown: what playback alone costs, for comparison.
// Then, in a process of its own and on the same sound server, a bare GStreamer playbin plays the
// same file to the same sink for as long: what GStreamer alone costs, which the player's figure is
// to come close to. `bench_window --bare FILE SECONDS` runs that part alone.
#include "app/main_window.h"
#include "app/orvella_app.h"
#include "engine/gst_audio_output.h"
#include "engine/player_manager.h"
#include "id3_tag.h"
#include "model/freed_memory.h"
#include "private_pulse_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

namespace {

// CPU time of the calling thread alone.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// How often the calling thread has gone to sleep and been woken since it started (its voluntary
// context switches): the wake-ups of the main thread.
long threadWakeUps()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return -1;
}

// Counts paint events and layout requests (a relayout each) by the widget's object name (its
// class when it has none).
class PaintCounter : public QObject
{
public:
    QMap<QString, int> counts;
    QMap<QString, int> layouts;
    bool counting = false;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (counting && (event->type() == QEvent::Paint || event->type() == QEvent::LayoutRequest)) {
            const QString name = object->objectName().isEmpty()
                                     ? QString::fromLatin1(object->metaObject()->className())
                                     : object->objectName();
            ++(event->type() == QEvent::Paint ? counts : layouts)[name];
        }
        return false;
    }
};

void printByCount(const QMap<QString, int> &counts)
{
    QList<QPair<int, QString>> sorted;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    for (const auto &[count, name] : sorted)
        std::printf("  %6d  %s\n", count, qPrintable(name));
}

// A bare playbin on `file`, audio only with its own volume as the player's, to the desktop's
// sound server as the player's (pulsesink), and the same choice of MP3 decoder; started again at
// each end. Prints the CPU of the last `seconds`, after 2 s of start-up, as "bare-cpu: PERCENT".
// With `gapless`, each end goes on into the same file in the same stream instead.
int runBarePlaybin(const char *file, int seconds, bool gapless)
{
    gst_init(nullptr, nullptr);
    if (GstPluginFeature *mpg123 = gst_registry_lookup_feature(gst_registry_get(), "mpg123audiodec")) {
        gst_plugin_feature_set_rank(mpg123, GST_RANK_PRIMARY + 1);
        gst_object_unref(mpg123);
    }
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    GstElement *sink = gst_element_factory_make("pulsesink", nullptr);
    if (!playbin || !sink) {
        std::fprintf(stderr, "bare playbin: playbin or pulsesink is missing\n");
        return 1;
    }
    gchar *uri = gst_filename_to_uri(file, nullptr);
    g_object_set(playbin, "uri", uri, "audio-sink", sink, "flags", guint(0x2 | 0x10), nullptr);
    if (gapless) {
        g_signal_connect_data(
            playbin, "about-to-finish", G_CALLBACK(+[](GstElement *element, gpointer next) {
                g_object_set(element, "uri", static_cast<const gchar *>(next), nullptr);
            }),
            uri, [](gpointer data, GClosure *) { g_free(data); }, GConnectFlags(0));
    } else {
        g_free(uri);
    }
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(playbin);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto measureFrom = start + std::chrono::seconds(2);
    const auto end = measureFrom + std::chrono::seconds(seconds);
    double before = -1;
    QElapsedTimer wall;
    int status = 0;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (before < 0 && now >= measureFrom) {
            before = cpuSeconds();
            wall.start();
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::nanoseconds>((before < 0 ? measureFrom : end) - now);
        GstMessage *message = gst_bus_timed_pop_filtered(bus, GstClockTime(wait.count()),
                                                         GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (!message)
            continue;
        const bool failed = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        gst_message_unref(message);
        if (failed) {
            std::fprintf(stderr, "bare playbin: the file failed to play\n");
            status = 1;
            break;
        }
        gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
    }
    if (status == 0) {
        const double cpu = cpuSeconds() - before;
        const double elapsed = double(wall.elapsed()) / 1000;
        std::printf("bare-cpu: %.2f %% of one core (%.3f s over %.1f s)\n", 100 * cpu / elapsed, cpu,
                    elapsed);
    }
    gst_object_unref(bus);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return status;
}

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB, or -1.
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--bare") == 0)
        return runBarePlaybin(argv[2], std::atoi(argv[3]),
                              argc > 4 && std::strcmp(argv[4], "--gapless") == 0);
    // As the program itself sets it (src/app/main.cpp), unless MALLOC_ARENA_MAX says otherwise.
    if (qEnvironmentVariableIsEmpty("MALLOC_ARENA_MAX"))
        limitAllocatorArenas();

    PrivatePulseServer pulse;
    QString why;
    const bool havePulse = pulse.start(&why);
    if (havePulse)
        pulse.becomeDefaultForThisProcess();
    // The sink the player itself takes (empty: the sound server's pulsesink), else a fakesink.
    const QString sink = havePulse ? QString() : QStringLiteral("fakesink sync=true");

    OrvellaApp app(argc, argv, [sink] { return std::make_unique<GstAudioOutputFactory>(sink); });
    const QStringList args = QCoreApplication::arguments();
    const QString file = args.size() > 1 && !args.at(1).isEmpty()
                             ? QFileInfo(args.at(1)).absoluteFilePath()
                             : QStringLiteral(ORVELLA_FIXTURES "/long.mp3");
    const int seconds = args.size() > 2 ? args.at(2).toInt() : 30;
    const int tracks = args.size() > 3 ? args.at(3).toInt() : 0;
    QTemporaryDir listDir;
    QList<QUrl> list;
    QString played = file;
    if (tracks > 0) {
        const QByteArray frames = mpegFramesOf(file);
        played = listDir.filePath(QStringLiteral("cut.mp3"));
        QFile cut(played);
        if (!cut.open(QIODevice::WriteOnly) || cut.write(frames.left(frames.size() / 3)) < 0) {
            std::fprintf(stderr, "bench_window: cannot write %s\n", qPrintable(played));
            return 1;
        }
        cut.close();
        list.reserve(tracks);
        for (int i = 0; i < tracks; ++i) {
            const QString link = listDir.filePath(QStringLiteral("%1.mp3").arg(i, 6, 10, QLatin1Char('0')));
            QFile::link(played, link);
            list.append(QUrl::fromLocalFile(link));
        }
    }

    PaintCounter paints;
    qApp->installEventFilter(&paints);
    const bool hidden = qEnvironmentVariableIsSet("BENCH_HIDDEN");
    if (!hidden) {
        MainWindow &window = app.showWindow();
        window.resize(900, 820);
    }
    PlayerManager &engine = app.engine();
    if (tracks > 0) {
        engine.addFiles(list);
    } else {
        engine.addFiles({QUrl::fromLocalFile(file)});
        engine.setIsRepeating(true);
    }
    engine.play();
    idle(2000); // past the first frames and the start of playback

    paints.counting = true;
    const double before = cpuSeconds();
    const double mainBefore = threadCpuSeconds();
    const long wakeUpsBefore = threadWakeUps();
    QElapsedTimer wall;
    wall.start();
    idle(seconds * 1000);
    const double cpu = cpuSeconds() - before;
    const double mainCpu = threadCpuSeconds() - mainBefore;
    const long wakeUps = threadWakeUps() - wakeUpsBefore;
    const double elapsed = double(wall.elapsed()) / 1000;
    paints.counting = false;
    engine.pause();

    std::printf("window: %s\n", hidden ? "not shown" : "shown, 900 x 820");
    std::printf("sink: %s\n",
                havePulse ? "pulsesink (private PulseAudio server, null sink)" : qPrintable(sink));
    std::printf("file: %s\n", qPrintable(played));
    if (tracks > 0)
        std::printf("playlist: %d links to it, played on without repeat (a change every 4 s)\n", tracks);
    std::printf("cpu: %.2f %% of one core (%.3f s over %.1f s)\n", 100 * cpu / elapsed, cpu, elapsed);
    std::printf("main thread: %.3f %% of one core (the window, the engine, the position reads)\n",
                100 * mainCpu / elapsed);
    std::printf("progress ticks: %.0f\n", elapsed * 4);
    std::printf("resident: %.1f MiB at the end, %.1f MiB at most\n", statusMiB("VmRSS"), statusMiB("VmHWM"));
    std::printf("main thread wake-ups: %.1f a second (%ld over %.1f s)\n", double(wakeUps) / elapsed, wakeUps,
                elapsed);
    std::printf("paint events by part:\n");
    printByCount(paints.counts);
    std::printf("layout requests by part:%s\n", paints.layouts.isEmpty() ? " none" : "");
    printByCount(paints.layouts);

    if (!havePulse) {
        std::printf("bare playbin: not run (%s)\n", qPrintable(why));
        return 0;
    }
    // After the player's part, with its pipeline paused: the two never play at once.
    QProcess bare;
    bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList bareArguments{QStringLiteral("--bare"), played, QString::number(seconds)};
    if (tracks > 0)
        bareArguments.append(QStringLiteral("--gapless"));
    bare.start(QCoreApplication::applicationFilePath(), bareArguments);
    bare.waitForFinished((seconds + 30) * 1000);
    const QByteArray result = bare.readAllStandardOutput().trimmed();
    std::printf("bare playbin, same file and sink: %s\n",
                result.isEmpty() ? "failed" : result.mid(result.indexOf(' ') + 1).constData());
    return 0;
}
