// Soak: 500 short files played through end to end on a fakesink with sync off, track after track
// as the end-of-track rule moves on; resident memory and open descriptors after the first 50 tracks
// and after all 500. The output moves on to the next file when the pipeline's clock reaches its
// start, so each track lasts its length in real time even with a sink that does not wait: the
// files are a few milliseconds long (three of them, in three formats), so that the run measures
// the opening, playing and letting go of 500 tracks rather than 500 seconds of sound.
// usage: bench_soak [TRACKS [MILLISECONDS]] (the shortest of the three lengths, 4 by default)
#include "engine/gst_audio_output.h"
#include "engine/player_manager.h"
#include "tone_wav.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <numbers>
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
    const int milliseconds = argc > 2 ? std::atoi(argv[2]) : 4;
    QTemporaryDir dir;
    struct Tone
    {
        int rate, channels, milliseconds;
    };
    const Tone tones[] = {
        {44100, 2, milliseconds}, {48000, 1, milliseconds + 1}, {22050, 2, milliseconds + 2}};
    for (int i = 0; i < 3; ++i) {
        if (!writeToneWav(dir.filePath(QStringLiteral("tone%1.wav").arg(i)), tones[i].rate, tones[i].channels,
                          tones[i].milliseconds)) {
            std::fprintf(stderr, "bench_soak: cannot write the tones into %s\n", qPrintable(dir.path()));
            return 1;
        }
    }
    QList<QUrl> urls;
    for (int i = 0; i < tracks; ++i) {
        const QString link = dir.filePath(QStringLiteral("%1.wav").arg(i, 4, 10, QLatin1Char('0')));
        QFile::link(dir.filePath(QStringLiteral("tone%1.wav").arg(i % 3)), link);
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
    // A run that stops moving on says where: no track started for stallMs is a stall, not a slow
    // machine (each track lasts a few milliseconds).
    constexpr qint64 stallMs = 10000;
    int startedAtCheck = -1;
    QElapsedTimer sinceStart;
    sinceStart.start();
    bool stalled = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (started != startedAtCheck) {
            startedAtCheck = started;
            sinceStart.restart();
            return;
        }
        if (sinceStart.elapsed() < stallMs)
            return;
        stalled = true;
        std::printf("stalled: no track started for %lld s after %d started; the current one is %s at "
                    "%.3f s of %.3f s, %s\n",
                    static_cast<long long>(stallMs / 1000), started,
                    engine.currentTrack() ? qPrintable(engine.currentTrack()->url().fileName()) : "none",
                    engine.currentTime(), engine.duration(), engine.isPlaying() ? "playing" : "not playing");
        loop.quit();
    });
    watch.start(1000);
    loop.exec();
    if (stalled)
        return 1;
    std::printf("tracks played through: %d in %.1f s\n", started - 1, double(timer.elapsed()) / 1000);
    std::printf("after 50 tracks: %.1f MiB resident, %lld open descriptors\n", rss50,
                static_cast<long long>(fd50));
    std::printf("after %d tracks: %.1f MiB resident, %lld open descriptors\n", tracks, rssEnd,
                static_cast<long long>(fdEnd));
    return started == tracks + 1 ? 0 : 1;
}
