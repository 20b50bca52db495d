#include "engine/import_queue.h"

#include "engine/player_manager.h"
#include "model/file_intake.h"
#include "model/freed_memory.h"
#include "model/track_reader.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThreadPool>

#include <future>
#include <utility>

namespace {

// Files read together: enough to spread over the cores, few enough that a batch is never late.
constexpr qsizetype filesPerRead = 512;
// Chunks read between two hand-backs of freed memory.
constexpr int readsPerTrim = 4;

// Reads one request on the queue's thread and posts its batches to `queue`, which outlives it.
void readRequest(ImportQueue *queue, const QList<ImportQueue::Item> &items,
                 const QHash<ImportQueue::Key, qsizetype> &listed, CoverArtStore &covers,
                 const std::atomic<bool> &cancelled)
{
    using Batch = ImportQueue::Batch;
    Batch pending;
    pending.first = true;
    bool firstSent = false;
    bool haveFirst = false;
    QElapsedTimer sincePost;
    sincePost.start();
    QSet<ImportQueue::Key> seen;
    QList<QUrl> chunk;
    std::vector<ImportQueue::Key> chunkKeys;
    // Tracks of an album repeat its artist and album names: one copy of each is enough.
    QSet<QString> names;
    int readsSinceTrim = 0;

    auto post = [&](bool last) {
        pending.last = last;
        QMetaObject::invokeMethod(
            queue, [queue, batch = std::move(pending)]() mutable { queue->receive(std::move(batch)); },
            Qt::QueuedConnection);
        pending = Batch();
        firstSent = true;
        sincePost.restart();
    };
    // The chunk being read while the next one is gathered: the cores read while the folder is
    // walked or the list read on.
    std::future<TrackReader::Result> reading;
    std::vector<ImportQueue::Key> readingKeys;
    auto takeRead = [&] {
        if (!reading.valid())
            return;
        TrackReader::Result read = reading.get();
        for (qsizetype i = 0; i < read.tracks.size() && i < qsizetype(readingKeys.size()); ++i) {
            Track &track = read.tracks[i];
            track.setArtist(*names.insert(track.artist()));
            track.setAlbum(*names.insert(track.album()));
            pending.tracks.push_back({readingKeys[size_t(i)], std::move(track)});
        }
        readingKeys.clear();
        // What the readers freed (whole files, decoded pictures) stays with their allocator arenas
        // until handed back: now and then, so a long import's peak is the playlist's, not theirs.
        if (read.readOnThreads && ++readsSinceTrim >= readsPerTrim) {
            readsSinceTrim = 0;
            releaseFreedMemory();
        }
        if (!firstSent || sincePost.elapsed() >= ImportQueue::batchIntervalMs)
            post(false);
    };
    auto readChunk = [&] {
        if (cancelled.load(std::memory_order_relaxed))
            return;
        takeRead();
        if (chunk.isEmpty())
            return;
        readingKeys = std::move(chunkKeys);
        chunkKeys.clear();
        reading = std::async(std::launch::async, [files = std::exchange(chunk, {}), &covers] {
            return TrackReader::read(files, TrackReader::Order::AsGiven, {}, covers);
        });
        // The first file is in before anything else is read.
        if (!firstSent)
            takeRead();
    };

    FileIntake intake(
        [&](const QUrl &file) {
            if (cancelled.load(std::memory_order_relaxed))
                return;
            const bool isFirst = !haveFirst;
            if (isFirst) {
                haveFirst = true;
                pending.firstFile = file;
            }
            const ImportQueue::Key key = ImportQueue::keyOf(file);
            if (listed.contains(key) || seen.contains(key)) {
                // The first file plays even when it was listed already: said at once.
                if (isFirst)
                    post(false);
                return;
            }
            seen.insert(key);
            chunk.append(file);
            chunkKeys.push_back(key);
            // The first file alone, so that it is in (and plays) as soon as it can be.
            if (!firstSent || chunk.size() >= filesPerRead)
                readChunk();
        },
        &cancelled);
    for (const ImportQueue::Item &item : items)
        intake.add(item.url, item.shown);
    intake.takeFiles();
    readChunk();
    takeRead();
    if (cancelled.load(std::memory_order_relaxed))
        return;
    pending.problems = intake.problems();
    post(true);
}

} // namespace

size_t qHash(const ImportQueue::Key &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.a, key.b);
}

ImportQueue::Key ImportQueue::keyOf(const QUrl &url)
{
    const QString path = TrackReader::standardizedUrl(url).toString(QUrl::FullyEncoded);
    return {quint64(qHash(QStringView(path), size_t(0x9e3779b97f4a7c15ULL))),
            quint64(qHash(QStringView(path), size_t(0x6a09e667f3bcc909ULL)))};
}

ImportQueue::ImportQueue(PlayerManager &engine)
    : m_engine(engine), m_cancelled(std::make_shared<std::atomic<bool>>(false)),
      m_thread(std::make_unique<QThreadPool>())
{
    m_thread->setMaxThreadCount(1);
    connect(&engine, &PlayerManager::playlistRowsAboutToBeInserted, this,
            [this](qsizetype first, qsizetype last) {
                m_inserting = {first, last};
            });
    connect(&engine, &PlayerManager::playlistRowsInserted, this, [this] {
        const auto [first, last] = std::exchange(m_inserting, {0, -1});
        if (!m_appending)
            noteInserted(first, last);
    });
    connect(&engine, &PlayerManager::playlistRowsAboutToBeRemoved, this, &ImportQueue::noteRemoved);
    connect(&engine, &PlayerManager::playlistReset, this, &ImportQueue::rebuildIndex);
    rebuildIndex();
}

ImportQueue::~ImportQueue()
{
    // Quitting does not wait for an import: the reading stops at the next file.
    m_cancelled->store(true);
    m_thread->waitForDone();
}

void ImportQueue::enqueue(Request request)
{
    if (request.playFirst)
        ++m_waitingToPlay;
    m_waiting.push_back(std::move(request));
    if (!m_running)
        startNext();
}

void ImportQueue::afterImports(const QObject *context, std::function<void()> action)
{
    if (isIdle()) {
        action();
        return;
    }
    m_waiting.push_back(Action{context, std::move(action)});
}

void ImportQueue::startNext()
{
    while (!m_running && !m_waiting.empty()) {
        Entry entry = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (Action *action = std::get_if<Action>(&entry)) {
            if (action->context)
                action->run();
            continue;
        }
        m_current = std::move(std::get<Request>(entry));
        if (m_current.playFirst)
            --m_waitingToPlay;
        m_running = true;
        m_settled = false;
        m_added = 0;
        m_thread->start(
            [this, items = m_current.items, listed = m_listed, cancelled = m_cancelled,
             &covers = m_engine.coverArtStore()] { readRequest(this, items, listed, covers, *cancelled); });
    }
    if (isIdle())
        Q_EMIT idle();
}

void ImportQueue::receive(Batch batch)
{
    if (!m_running)
        return;
    QList<Track> fresh;
    fresh.reserve(qsizetype(batch.tracks.size()));
    for (Keyed &keyed : batch.tracks) {
        // Listed meanwhile by another way (the engine's own addFiles).
        qsizetype &count = m_listed[keyed.key];
        if (count++ > 0) {
            --count;
            continue;
        }
        fresh.append(std::move(keyed.track));
    }
    m_added += fresh.size();
    m_appending = true;
    m_engine.appendTracks(std::move(fresh));
    m_appending = false;

    if (batch.first && !m_settled) {
        m_settled = true;
        // A file a later request plays would take this one's place at once: this one is only listed.
        const bool play = m_current.playFirst && m_waitingToPlay == 0;
        m_engine.settleAfterAdding(play ? batch.firstFile : std::nullopt);
    }
    if (!batch.last)
        return;
    if (!m_settled)
        m_engine.settleAfterAdding(std::nullopt);
    m_running = false;
    const Request done = std::exchange(m_current, Request());
    if (done.done)
        done.done(batch.problems, m_added);
    startNext();
}

void ImportQueue::noteInserted(qsizetype first, qsizetype last)
{
    const QList<Track> &playlist = m_engine.playlist();
    for (qsizetype i = first; i <= last && i < playlist.size(); ++i)
        ++m_listed[keyOf(playlist.at(i).url())];
}

void ImportQueue::noteRemoved(qsizetype first, qsizetype last)
{
    const QList<Track> &playlist = m_engine.playlist();
    for (qsizetype i = first; i <= last && i < playlist.size(); ++i) {
        const auto found = m_listed.find(keyOf(playlist.at(i).url()));
        if (found != m_listed.end() && --*found <= 0)
            m_listed.erase(found);
    }
}

void ImportQueue::rebuildIndex()
{
    m_listed.clear();
    const QList<Track> &playlist = m_engine.playlist();
    m_listed.reserve(playlist.size());
    for (const Track &track : playlist)
        ++m_listed[keyOf(track.url())];
}
