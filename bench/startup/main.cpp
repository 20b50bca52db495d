// Start-up: from the start of a process to the window's first frame, median of 5 runs each,
//  - with nothing to open, with one mp3, and with every file of LIBRARY_DIR on the command line;
//  - each on a first start (a fresh HOME and XDG_CACHE_HOME: GStreamer builds its plugin registry)
//    and on a second start (the same HOME again);
//  - with the time until the files are all in the playlist and the first one plays, and the
//    resident memory of the empty start, at its first frame and once it has settled;
//  - beside GStreamer's own registry build (gst_init alone on a fresh cache) and an empty Qt window.
// usage: bench_startup [LIBRARY_DIR] [FILE.mp3]   (needs a display: run it under xvfb-run)
// Each run is a fresh process of this program started with --child, which builds the application
// as main() does (on a session bus and a sound server of the benchmark's own) and reports its
// first frame on standard output.
#include "gst_audio_output.h"
#include "main_window.h"
#include "orvella_app.h"
#include "player_manager.h"
#include "private_pulse_server.h"
#include "private_session_bus.h"

#include <gst/gst.h>

#include <QDBusConnection>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <malloc.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long the empty start is left alone before its settled memory is read.
constexpr int settleMs = 2000;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "VmRSS:")
            return parts[1].toDouble() / 1024;
    }
    return 0;
}

// Calls `done` once, on the turn after the first paint of the window's content (or of `name`),
// once that frame has been handed to the window system.
class FirstPaint : public QObject
{
public:
    FirstPaint(QString name, std::function<void()> done) : m_name(std::move(name)), m_done(std::move(done)) {}

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->objectName() == m_name && m_done)
            QTimer::singleShot(0, qApp, std::exchange(m_done, {}));
        return false;
    }

private:
    QString m_name;
    std::function<void()> m_done;
};

// The player as main() builds it, with the files of the command line. Prints "shown MS" at the
// first frame, then "ready MS rss-shown MIB rss-settled MIB": the moment the playlist holds every
// file and the first plays (-1 without files), and the resident memory at the first frame and at
// that moment or, without files, once it has settled.
int child(int argc, char **argv, Clock::time_point start)
{
    mallopt(M_ARENA_MAX, 2);
    if (argc > 2)
        GstAudioOutputFactory::startInBackground();
    QList<QByteArray> arguments;
    for (int i = 2; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    OrvellaApp app(argc, argv, [] { return std::make_unique<GstAudioOutputFactory>(); });
    double shownMs = -1, shownRss = 0, readyMs = -1;
    auto finish = [&] {
        std::printf("ready %.1f rss-shown %.1f rss-settled %.1f\n", readyMs, shownRss, residentMiB());
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (readyMs < 0 && !arguments.isEmpty() && app.engine().playlist().size() == arguments.size() &&
            app.engine().isPlaying())
            readyMs = msSince(start);
        if (arguments.isEmpty() ? msSince(start) > shownMs + settleMs : readyMs >= 0) {
            poll.stop();
            finish();
        }
    });
    FirstPaint probe(QStringLiteral("contentView"), [&] {
        shownMs = msSince(start);
        shownRss = residentMiB();
        std::printf("shown %.1f\n", shownMs);
        std::fflush(stdout);
        poll.start();
    });
    qApp->installEventFilter(&probe);
    if (!app.start(arguments, QDBusConnection::sessionBus())) {
        std::fprintf(stderr, "another player took the files\n");
        return 1;
    }
    return QApplication::exec();
}

// An empty Qt window of the player's size, for comparison.
int bareChild(int argc, char **argv, Clock::time_point start)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setObjectName(QStringLiteral("bare"));
    window.resize(900, 820);
    double shownMs = -1;
    FirstPaint probe(QStringLiteral("bare"), [&] {
        shownMs = msSince(start);
        const double shownRss = residentMiB();
        std::printf("shown %.1f\n", shownMs);
        std::fflush(stdout);
        QTimer::singleShot(settleMs, qApp, [=] {
            std::printf("ready -1 rss-shown %.1f rss-settled %.1f\n", shownRss, residentMiB());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    app.installEventFilter(&probe);
    window.show();
    return QApplication::exec();
}

// GStreamer alone: its start, registry included.
int gstChild(Clock::time_point start)
{
    gst_init(nullptr, nullptr);
    std::printf("shown %.1f\nready -1 rss-shown 0 rss-settled 0\n", msSince(start));
    return 0;
}

struct Run
{
    double fromExecMs = 0;
    double shownMs = 0;
    double readyMs = -1;
    double shownRss = 0;
    double settledRss = 0;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class Bench
{
public:
    Bench(QString self, QProcessEnvironment env) : m_self(std::move(self)), m_env(std::move(env)) {}

    // One process with `home` as its HOME and XDG folders.
    std::optional<Run> run(const QString &mode, const QStringList &files, const QString &home)
    {
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        process.start(m_self, QStringList{mode} + files);
        // Waits for the line of the first frame (the player may write console lines before it).
        QByteArray output;
        while (!output.startsWith("shown ") && !output.contains("\nshown ")) {
            if (!process.waitForReadyRead(60000)) {
                std::fprintf(stderr, "bench_startup: %s did not show its window\n", qPrintable(mode));
                process.kill();
                process.waitForFinished();
                return std::nullopt;
            }
            output += process.readAllStandardOutput();
        }
        const double wall = double(timer.nsecsElapsed()) / 1e6;
        if (!process.waitForFinished(120000)) {
            std::fprintf(stderr, "bench_startup: %s did not finish\n", qPrintable(mode));
            process.kill();
            process.waitForFinished();
            return std::nullopt;
        }
        output += process.readAllStandardOutput();
        const QList<QByteArray> fields = output.mid(output.indexOf("shown ")).simplified().split(' ');
        if (fields.size() < 8) {
            std::fprintf(stderr, "bench_startup: %s said %s\n", qPrintable(mode), output.constData());
            return std::nullopt;
        }
        Run result;
        result.shownMs = fields[1].toDouble();
        result.readyMs = fields[3].toDouble();
        result.shownRss = fields[5].toDouble();
        result.settledRss = fields[7].toDouble();
        result.fromExecMs = wall;
        return result;
    }

    void print(const char *what, const std::vector<Run> &runs, bool memory, const char *figure)
    {
        std::vector<double> exec, shown, ready, shownRss, settledRss;
        for (const Run &r : runs) {
            exec.push_back(r.fromExecMs);
            shown.push_back(r.shownMs);
            if (r.readyMs >= 0)
                ready.push_back(r.readyMs);
            shownRss.push_back(r.shownRss);
            settledRss.push_back(r.settledRss);
        }
        std::printf("  %-26s %s %6.1f ms from main() (%6.1f from exec)", what, figure, median(shown),
                    median(exec));
        if (!ready.empty())
            std::printf("; all in and playing %7.1f ms", median(ready));
        if (memory)
            std::printf("; resident %.1f MiB at first frame, %.1f settled", median(shownRss),
                        median(settledRss));
        std::printf("\n");
        std::fflush(stdout);
    }

    // Five first starts, each followed by a second start on the same HOME.
    bool measure(const char *label, const QString &mode, const QStringList &files, bool memory,
                 const char *figure = "first frame")
    {
        std::vector<Run> first, second;
        for (int i = 0; i < 5; ++i) {
            QTemporaryDir home;
            const std::optional<Run> fresh = run(mode, files, home.path());
            const std::optional<Run> again = run(mode, files, home.path());
            if (!fresh || !again)
                return false;
            first.push_back(*fresh);
            second.push_back(*again);
        }
        std::printf("%s\n", label);
        print("first start (fresh HOME)", first, memory, figure);
        print("second start", second, memory, figure);
        return true;
    }

private:
    QString m_self;
    QProcessEnvironment m_env;
};

} // namespace

int main(int argc, char **argv)
{
    const auto start = Clock::now();
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv, start);
    if (argc > 1 && std::strcmp(argv[1], "--child-bare") == 0)
        return bareChild(argc, argv, start);
    if (argc > 1 && std::strcmp(argv[1], "--child-gst") == 0)
        return gstChild(start);

    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString library = args.value(1);
    const QString song = args.size() > 2 ? QFileInfo(args.at(2)).absoluteFilePath()
                                         : QStringLiteral(ORVELLA_FIXTURES "/long.mp3");

    PrivatePulseServer pulse;
    PrivateSessionBus bus;
    QString why;
    if (!pulse.start(&why) || !bus.start(&why)) {
        std::fprintf(stderr, "bench_startup: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("PULSE_SERVER"), pulse.address());
    env.insert(QStringLiteral("PULSE_SINK"), QLatin1String(PrivatePulseServer::sinkName));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    Bench bench(QString::fromLocal8Bit(argv[0]), env);

    std::printf("median of 5 runs each\n");
    if (!bench.measure("GStreamer alone (gst_init)", QStringLiteral("--child-gst"), {}, false, "started") ||
        !bench.measure("an empty Qt window", QStringLiteral("--child-bare"), {}, true) ||
        !bench.measure("nothing to open", QStringLiteral("--child"), {}, true) ||
        !bench.measure(qPrintable(QStringLiteral("one mp3 (%1)").arg(QFileInfo(song).fileName())),
                       QStringLiteral("--child"), {song}, false))
        return 1;
    if (library.isEmpty()) {
        std::printf("no library folder given: the start with a library not measured\n");
        return 0;
    }
    QStringList files;
    QDirIterator it(library, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    if (!bench.measure(qPrintable(QStringLiteral("%1 files of %2").arg(files.size()).arg(library)),
                       QStringLiteral("--child"), files, false))
        return 1;
    return 0;
}
