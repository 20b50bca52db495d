#include "engine/import_queue.h"

#include "engine/player_manager.h"
#include "model/file_intake.h"
#include "model/freed_memory.h"
#include "model/track_reader.h"

#include <QDir>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Files found but not yet in the playlist, at most: what bounds a long import's memory beyond the
// playlist itself, whatever pace the main thread keeps.
constexpr qint64 maxAhead = 8192;
// Read files waiting that make the readers wake the main thread before its next turn.
constexpr size_t wakeAtReady = maxAhead / 2;
// Files read between two hand-backs of the memory the readers freed.
constexpr qint64 filesPerTrim = 2048;
// Entries appended in one turn of the main thread's event loop at most: with readers quicker than
// the main thread, what waits would otherwise be appended in one go of seconds' worth of turns.
constexpr size_t maxAppendedPerTurn = 2048;

} // namespace

struct ImportQueue::Reading
{
    struct Job
    {
        qint64 serial = 0;
        // Absolute, in its one spelling: made into an address on the reader's thread.
        QString path;
        Key key;
    };

    explicit Reading(const std::atomic<bool> &stop) : cancelled(stop) {}

    const std::atomic<bool> &cancelled;
    std::mutex mutex;
    // Readers wait on it for work, the walk for room.
    std::condition_variable changed;
    // Guarded by `mutex`:
    std::deque<Job> jobs;
    // Read files from serial `inOrder` on, waiting for those before them.
    std::deque<std::optional<Keyed>> finished;
    qint64 submitted = 0;
    qint64 inOrder = 0; // files moved to `ready`
    qint64 taken = 0;   // files the main thread took
    std::vector<Keyed> ready;
    bool walked = false; // no more jobs will come
    bool done = false;   // walked, and every file read is in `ready`
    std::optional<QUrl> firstFile;
    bool firstListed = false;
    QStringList problems;
    bool wakePosted = false;
    // Posts a collect to the main thread.
    std::function<void()> wake;

    bool stopping() const { return cancelled.load(std::memory_order_relaxed); }
};

namespace {

using Reading = ImportQueue::Reading;

// The calling thread yields to the program's other threads when the cores are all busy: an import
// reads as fast as the cores allow, and the window still answers at once. (Linux gives each thread
// a priority of its own; a thread pool's thread keeps it, and this pool only imports.)
void yieldToWindow()
{
    constexpr int lowerBy = 5;
    const auto thread = id_t(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && now < lowerBy)
        ::setpriority(PRIO_PROCESS, thread, lowerBy);
}

// Asks the main thread to collect now, unless it was asked already. Called with the lock held.
void wakeLocked(Reading &reading)
{
    if (reading.wakePosted)
        return;
    reading.wakePosted = true;
    reading.wake();
}

// One reader: takes the next file to read until the walk is over and none is left.
void readFiles(Reading &reading, CoverArtStore &covers)
{
    yieldToWindow();
    std::unique_lock lock(reading.mutex);
    for (;;) {
        reading.changed.wait(lock,
                             [&] { return reading.stopping() || !reading.jobs.empty() || reading.walked; });
        if (reading.stopping() || reading.jobs.empty())
            return;
        Reading::Job job = std::move(reading.jobs.front());
        reading.jobs.pop_front();
        lock.unlock();
        Track track = Track::read(QUrl::fromLocalFile(job.path), covers);
        lock.lock();
        const size_t slot = size_t(job.serial - reading.inOrder);
        if (reading.finished.size() <= slot)
            reading.finished.resize(slot + 1);
        reading.finished[slot] = ImportQueue::Keyed{job.key, std::move(track)};
        // What follows on in order from the files read before goes to the main thread.
        bool moved = false;
        while (!reading.finished.empty() && reading.finished.front()) {
            reading.ready.push_back(std::move(*reading.finished.front()));
            reading.finished.pop_front();
            ++reading.inOrder;
            moved = true;
        }
        // The first file is in as soon as it is read; a long run waiting is not kept waiting.
        if (moved && (reading.inOrder == 1 || reading.ready.size() >= wakeAtReady))
            wakeLocked(reading);
    }
}

// Walks and reads one request on the queue's thread, its files read by a few readers at once; the
// main thread collects them in order.
void readRequest(const QList<ImportQueue::Item> &items, const QHash<ImportQueue::Key, qsizetype> &listed,
                 CoverArtStore &covers, Reading &reading)
{
    yieldToWindow();
    // Started as the work calls for them: a request of one file starts one.
    const size_t readerCount = size_t(fileReaderCount());
    std::vector<std::thread> readers;
    readers.reserve(readerCount);

    QSet<ImportQueue::Key> seen;
    bool haveFirst = false;
    qint64 sinceTrim = 0;
    qint64 queued = 0;
    FileIntake intake(
        [&](const QString &path) {
            if (reading.stopping())
                return;
            const ImportQueue::Key key = ImportQueue::keyOfPath(path);
            const bool isFirst = !haveFirst;
            haveFirst = true;
            const bool known = listed.contains(key) || seen.contains(key);
            if (!known)
                seen.insert(key);
            std::unique_lock lock(reading.mutex);
            if (isFirst) {
                reading.firstFile = QUrl::fromLocalFile(path);
                // The first file plays even when it was listed already: said at once.
                if (known) {
                    reading.firstListed = true;
                    wakeLocked(reading);
                }
            }
            if (known)
                return;
            // Room for it first: the main thread takes what is read at its own pace.
            reading.changed.wait(
                lock, [&] { return reading.stopping() || reading.submitted - reading.taken < maxAhead; });
            if (reading.stopping())
                return;
            reading.jobs.push_back({reading.submitted++, path, key});
            const bool anotherReader = readers.size() < readerCount && reading.jobs.size() > 1;
            lock.unlock();
            if (readers.empty() || anotherReader)
                readers.emplace_back(readFiles, std::ref(reading), std::ref(covers));
            else
                reading.changed.notify_one();
            // What the readers freed (whole tags, their pictures) stays with their allocator arenas
            // until handed back: now and then, so a long import's peak is the playlist's, not theirs.
            ++queued;
            if (++sinceTrim >= filesPerTrim) {
                sinceTrim = 0;
                releaseFreedMemory();
            }
        },
        &reading.cancelled);
    for (const ImportQueue::Item &item : items)
        intake.add(item.url, item.shown);
    intake.takeFiles();

    {
        std::lock_guard lock(reading.mutex);
        reading.walked = true;
    }
    reading.changed.notify_all();
    for (std::thread &reader : readers)
        reader.join();
    if (reading.stopping())
        return;
    {
        std::lock_guard lock(reading.mutex);
        reading.problems = intake.problems();
        reading.done = true;
        wakeLocked(reading);
    }
    // The readers are gone: after a long import, what they freed since the last hand-back goes
    // back too, or it stays with their arenas while the player goes on. (A short one frees little,
    // and the bus can ask for thousands of them, each hand-back a walk of the whole heap.)
    if (queued >= filesPerTrim && sinceTrim > 0)
        releaseFreedMemory();
}

// What the duplicate check hashes: the standardised path of a local file, any other address whole
// (marked apart, so that no path can stand for it).
ImportQueue::Key keyOfText(QStringView text, bool local)
{
    const size_t seedA = local ? 0x9e3779b97f4a7c15ULL : 0x243f6a8885a308d3ULL;
    const size_t seedB = local ? 0x6a09e667f3bcc909ULL : 0x13198a2e03707344ULL;
    return {quint64(qHash(text, seedA)), quint64(qHash(text, seedB))};
}

} // namespace

size_t qHash(const ImportQueue::Key &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.a, key.b);
}

ImportQueue::Key ImportQueue::keyOf(const QUrl &url)
{
    const QUrl standardized = TrackReader::standardizedUrl(url);
    if (standardized.isLocalFile())
        return keyOfText(standardized.toLocalFile(), true);
    return keyOfText(standardized.toString(QUrl::FullyEncoded), false);
}

ImportQueue::Key ImportQueue::keyOfPath(QStringView path)
{
    return keyOfText(path, true);
}

ImportQueue::Key ImportQueue::keyOf(const Track &track)
{
    const TrackLocation &location = track.location();
    return location.isStandardPath() ? keyOfPath(location.localPath()) : keyOf(location.url());
}

ImportQueue::ImportQueue(PlayerManager &engine)
    : m_engine(engine), m_cancelled(std::make_shared<std::atomic<bool>>(false)),
      m_collector(new QTimer(this)), m_thread(std::make_unique<QThreadPool>())
{
    m_thread->setMaxThreadCount(1);
    m_collector->setInterval(batchIntervalMs);
    m_collector->setTimerType(Qt::PreciseTimer);
    connect(m_collector, &QTimer::timeout, this, &ImportQueue::collect);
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
    if (m_reading) {
        {
            std::lock_guard lock(m_reading->mutex);
        }
        m_reading->changed.notify_all();
    }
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
        m_reading = std::make_shared<Reading>(*m_cancelled);
        m_reading->wake = [this] {
            QMetaObject::invokeMethod(this, &ImportQueue::collect, Qt::QueuedConnection);
        };
        m_collector->start();
        m_thread->start(
            [items = m_current.items, listed = m_listed, reading = m_reading,
             &covers = m_engine.coverArtStore()] { readRequest(items, listed, covers, *reading); });
    }
    if (isIdle()) {
        m_names.clear();
        Q_EMIT idle();
    }
}

void ImportQueue::collect()
{
    if (!m_running || !m_reading)
        return;
    std::vector<Keyed> read;
    std::optional<QUrl> firstFile;
    bool firstIn = false;
    bool done = false;
    QStringList problems;
    bool more = false;
    {
        std::lock_guard lock(m_reading->mutex);
        std::vector<Keyed> &ready = m_reading->ready;
        if (ready.size() <= maxAppendedPerTurn) {
            read.swap(ready);
        } else {
            const auto end = ready.begin() + qsizetype(maxAppendedPerTurn);
            read.assign(std::make_move_iterator(ready.begin()), std::make_move_iterator(end));
            ready.erase(ready.begin(), end);
            more = true;
        }
        m_reading->taken += qint64(read.size());
        // The rest is taken on the next turn, after the events waiting meanwhile.
        m_reading->wakePosted = more;
        firstFile = m_reading->firstFile;
        // The first file's entry is the first one read, unless it was listed already.
        firstIn = m_reading->firstListed || (m_reading->firstFile && m_reading->taken > 0);
        done = m_reading->done && !more;
        if (done)
            problems = m_reading->problems;
    }
    if (more)
        QMetaObject::invokeMethod(this, &ImportQueue::collect, Qt::QueuedConnection);
    m_reading->changed.notify_all();

    QList<Track> fresh;
    fresh.reserve(qsizetype(read.size()));
    for (Keyed &keyed : read) {
        // Listed meanwhile by another way (the engine's own addFiles).
        qsizetype &count = m_listed[keyed.key];
        if (count++ > 0) {
            --count;
            continue;
        }
        Track &track = keyed.track;
        track.setArtist(*m_names.insert(track.artist()));
        track.setAlbum(*m_names.insert(track.album()));
        fresh.append(std::move(track));
    }
    read.clear();
    m_added += fresh.size();
    m_appending = true;
    m_engine.appendTracks(std::move(fresh));
    m_appending = false;

    // The first file settles what plays once it is in: read (it is the first file read), or found
    // listed already.
    if (firstIn && !m_settled) {
        m_settled = true;
        // A file a later request plays would take this one's place at once: this one is only listed.
        const bool play = m_current.playFirst && m_waitingToPlay == 0;
        m_engine.settleAfterAdding(play ? firstFile : std::nullopt);
    }
    if (!done)
        return;
    if (!m_settled)
        m_engine.settleAfterAdding(std::nullopt);
    m_collector->stop();
    m_running = false;
    m_reading.reset();
    const Request finished = std::exchange(m_current, Request());
    if (finished.done)
        finished.done(problems, m_added);
    startNext();
}

void ImportQueue::noteInserted(qsizetype first, qsizetype last)
{
    const QList<Track> &playlist = m_engine.playlist();
    for (qsizetype i = first; i <= last && i < playlist.size(); ++i)
        ++m_listed[keyOf(playlist.at(i))];
}

void ImportQueue::noteRemoved(qsizetype first, qsizetype last)
{
    const QList<Track> &playlist = m_engine.playlist();
    for (qsizetype i = first; i <= last && i < playlist.size(); ++i) {
        const auto found = m_listed.find(keyOf(playlist.at(i)));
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
        ++m_listed[keyOf(track)];
}
