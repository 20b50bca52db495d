// The player as main() builds it, with the files of its command line, for bench_startup: prints
// "shown MS" at the first frame, then "ready MS rss-shown MIB rss-settled MIB cpu-shown MS": the
// moment the playlist holds every file and the first plays (-1 without files), the resident memory
// at the first frame and at that moment or, without files, once it has settled, and the processor
// time used until the first frame. A program of its own, so
// that it loads only what the player loads.
#include "app/font_warmup.h"
#include "app/module_output.h"
#include "app/orvella_app.h"
#include "app/tag_module.h"
#include "engine/player_manager.h"
#include "first_paint.h"
#include "model/freed_memory.h"

#include <QApplication>
#include <QDBusConnection>

#include <cstdio>

using namespace StartupProbe;

int main(int argc, char **argv)
{
    const auto start = Clock::now();
    // As the program sets it (src/app/main.cpp), unless MALLOC_ARENA_MAX says otherwise.
    if (qEnvironmentVariableIsEmpty("MALLOC_ARENA_MAX"))
        limitAllocatorArenas();
    const FontWarmup fonts;
    if (argc > 1) {
        ModuleOutputFactory::startInBackground();
        TagModule::load();
    }
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    OrvellaApp app(argc, argv, [] { return std::make_unique<ModuleOutputFactory>(); });
    double shownMs = -1, shownRss = 0, readyMs = -1, shownCpu = 0;
    auto finish = [&] {
        std::printf("ready %.1f rss-shown %.1f rss-settled %.1f cpu-shown %.1f\n", readyMs, shownRss,
                    residentMiB(), shownCpu);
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
        shownCpu = cpuMs();
        shownRss = residentMiB();
        std::printf("shown %.1f\n", shownMs);
        std::fflush(stdout);
        poll.start();
    });
    qApp->installEventFilter(&probe);
    if (!app.start(arguments, OrvellaApp::connectSessionBus())) {
        std::fprintf(stderr, "another player took the files\n");
        return 1;
    }
    return QApplication::exec();
}
