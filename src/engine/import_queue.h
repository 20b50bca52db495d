#pragma once

#include "model/track.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class PlayerManager;
class QThreadPool;
class QTimer;

// Every way in (the open panel, the command line, a second launch, the media-player bus) hands
// what it names to this one queue. A request is checked by the intake's rules and read (folders
// walked, playlists read a piece at a time, tags and covers) on a thread of its own; its new files
// reach the playlist in order, a batch at a time, while the main thread only appends them. Requests
// are carried out one after another, in the order they came, and so are the actions queued behind
// them. Lives on the main thread with the engine; destroying it stops the reading at once.
class ImportQueue : public QObject
{
    Q_OBJECT

public:
    struct Item
    {
        QUrl url;
        // How the user named it, for the line that may say why it was left out.
        QString shown;
    };
    struct Request
    {
        QList<Item> items;
        // The first file named plays as soon as it is in (also when it was listed already).
        bool playFirst = false;
        // On the main thread, once the request is done: the lines of what it left out (as on
        // standard error) and how many entries it appended (the last ones of the playlist).
        std::function<void(const QStringList &problems, qsizetype added)> done = {};
    };

    explicit ImportQueue(PlayerManager &engine);
    ~ImportQueue() override;

    // Answers at once; the work is done in turn.
    void enqueue(Request request);
    // Runs `action` on the main thread once every request queued before it is done: now, when the
    // queue is idle. Dropped when `context` is gone by then.
    void afterImports(const QObject *context, std::function<void()> action);
    bool isIdle() const { return !m_running && m_waiting.empty(); }

    // The longest a batch of new entries waits before it is appended: what a user sees of a long
    // import is the list growing at this pace.
    static constexpr int batchIntervalMs = 100;

Q_SIGNALS:
    // The last queued request is done.
    void idle();

public:
    // A file's identity in the duplicate check: two independent hashes of its standardised path.
    struct Key
    {
        quint64 a = 0, b = 0;
        bool operator==(const Key &) const = default;
    };
    static Key keyOf(const QUrl &url);
    // The key of a local file whose path is absolute and standardised already (as the intake gives
    // them): keyOf(QUrl::fromLocalFile(path)) without building the address again.
    static Key keyOfPath(QStringView path);
    // keyOf(track.url()), without building the address when the track's path is standard already.
    static Key keyOf(const Track &track);

    struct Keyed
    {
        Key key;
        Track track;
    };

    // One request being read: shared by its walk, its readers and the main thread.
    struct Reading;

private:
    struct Action
    {
        QPointer<const QObject> context;
        std::function<void()> run;
    };
    using Entry = std::variant<Request, Action>;

    void startNext();
    // Takes what the request's readers have read, in order, into the playlist; finishes the request
    // once all of it is in.
    void collect();
    void noteInserted(qsizetype first, qsizetype last);
    void noteRemoved(qsizetype first, qsizetype last);
    void rebuildIndex();

    PlayerManager &m_engine;
    std::deque<Entry> m_waiting;
    bool m_running = false;
    Request m_current;
    std::shared_ptr<Reading> m_reading;
    bool m_settled = false;
    qsizetype m_added = 0;
    // Requests in the queue that will play a file of their own: a file an earlier one would play
    // is only appended, since it would be replaced at once.
    qsizetype m_waitingToPlay = 0;
    // Standardised paths of the playlist's entries, with how often each stands there.
    QHash<Key, qsizetype> m_listed;
    // Tracks of an album repeat its artist and album names: one copy of each is enough.
    QSet<QString> m_names;
    bool m_appending = false;
    std::pair<qsizetype, qsizetype> m_inserting{0, -1};
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    // Takes what was read at the pace a user sees the list grow; a request's readers wake it
    // sooner for its first file, for its end, and when much is waiting.
    QTimer *m_collector = nullptr;
    std::unique_ptr<QThreadPool> m_thread;
};

size_t qHash(const ImportQueue::Key &key, size_t seed = 0) noexcept;
