/*
 * Keeps the session bus in step with the player. Engine changes reach announceChanges() through
 * the observer; it compares a fresh PlayerState with the one last announced and sends the
 * differences, then the track list's change, then any jump of the position. Rows added or removed
 * are signalled straight from the engine's own signals, and listeners are told nothing until
 * publish() has succeeded. In the other direction, the adaptors pass their actions to inTurn(),
 * which queues them behind the imports. Tracks go by object paths made from their ids, which
 * trackAt() turns back into list entries.
 */
#include "desktop/mpris_service.h"

#include "desktop/desktop_ids.h"
#include "desktop/mpris_adaptors.h"
#include "engine/engine_observer.h"
#include "engine/import_queue.h"
#include "engine/player_manager.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <cmath>

namespace {

// These must equal the interface names in the adaptors' Q_CLASSINFO, or listeners would not link
// the announced changes to the properties they read.
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString trackListInterface = QStringLiteral("org.mpris.MediaPlayer2.TrackList");

// The limit itself still goes one by one: rows 10 to 59 are 50 signals, rows 10 to 60 are one
// replaced list.
constexpr qsizetype maxTracksAddedOneByOne = 50;

} // namespace

MprisService::MprisService(PlayerManager &engine, QDBusConnection bus, Hooks hooks, QObject *parent)
    : QObject(parent), m_engine(engine), m_bus(std::move(bus)), m_hooks(std::move(hooks)), m_index(engine)
{
    // QtDBus cannot marshal a list of maps until the type is registered, and GetTracksMetadata
    // returns one.
    qDBusRegisterMetaType<TrackMetadataList>();
    m_root = new MprisRootAdaptor(*this);
    m_player = new MprisPlayerAdaptor(*this);
    m_trackList = new MprisTrackListAdaptor(*this);
    m_observer = new EngineObserver(
        engine, [this] { announceChanges(); }, this);
    // Only marked here; the signal itself waits for announceChanges(), which puts it after the
    // properties.
    connect(&engine, &PlayerManager::positionJumped, this, [this] {
        m_jumped = true;
        m_observer->schedule();
    });

    // Kept for the handler below, which takes no rows from its own signal.
    connect(&engine, &PlayerManager::playlistRowsAboutToBeInserted, this,
            [this](qsizetype first, qsizetype last) {
                m_inserting = {first, last};
            });
    connect(&engine, &PlayerManager::playlistRowsInserted, this, [this] {
        m_tracksChanged = true;
        // Taken before the check, so rows inserted before publishing do not linger. The value left
        // behind is an empty range (-1 - 0 + 1 = 0 rows).
        const auto [first, last] = std::exchange(m_inserting, {0, -1});
        if (!m_published)
            return;
        const QList<Track> &playlist = m_engine.playlist();
        // A large import is one replaced list for the listeners, not thousands of signals.
        if (last - first + 1 > maxTracksAddedOneByOne) {
            Q_EMIT m_trackList->TrackListReplaced(trackPaths(), currentTrackPath());
            return;
        }
        // In ascending order, each entry names the one before it, which listeners already know:
        // for rows 3 and 4, the first comes after row 2 and the second after row 3.
        for (qsizetype i = first; i <= last && i < playlist.size(); ++i) {
            Q_EMIT m_trackList->TrackAdded(metadataOf(playlist.at(i)),
                                           i == 0 ? noTrackPath() : pathOf(playlist.at(i - 1)));
        }
    });
    // The paths must be collected now: once the rows are gone, the list can no longer tell which
    // tracks they held.
    connect(&engine, &PlayerManager::playlistRowsAboutToBeRemoved, this,
            [this](qsizetype first, qsizetype last) {
                if (!m_published)
                    return;
                const QList<Track> &playlist = m_engine.playlist();
                for (qsizetype i = first; i <= last && i < playlist.size(); ++i)
                    m_removing.append(pathOf(playlist.at(i)));
            });
    connect(&engine, &PlayerManager::playlistRowsRemoved, this, [this] {
        m_tracksChanged = true;
        for (const QDBusObjectPath &path : std::exchange(m_removing, {}))
            Q_EMIT m_trackList->TrackRemoved(path);
    });
    connect(&engine, &PlayerManager::playlistReset, this, [this] {
        m_tracksChanged = true;
        if (!m_published)
            return;
        Q_EMIT m_trackList->TrackListReplaced(trackPaths(), currentTrackPath());
    });
}

MprisService::~MprisService()
{
    // The reverse of publish(): the name goes first, so nobody finds the name without its object.
    // After a failed publish() there is nothing to take back.
    if (m_published) {
        m_bus.unregisterService(DesktopIds::mprisBusName());
        m_bus.unregisterObject(DesktopIds::mprisPath());
    }
}

bool MprisService::publish()
{
    if (!m_bus.isConnected())
        return false;
    if (!m_bus.registerObject(DesktopIds::mprisPath(), this, QDBusConnection::ExportAdaptors))
        return false;
    // Registered after the object, so whoever sees the name appear finds the object there.
    if (!m_bus.registerService(DesktopIds::mprisBusName())) {
        // The name could not be had, so the object goes too; the destructor would not remove it,
        // since m_published stays false.
        m_bus.unregisterObject(DesktopIds::mprisPath());
        return false;
    }
    m_published = true;
    // Listeners read the present state for themselves, so this is the base for later differences,
    // and a jump from before is dropped.
    m_announced = playerState();
    m_jumped = false;
    return true;
}

// The action may run after the caller has returned and the list has changed, so it must hold its
// arguments by value and look tracks up when it runs, as RemoveTrack and GoTo do.
void MprisService::inTurn(std::function<void()> action)
{
    holdWhileBusy();
    m_engine.imports().afterImports(this, std::move(action));
}

void MprisService::holdWhileBusy()
{
    // Calls that come faster than they are carried out: of a run of loads, only the track the last
    // leaves current is opened (each call still carried out in turn on the engine's state).
    if (!m_engine.imports().isIdle())
        m_engine.holdOpening();
}

// Id128 writes the id as 32 lowercase hexadecimal digits without braces or hyphens, which an
// object path would not allow. trackAt() depends on this exact form and prefix.
QDBusObjectPath MprisService::pathOf(const Track &track)
{
    return QDBusObjectPath(QStringLiteral("/org/orvella/Orvella/Track/") + track.id().toString(QUuid::Id128));
}

// MPRIS counts time in microseconds: 2.5 s becomes 2500000. Infinity and NaN become 0, as
// llround() has no defined result for them.
qlonglong MprisService::microseconds(double seconds)
{
    return std::isfinite(seconds) ? qlonglong(std::llround(seconds * 1e6)) : 0;
}

// The path MPRIS reserves for "no track"; it also stands for the place before the first entry.
QDBusObjectPath MprisService::noTrackPath()
{
    return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
}

// Not a mere lookup: asking for the cover's address can write the picture to a file the first
// time. The art entry is left out when there is no address to give.
QVariantMap MprisService::metadataOf(const Track &track)
{
    QVariantMap metadata{
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(pathOf(track))},
        {QStringLiteral("xesam:title"), track.title()},
        {QStringLiteral("xesam:artist"), QStringList{track.artist()}},
        {QStringLiteral("xesam:album"), track.album()},
        {QStringLiteral("xesam:url"), track.url().toString(QUrl::FullyEncoded)},
    };
    // For a track whose tags say 0 and whose open file says 200.5 s, this gives 200500000 while it
    // is the current one and 0 otherwise.
    double length = track.duration();
    // The open file knows its length better than its tags (some formats have none until played).
    if (m_engine.currentTrack() == track && m_engine.duration() > 0)
        length = m_engine.duration();
    metadata.insert(QStringLiteral("mpris:length"), microseconds(length));
    const QString art = m_covers.urlFor(track.artwork(), track.url());
    if (!art.isEmpty())
        metadata.insert(QStringLiteral("mpris:artUrl"), art);
    return metadata;
}

QVariantMap MprisService::currentMetadata()
{
    const std::optional<Track> &current = m_engine.currentTrack();
    if (!current)
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(noTrackPath())}};
    return metadataOf(*current);
}

std::optional<Track> MprisService::trackAt(const QDBusObjectPath &path) const
{
    // The id is in the path, as pathOf() writes it: 32 hexadecimal digits after the prefix.
    static const QString prefix = QStringLiteral("/org/orvella/Orvella/Track/");
    const QString text = path.path();
    // The exact length is checked first, so the slice below is always 32 characters.
    if (!text.startsWith(prefix) || text.size() != prefix.size() + 32)
        return std::nullopt;
    const QByteArray hex = QStringView(text).sliced(prefix.size()).toLatin1();
    // fromHex() skips characters that are not hexadecimal instead of failing: two strays among the
    // 32 leave 15 bytes. Hence the check of the size and the comparison with the text written
    // back.
    const QByteArray bytes = QByteArray::fromHex(hex);
    if (bytes.size() != 16 || bytes.toHex() != hex)
        return std::nullopt; // not hexadecimal, or in capitals: not a path this player made
    const std::optional<qsizetype> position = m_index.positionOf(QUuid::fromRfc4122(bytes));
    if (!position)
        return std::nullopt;
    // Returned as a Track of its own, not a reference into the list, so the caller can go on using
    // it while it changes the list.
    return m_engine.playlist().at(*position);
}

QList<QDBusObjectPath> MprisService::trackPaths() const
{
    QList<QDBusObjectPath> paths;
    paths.reserve(m_engine.playlist().size());
    for (const Track &track : m_engine.playlist())
        paths.append(pathOf(track));
    return paths;
}

QDBusObjectPath MprisService::currentTrackPath() const
{
    const QUuid id = currentTrackId();
    // The path is rebuilt only when the current track is another one. A non-null id means that
    // there is a current track, so it can be dereferenced.
    if (id != m_currentPathTrack) {
        m_currentPath = id.isNull() ? noTrackPath() : pathOf(*m_engine.currentTrack());
        m_currentPathTrack = id;
    }
    return m_currentPath;
}

QUuid MprisService::currentTrackId() const
{
    const std::optional<Track> &current = m_engine.currentTrack();
    return current ? current->id() : QUuid();
}

// The values are matched to the fields by position, and several neighbours are plain booleans: two
// swapped here would still compile and be announced under each other's names.
MprisService::PlayerState MprisService::playerState() const
{
    return {
        m_player->playbackStatus(), m_player->loopStatus(),    m_player->shuffle(), m_player->volume(),
        m_player->canGoNext(),      m_player->canGoPrevious(), m_player->canPlay(), m_player->canPause(),
        m_player->canSeek(),        currentTrackId(),          m_engine.duration(),
    };
}

void MprisService::announceChanges()
{
    if (!m_published)
        return;
    const PlayerState now = playerState();
    if (now != m_announced) {
        QVariantMap changed;
        // Adds a property only if its value differs. Position is not among them, as it moves all
        // the time during playback; listeners hear of jumps through Seeked.
        auto note = [&changed](const char *name, const auto &was, const auto &is) {
            if (was != is)
                changed.insert(QLatin1String(name), is);
        };
        note("PlaybackStatus", m_announced.playbackStatus, now.playbackStatus);
        note("LoopStatus", m_announced.loopStatus, now.loopStatus);
        note("Shuffle", m_announced.shuffle, now.shuffle);
        note("Volume", m_announced.volume, now.volume);
        note("CanGoNext", m_announced.canGoNext, now.canGoNext);
        note("CanGoPrevious", m_announced.canGoPrevious, now.canGoPrevious);
        note("CanPlay", m_announced.canPlay, now.canPlay);
        note("CanPause", m_announced.canPause, now.canPause);
        note("CanSeek", m_announced.canSeek, now.canSeek);
        // Judged by track and length, so the metadata, with its possible cover file, is built only
        // when one of them changed.
        if (now.trackId != m_announced.trackId || now.length != m_announced.length) {
            changed.insert(QStringLiteral("Metadata"), currentMetadata());
            announceLengthChanges(m_announced, now);
        }
        // Only after announceLengthChanges(), which receives m_announced by reference and would
        // otherwise compare the new state with itself.
        m_announced = now;
        sendPropertiesChanged(playerInterface, changed);
    }
    // Tracks is named as invalidated, without its value: listeners that want the list read it, and
    // a long one is not sent at every change.
    if (std::exchange(m_tracksChanged, false))
        sendPropertiesChanged(trackListInterface, {}, {QStringLiteral("Tracks")});
    announceSeek();
}

void MprisService::announceLengthChanges(const PlayerState &was, const PlayerState &now)
{
    // The current entry's length is the open file's (metadataOf), the others' their tags': the
    // entry left, the entry taken and a change of the open file's length can each change one.
    auto lengthWhileCurrent = [](const Track &track, double openLength) {
        // An open length of 0 means not known yet, so the tags' length counts, as in metadataOf().
        // Comparing whole microseconds ignores differences listeners could not see.
        return microseconds(openLength > 0 ? openLength : track.duration());
    };
    if (!was.trackId.isNull() && was.trackId != now.trackId) {
        // The entry left may have been removed from the list meanwhile; then it has no position
        // and there is nothing to tell.
        if (const std::optional<qsizetype> position = m_index.positionOf(was.trackId)) {
            const Track &left = m_engine.playlist().at(*position);
            // Once left, the entry falls back to its tags' length: with 0 in the tags and 200 s in
            // the open file, it goes from 200000000 to 0 and is announced.
            if (lengthWhileCurrent(left, was.length) != microseconds(left.duration()))
                Q_EMIT m_trackList->TrackMetadataChanged(pathOf(left), metadataOf(left));
        }
    }
    if (now.trackId.isNull())
        return;
    const Track &taken = *m_engine.currentTrack();
    // What listeners were last told: for the same track, its length under the earlier open length;
    // for one just taken, its tags'. Tags of 180 s and an open file of 180.5 s give 180000000
    // against 180500000, so the change is sent.
    const qlonglong before =
        was.trackId == now.trackId ? lengthWhileCurrent(taken, was.length) : microseconds(taken.duration());
    if (lengthWhileCurrent(taken, now.length) != before)
        Q_EMIT m_trackList->TrackMetadataChanged(pathOf(taken), metadataOf(taken));
}

// The mark is cleared even when there is no track, so an old jump is not reported later for
// another one.
void MprisService::announceSeek()
{
    // Sent after the properties, so that a listener told of a new track has it before its position.
    // The jumps of one turn end in one place: one signal says where. Without a track there is no
    // position to tell; the metadata says the track went.
    if (std::exchange(m_jumped, false) && m_engine.currentTrack())
        Q_EMIT m_player->Seeked(microseconds(m_engine.currentTime()));
}

// Built by hand, as QtDBus does not send PropertiesChanged for an adaptor's properties. The
// interfaces share one object path, so the first argument tells whose properties changed; the
// order of the three arguments is fixed by the standard signal.
void MprisService::sendPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                         const QStringList &invalidated)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(DesktopIds::mprisPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << interface << changed << invalidated;
    m_bus.send(signal);
}
