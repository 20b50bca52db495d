// A big folder and a big playlist opened as the command line opens them, into the real window
// (offscreen) with outputs that open nothing: the time until every entry is in, the peak memory
// and the longest the main thread went without turning its event loop.
//   bench_intake make DIR [FILES]        200,000 files (hard links to one fixture) in folders of 100,
//                                        and DIR/list.m3u of 1,000,000 lines (#EXTINF and path)
//                                        naming each of them 2.5 times
//   bench_intake folder|list DIR         one import through the import queue (what the player does)
//   bench_intake folder-sync|list-sync DIR
//                                        the same read and appended on the main thread: the peer
//   bench_intake read DIR [FILES]        what reading one file costs, on one thread: the tags alone
//                                        and the whole entry (tags and cover), per file
// Run each import in a process of its own: the peak is the process's. Pin to two cores
// (taskset -c 0,1) for the figures the goals speak of.
#include "app/main_window.h"
#include "engine/import_queue.h"
#include "engine/player_manager.h"
#include "model/cover_art_store.h"
#include "model/file_intake.h"
#include "model/freed_memory.h"
#include "model/metadata_reader.h"
#include "no_outputs.h"
#include "stall_watch.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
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

// Reads the first `files` files of the made folder, each once, on this thread.
int readCost(const QString &root, int files)
{
    QStringList paths;
    QDirIterator it(root + QStringLiteral("/Música"), {QStringLiteral("*.mp3")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && paths.size() < files)
        paths.append(it.next());
    if (paths.isEmpty())
        return 1;
    QElapsedTimer clock;
    qint64 sum = 0;
    clock.start();
    for (const QString &path : paths)
        sum += readFileMetadata(path).title.value_or(QString()).size();
    const double tagsUs = double(clock.nsecsElapsed()) / 1e3 / double(paths.size());
    // Kept, as the playlist keeps them: the store holds a picture only while a track shows it.
    CoverArtStore covers;
    QList<Track> tracks;
    tracks.reserve(paths.size());
    clock.restart();
    for (const QString &path : paths)
        tracks.append(Track::read(QUrl::fromLocalFile(path), covers));
    const double trackUs = double(clock.nsecsElapsed()) / 1e3 / double(paths.size());
    for (const Track &track : tracks)
        sum += track.title().size();
    std::printf("read: %lld files, tags %.1f us a file, whole entry %.1f us a file (%lld)\n",
                qlonglong(paths.size()), tagsUs, trackUs, qlonglong(sum));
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
        std::fprintf(stderr, "usage: bench_intake make|read|folder|list|folder-sync|list-sync DIR [FILES]\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString root = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    if (mode == QLatin1String("make"))
        return make(root, argc > 3 ? std::atoi(argv[3]) : 200000);
    if (mode == QLatin1String("read")) {
        QCoreApplication core(argc, argv);
        return readCost(root, argc > 3 ? std::atoi(argv[3]) : 20000);
    }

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
