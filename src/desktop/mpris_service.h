#pragma once

#include "desktop/cover_files.h"
#include "desktop/track_index.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

class EngineObserver;
class PlayerManager;
class Track;
class MprisRootAdaptor;
class MprisPlayerAdaptor;
class MprisTrackListAdaptor;

// The player on the session bus as a media player the desktop can drive: media keys, the media
// widgets of panels and lock screens, `playerctl`. Every call from the bus is one engine call, as
// a control of the window would make; every change of the engine is announced on the bus, once per
// turn of the event loop. Lives on the main thread with the engine.
class MprisService : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        std::function<void()> raise;
        std::function<void()> quit;
        // Shows what a call from the bus could not open (lines as on standard error) where the
        // user is; may be empty.
        std::function<void(const QStringList &problems)> showProblems = {};
    };

    MprisService(PlayerManager &engine, QDBusConnection bus, Hooks hooks, QObject *parent = nullptr);
    ~MprisService() override;

    // Puts the object on the bus and takes the player's bus name. False when the bus refused either
    // (another player of the same name holds it); the player then simply goes without.
    bool publish();

    // For the interface adaptors.
    PlayerManager &engine() { return m_engine; }
    const Hooks &hooks() const { return m_hooks; }
    void reportProblems(const QStringList &problems)
    {
        if (!problems.isEmpty() && m_hooks.showProblems)
            m_hooks.showProblems(problems);
    }
    // Runs `action` once every import asked for before it is in (now, when none is waiting): the
    // bus's calls are carried out in the order they came.
    void inTurn(std::function<void()> action);
    // Called for each call that changes the player, before it is queued.
    void holdWhileBusy();
    QVariantMap currentMetadata();
    QVariantMap metadataOf(const Track &track);
    // The playlist entry named `path`, if there is one.
    std::optional<Track> trackAt(const QDBusObjectPath &path) const;
    QList<QDBusObjectPath> trackPaths() const;
    QDBusObjectPath currentTrackPath() const;

    static QDBusObjectPath pathOf(const Track &track);
    static QDBusObjectPath noTrackPath();
    // Times on the bus are whole microseconds.
    static qlonglong microseconds(double seconds);
    static double seconds(qlonglong microseconds) { return double(microseconds) / 1e6; }

private:
    void announceChanges();
    void announceSeek();
    // The current track's id, null without one.
    QUuid currentTrackId() const;
    // What the player's properties are made of, cheap to take on every tick of playback.
    struct PlayerState
    {
        QString playbackStatus;
        QString loopStatus;
        bool shuffle = false;
        double volume = 0;
        bool canGoNext = false, canGoPrevious = false, canPlay = false, canPause = false, canSeek = false;
        // The metadata follows the current track and its length only.
        QUuid trackId;
        double length = 0;
        bool operator==(const PlayerState &) const = default;
    };
    PlayerState playerState() const;
    // Tells the track list of the entries whose length changed from `was` to `now`.
    void announceLengthChanges(const PlayerState &was, const PlayerState &now);
    void sendPropertiesChanged(const QString &interface, const QVariantMap &changed,
                               const QStringList &invalidated = {});

    PlayerManager &m_engine;
    QDBusConnection m_bus;
    Hooks m_hooks;
    CoverFiles m_covers;
    mutable TrackIndex m_index;
    MprisRootAdaptor *m_root = nullptr;
    MprisPlayerAdaptor *m_player = nullptr;
    MprisTrackListAdaptor *m_trackList = nullptr;
    EngineObserver *m_observer = nullptr;
    bool m_published = false;

    // What the bus was last told, to announce only what changed.
    PlayerState m_announced;
    bool m_tracksChanged = false;
    std::pair<qsizetype, qsizetype> m_inserting{0, -1};
    QList<QDBusObjectPath> m_removing;
    // The current track's path, made once per track rather than on every position tick.
    mutable QUuid m_currentPathTrack;
    mutable QDBusObjectPath m_currentPath = noTrackPath();
    // The engine's position jumped since the bus was last told.
    bool m_jumped = false;
};
