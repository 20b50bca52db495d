// An empty Qt window of the player's size, for bench_startup to compare the player with: a program
// of its own that links Qt Widgets and nothing else. Prints what the player's child prints.
#include "first_paint.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

using namespace StartupProbe;

int main(int argc, char **argv)
{
    const auto start = Clock::now();
    QApplication app(argc, argv);
    QWidget window;
    window.setObjectName(QStringLiteral("bare"));
    window.resize(900, 820);
    FirstPaint probe(QStringLiteral("bare"), [&] {
        const double shownMs = msSince(start);
        const double shownCpu = cpuMs();
        const double shownRss = residentMiB();
        std::printf("shown %.1f\n", shownMs);
        std::fflush(stdout);
        QTimer::singleShot(settleMs, qApp, [=] {
            std::printf("ready -1 rss-shown %.1f rss-settled %.1f cpu-shown %.1f\n", shownRss, residentMiB(),
                        shownCpu);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    app.installEventFilter(&probe);
    window.show();
    return QApplication::exec();
}
