// Start-up: from the start of a process to the window's first frame, median of 5 runs each,
//  - with nothing to open, with one mp3, and with every file of LIBRARY_DIR on the command line;
//  - each on a first start (a fresh HOME and XDG_CACHE_HOME: GStreamer builds its plugin registry)
//    and on a second start (the same HOME again);
//  - with the time until the files are all in the playlist and the first one plays, and the
//    resident memory of the empty start, at its first frame and once it has settled;
//  - beside GStreamer's own registry build (gst_init alone on a fresh cache) and an empty Qt window.
// First of all, the empty start beside the empty Qt window, the two in turns, with their ratios
// (the processor time until the first frame among them, which a loaded machine barely changes).
// usage: bench_startup [LIBRARY_DIR] [FILE.mp3]   (needs a display: run it under xvfb-run)
// With ORVELLA_STARTUP_BEFORE naming another build's bench_startup_player (a copy of an earlier
// build, its modules beside it), that player takes its turns too, so before and after are measured
// beside the bare window in one run. ORVELLA_STARTUP_ONLY_BESIDE set: only that comparison.
// Each run is a fresh process: bench_startup_player builds the application as main() does (on a
// session bus and a sound server of the benchmark's own) and reports its first frame on standard
// output; bench_startup_bare is the empty window. Each maps only the libraries it links.
#include "private_pulse_server.h"
#include "private_session_bus.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
    double shownCpuMs = 0;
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
    Bench(QString self, QProcessEnvironment env) : m_self(std::move(self)), m_env(std::move(env))
    {
        m_before = qEnvironmentVariable("ORVELLA_STARTUP_BEFORE");
    }

    // One process with `home` as its HOME and XDG folders: `mode` is --child (the player),
    // --child-bare (the empty window) or --child-gst (GStreamer alone, this program).
    std::optional<Run> run(const QString &mode, const QStringList &files, const QString &home)
    {
        QString program = m_self;
        QStringList arguments{mode};
        if (mode == QLatin1String("--child") || mode == QLatin1String("--child-bare") ||
            mode == QLatin1String("--child-before")) {
            // The player's child lies beside the player's modules, as the player does.
            if (mode == QLatin1String("--child"))
                program = QStringLiteral(ORVELLA_STARTUP_PLAYER);
            else if (mode == QLatin1String("--child-before"))
                program = m_before;
            else
                program = QFileInfo(m_self).absolutePath() + QStringLiteral("/bench_startup_bare");
            arguments.clear();
        }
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
        process.start(program, arguments + files);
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
        result.shownCpuMs = fields.size() > 9 ? fields[9].toDouble() : 0;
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

    // The empty start and the empty window in turns, each on a HOME it started from once before
    // (second starts): the figures the player is held to, side by side, with their ratios.
    bool compareWithBareWindow(int rounds)
    {
        std::vector<double> exec[3], shown[3], cpu[3], rss[3], settled[3];
        QTemporaryDir homes[3];
        const QString modes[3] = {QStringLiteral("--child"), QStringLiteral("--child-bare"),
                                  QStringLiteral("--child-before")};
        const int contenders = m_before.isEmpty() ? 2 : 3;
        for (int k = 0; k < contenders; ++k) {
            if (!run(modes[k], {}, homes[k].path()))
                return false;
        }
        for (int i = 0; i < rounds; ++i) {
            for (int k : {1, 0, 2}) {
                if (k >= contenders)
                    continue;
                const std::optional<Run> r = run(modes[k], {}, homes[k].path());
                if (!r)
                    return false;
                exec[k].push_back(r->fromExecMs);
                shown[k].push_back(r->shownMs);
                cpu[k].push_back(r->shownCpuMs);
                rss[k].push_back(r->shownRss);
                settled[k].push_back(r->settledRss);
            }
        }
        std::printf(
            "empty start beside an empty Qt window (900 x 820), in turns, median of %d second starts\n",
            rounds);
        auto line = [contenders](const char *what, const std::vector<double> *v, const char *unit) {
            std::printf("  %-26s player %6.1f %s, bare window %6.1f %s, ratio %.2f", what, median(v[0]), unit,
                        median(v[1]), unit, median(v[0]) / median(v[1]));
            if (contenders > 2)
                std::printf("; before %6.1f %s, ratio %.2f", median(v[2]), unit, median(v[2]) / median(v[1]));
            std::printf("\n");
        };
        line("exec -> first frame", exec, "ms ");
        line("main() -> first frame", shown, "ms ");
        // What the start costs the processor, which a loaded machine barely changes (the times
        // above grow with every other program that runs meanwhile).
        line("CPU until first frame", cpu, "ms ");
        line("resident at first frame", rss, "MiB");
        line("resident settled (2 s)", settled, "MiB");
        std::fflush(stdout);
        return true;
    }

private:
    QString m_self;
    QString m_before;
    QProcessEnvironment m_env;
};

} // namespace

int main(int argc, char **argv)
{
    const auto start = Clock::now();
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
    Bench bench(QCoreApplication::applicationFilePath(), env);

    if (!bench.compareWithBareWindow(9))
        return 1;
    if (qEnvironmentVariableIsSet("ORVELLA_STARTUP_ONLY_BESIDE"))
        return 0;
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
