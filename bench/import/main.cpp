// Times PlayerManager::addFiles over every file below a folder, with outputs that open nothing, and
// the track reader it calls on its own.
// usage: bench_import DIR
#include "engine/player_manager.h"
#include "model/freed_memory.h"
#include "model/metadata_reader.h"
#include "model/track_reader.h"
#include "no_outputs.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// User and system CPU seconds this process has used so far, all of its threads together.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// VmRSS now, in MiB.
double residentMiBNow()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.simplified().split(' ').value(1).toDouble() / 1024;
    }
    return 0;
}

// Resident and anonymous memory now, from /proc.
QString residentNow()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    QStringList parts;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:") || line.startsWith("RssAnon:"))
            parts.append(QString::fromLatin1(line.simplified()));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_import DIR\n");
        return 2;
    }
    QList<QUrl> urls;
    QDirIterator it(QString::fromLocal8Bit(argv[1]), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        urls.append(QUrl::fromLocalFile(it.next()));

    PlayerManager engine(std::make_unique<NoOutputs>(), std::make_unique<LocalFileAccess>());
    const double before = peakResidentMiB();
    const double residentBefore = residentMiBNow();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    // The failed load of the first entry prints a line.
    [[maybe_unused]] FILE *quiet = std::freopen("/dev/null", "w", stdout);
    engine.addFiles(urls);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double residentBeforeRelease = residentMiBNow();
    QCoreApplication::processEvents(); // what the engine does once the import is done
    const double cpu = cpuSeconds() - cpuBefore;
    const double residentAfter = residentMiBNow();

    qsizetype withArt = 0;
    QSet<const Artwork *> distinct;
    QList<const Track *> firstOfEachCover;
    qsizetype artBytes = 0;
    for (const Track &track : engine.playlist()) {
        withArt += track.artwork() ? 1 : 0;
        if (track.artwork() && !distinct.contains(track.artwork().get())) {
            distinct.insert(track.artwork().get());
            firstOfEachCover.append(&track);
            artBytes += track.artwork()->memoryBytes();
        }
    }
    const int decodedDuringImport = Artwork::decodeCount();
    std::fprintf(
        stderr,
        "files: %lld\ntracks: %lld (%lld with cover art, %d distinct covers identified, %d decoded)\n"
        "wall seconds: %.3f, CPU seconds (user+sys): %.3f\nfiles per second: %.0f\npeak resident "
        "MiB: %.1f (%.1f before adding)\n",
        static_cast<long long>(urls.size()), static_cast<long long>(engine.playlist().size()),
        static_cast<long long>(withArt), engine.coverArtStore().examinedCount(), decodedDuringImport, seconds,
        cpu, double(urls.size()) / seconds, peakResidentMiB(), before);
    std::fprintf(stderr, "cover art held after the import: %.1f MiB, %.1f KiB per distinct cover\n",
                 double(artBytes) / 1048576,
                 distinct.isEmpty() ? 0.0 : double(artBytes) / 1024 / double(distinct.size()));
    std::fprintf(stderr, "after the import: %s\n", qPrintable(residentNow()));
    const double tracks = double(qMax<qsizetype>(1, engine.playlist().size()));
    std::fprintf(stderr,
                 "resident MiB: %.1f before adding, %.1f once added, %.1f after the freed memory is "
                 "returned\nmemory per 1,000 tracks: %.2f MiB\n",
                 residentBefore, residentBeforeRelease, residentAfter,
                 (residentAfter - residentBefore) * 1000 / tracks);

    // Each distinct cover drawn once as the window draws it: its row thumbnail, then its tile
    // (a cover file is the tile's picture encoded), each read from its file and decoded.
    std::vector<double> thumbnailMs, imageMs, readMs;
    qsizetype drawn = 0;
    for (const Track *track : std::as_const(firstOfEachCover)) {
        QElapsedTimer clock;
        clock.start();
        const QImage thumbnail = track->coverThumbnail();
        thumbnailMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        const QImage image = track->coverImage();
        imageMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        drawn += !thumbnail.isNull() && !image.isNull() ? 1 : 0;
        clock.restart();
        const QByteArray bytes = readFirstPicture(track->url().toLocalFile());
        readMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    auto maximum = [](const std::vector<double> &values) {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    };
    std::fprintf(stderr,
                 "drawing each distinct cover once: %lld of %lld shown; row thumbnail median %.2f ms "
                 "(max %.2f), tile median %.2f ms (max %.2f); of each, reading the picture from its "
                 "file: median %.2f ms\n"
                 "resident after drawing them (decoded pictures kept: %d thumbnails, %d tiles at most): %.1f "
                 "MiB\n",
                 static_cast<long long>(drawn), static_cast<long long>(firstOfEachCover.size()),
                 median(thumbnailMs), maximum(thumbnailMs), median(imageMs), maximum(imageMs), median(readMs),
                 Artwork::cachedThumbnails, Artwork::cachedImages, residentMiBNow());
#ifdef __GLIBC__
    releaseFreedMemory();
    std::fprintf(stderr, "and once the memory they freed is returned: %.1f MiB (RssAnon %s)\n",
                 residentMiBNow(), qPrintable(residentNow()));
#endif

    // The reading alone, as the engine asks for it, into a cover store of its own: what the engine's
    // import adds around it is granting access, appending the rows and loading the first entry.
    // Last, so that the figures above stay those of a process that only imported; the files are in
    // the page cache by now either way.
    {
        CoverArtStore covers;
        const double readerCpuBefore = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        const TrackReader::Result read = TrackReader::read(urls, TrackReader::Order::ByFileName, {}, covers);
        const double readerSeconds = double(clock.nsecsElapsed()) / 1e9;
        const double readerCpu = cpuSeconds() - readerCpuBefore;
        bool same = read.tracks.size() == engine.playlist().size();
        for (qsizetype i = 0; same && i < read.tracks.size(); ++i) {
            const Track &a = read.tracks.at(i);
            const Track &b = engine.playlist().at(i);
            same = a.url() == b.url() && a.title() == b.title() && a.artist() == b.artist() &&
                   a.album() == b.album() && a.duration() == b.duration() && !a.artwork() == !b.artwork();
        }
        std::fprintf(stderr,
                     "track reader alone: wall seconds: %.3f, CPU seconds (user+sys): %.3f, files per "
                     "second: %.0f (the engine's import: %.3f wall, %.3f CPU); %lld tracks, %s the "
                     "engine's\n",
                     readerSeconds, readerCpu, double(urls.size()) / readerSeconds, seconds, cpu,
                     static_cast<long long>(read.tracks.size()), same ? "the same as" : "NOT the same as");
    }
    return 0;
}
