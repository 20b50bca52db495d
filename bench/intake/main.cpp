// A big folder and a big playlist opened as the command line opens them, into the real window
// (offscreen) with outputs that open nothing: the time until every entry is in, the peak memory
// and the longest the main thread went without turning its event loop.
//   bench_intake make DIR [FILES]        200,000 files (hard links to one fixture) in folders of 100,
//                                        and DIR/list.m3u of 1,000,000 lines (#EXTINF and path)
//                                        naming each of them 2.5 times
//   bench_intake folder|list DIR         one import through the import queue (what the player does)
//   bench_intake folder-sync|list-sync DIR
//                                        the same read and appended on the main thread: the peer
// Run each import in a process of its own: the peak is the process's. Pin to two cores
// (taskset -c 0,1) for the figures the goals speak of.
#include "app/main_window.h"
#include "engine/import_queue.h"
#include "engine/player_manager.h"
#include "model/file_intake.h"
#include "model/freed_memory.h"
#include "no_outputs.h"
#include "stall_watch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// What the process holds now, in MiB.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// CPU seconds of the calling thread, and of the whole process.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int make(const QString &root, int files)
{
    // A file takes some 65,000 links at most: one copy of the fixture per 50,000 files.
    QDir().mkpath(root + QStringLiteral("/.copies"));
    QByteArray fixture;
    QFile list(root + QStringLiteral("/list.m3u"));
    QDir().mkpath(root + QStringLiteral("/Música"));
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        const QString folder =
            root + QStringLiteral("/Música/Artista %1/Álbum %2").arg(i / 1000).arg((i / 100) % 10);
        if (i % 100 == 0)
            QDir().mkpath(folder);
        if (i % 50000 == 0) {
            const QString copy = root + QStringLiteral("/.copies/%1.mp3").arg(i / 50000);
            QFile::copy(QStringLiteral(ORVELLA_FIXTURES "/tagged.mp3"), copy);
            fixture = QFile::encodeName(copy);
        }
        const QString path =
            folder + QStringLiteral("/%1 Canción.mp3").arg(i % 100 + 1, 2, 10, QLatin1Char('0'));
        if (::link(fixture.constData(), QFile::encodeName(path).constData()) != 0 && !QFile::exists(path)) {
            std::perror("link");
            return 1;
        }
        paths.append(path);
    }
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    list.write("#EXTM3U\n");
    // 500,000 entries of two lines: each file two or three times, in an order of their own.
    for (int i = 0; i < 500000; ++i) {
        const QString &path = paths.at(int((qint64(i) * 7919) % files));
        list.write("#EXTINF:12,Artista - Canción " + QByteArray::number(i) + "\n" + path.toUtf8() + "\n");
    }
    std::printf("made %d files and %s\n", files, qPrintable(list.fileName()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program itself sets it (src/app/main.cpp): how the threads share the allocator is
    // much of what an import costs. MALLOC_ARENA_MAX, when set, says otherwise.
    if (qEnvironmentVariableIsEmpty("MALLOC_ARENA_MAX"))
        limitAllocatorArenas();
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_intake make|folder|list|folder-sync|list-sync DIR [FILES]\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString root = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    if (mode == QLatin1String("make"))
        return make(root, argc > 3 ? std::atoi(argv[3]) : 200000);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PlayerManager engine(std::make_unique<NoOutputs>(), std::make_unique<LocalFileAccess>());
    MainWindow window(engine);
    window.resize(900, 700);
    window.show();
    QApplication::processEvents();
    const double baseMiB = peakResidentMiB();

    const bool folder = mode.startsWith(QLatin1String("folder"));
    const QString target = folder ? root + QStringLiteral("/Música") : root + QStringLiteral("/list.m3u");
    const QUrl url = QUrl::fromLocalFile(target);

    QElapsedTimer clock;
    clock.start();
    const StallWatch stalls;
    if (mode.endsWith(QLatin1String("-sync"))) {
        // The peer: everything on the main thread, in one go, as a window that reads in place would.
        QTimer::singleShot(0, &app, [&] {
            FileIntake intake;
            intake.add(url, target);
            engine.addFilesInOrder(intake.takeFiles(), false);
            QTimer::singleShot(0, &app, &QApplication::quit);
        });
    } else {
        engine.imports().enqueue({{{url, target}}, false, [](const QStringList &, qsizetype) {
                                      QTimer::singleShot(0, qApp, &QApplication::quit);
                                  }});
    }
    QApplication::exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("%s: %lld entries in %.2f s, peak %.0f MiB (window alone %.0f MiB), longest main-thread "
                "stall %lld ms; CPU %.1f s, of it the main thread %.1f s\n",
                qPrintable(mode), qlonglong(engine.playlist().size()), seconds, peakResidentMiB(), baseMiB,
                qlonglong(stalls.longestMs()), cpuSeconds(RUSAGE_SELF), cpuSeconds(RUSAGE_THREAD));
    // What stays with a player that goes on playing after the import.
    std::printf("  resident after it: %.0f MiB\n", residentMiB());
    return 0;
}
