// Soak: 500 one-second files played through end to end on a fakesink with sync off, track after
// track as the end-of-track rule moves on; resident memory and open descriptors after the first 50
// tracks and after all 500.
// usage: bench_soak [TRACKS]
#include "engine/gst_audio_output.h"
#include "engine/player_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    return statm.readAll().split(' ').value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
        .size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 500;
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (int i = 0; i < tracks; ++i) {
        const QString link = dir.filePath(QStringLiteral("%1.wav").arg(i, 4, 10, QLatin1Char('0')));
        QFile::link(QStringLiteral(ORVELLA_FIXTURES "/seq%1.wav").arg(i % 3 + 1), link);
        urls.append(QUrl::fromLocalFile(link));
    }
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(QStringLiteral("fakesink sync=false")),
                         std::make_unique<LocalFileAccess>());
    engine.addFiles(urls);

    int started = 0;
    QUuid last;
    double rss50 = 0, rssEnd = 0;
    qsizetype fd50 = 0, fdEnd = 0;
    QEventLoop loop;
    QObject::connect(&engine, &PlayerManager::objectWillChange, &loop, [&] {
        // Read once the store has landed.
        QTimer::singleShot(0, &loop, [&] {
            const QUuid id = engine.currentTrack() ? engine.currentTrack()->id() : QUuid();
            if (id == last || !engine.isPlaying())
                return;
            last = id;
            ++started;
            if (started == 51) {
                rss50 = residentMiB();
                fd50 = openDescriptors();
            }
            if (started == tracks + 1) { // the first track again: all of them have played
                engine.pause();
                rssEnd = residentMiB();
                fdEnd = openDescriptors();
                loop.quit();
            }
        });
    });
    QElapsedTimer timer;
    timer.start();
    engine.play();
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("tracks played through: %d in %.1f s\n", started - 1, double(timer.elapsed()) / 1000);
    std::printf("after 50 tracks: %.1f MiB resident, %lld open descriptors\n", rss50,
                static_cast<long long>(fd50));
    std::printf("after %d tracks: %.1f MiB resident, %lld open descriptors\n", tracks, rssEnd,
                static_cast<long long>(fdEnd));
    return started == tracks + 1 ? 0 : 1;
}
