#include "model/track_reader.h"

#include "model/cover_art_store.h"
#include "model/freed_memory.h"
#include "model/natural_order.h"

#include <QDir>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

namespace {

// Fewer files are read on the calling thread: starting threads would cost more than it saves.
constexpr size_t minFilesForReaders = 4;

// What the duplicate check compares: standardizedUrl() as text, a local file by its path alone. A
// set of these holds a fraction of what a set of addresses would (a large import's peak).
QString duplicateKey(const QUrl &url)
{
    const QUrl standardized = TrackReader::standardizedUrl(url);
    return standardized.isLocalFile() ? standardized.toLocalFile() : standardized.toString();
}

} // namespace

TrackReader::Result TrackReader::read(const QList<QUrl> &urls, Order order, const QList<Track> &listed,
                                      CoverArtStore &covers, const NewFileHandler &onNewFile)
{
    QSet<QString> known;
    known.reserve(listed.size() + urls.size());
    for (const Track &track : listed)
        known.insert(track.location().isStandardPath() ? track.localPath() : duplicateKey(track.url()));

    // Sorting, the duplicate check and the handler run in order on this thread; only the reading of
    // the files is spread over the cores, and the tracks are handed back in the same order after.
    struct Job
    {
        // The track is made with this very location, so the handler's copy and the track's share
        // one text.
        TrackLocation location;
        std::optional<Track> track;
    };
    std::vector<Job> jobs;
    const QList<QUrl> ordered = order == Order::ByFileName ? NaturalOrder::sortedByFileName(urls) : urls;
    for (const QUrl &url : ordered) {
        TrackLocation location(url);
        QString key = location.isStandardPath() ? location.localPath() : duplicateKey(url);
        if (known.contains(key))
            continue;
        known.insert(std::move(key));
        if (onNewFile)
            onNewFile(location);
        jobs.push_back({std::move(location), std::nullopt});
    }

    Result result;
    auto readOne = [&covers](Job &job) { job.track = Track::read(std::move(job.location), covers); };
    if (jobs.size() < minFilesForReaders) {
        std::for_each(jobs.begin(), jobs.end(), readOne);
    } else {
        // A pool of our own: Qt's image scaling splits large pictures over the global pool and
        // waits for the parts, which must find threads there that are not ours (ours may be
        // waiting for the same cover's decode).
        // Each reader holds a file, its decoded cover and an allocator arena of its own: past a
        // few of them the import gets little faster and its peak memory keeps growing.
        QThreadPool readers;
        const int threads = fileReaderCount();
        readers.setMaxThreadCount(threads);
        // Each reader takes the next file not taken yet until none is left.
        std::atomic<size_t> next{0};
        for (int i = 0; i < threads; ++i) {
            readers.start([&] {
                for (size_t job = next++; job < jobs.size(); job = next++)
                    readOne(jobs[job]);
            });
        }
        readers.waitForDone();
        result.readOnThreads = true;
    }

    // The tracks of an album repeat its artist and album names: one copy of each is enough.
    QSet<QString> names;
    auto shared = [&names](const QString &name) { return *names.insert(name); };
    result.tracks.reserve(qsizetype(jobs.size()));
    for (Job &job : jobs) {
        job.track->setArtist(shared(job.track->artist()));
        job.track->setAlbum(shared(job.track->album()));
        result.tracks.append(std::move(*job.track));
    }
    return result;
}

QUrl TrackReader::standardizedUrl(const QUrl &url)
{
    if (!url.isLocalFile())
        return url.adjusted(QUrl::NormalizePathSegments);
    const QString path = url.toLocalFile();
    return QUrl::fromLocalFile(
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path)));
}
