#include "ui/window/playback_announcements.h"

#include "engine/engine_observer.h"
#include "engine/player_manager.h"
#include "ui/accessibility.h"

#include <QWidget>

PlaybackAnnouncements::PlaybackAnnouncements(PlayerManager &player, QWidget *window)
    : QObject(window), m_player(player)
{
    m_announcer = new Accessibility::Announcer(window);
    m_announcer->setObjectName(QStringLiteral("playbackAnnouncer"));
    // What is said follows the track and whether it plays: the ticks of playback change neither.
    m_observer = new EngineObserver(
        player, [this] { refresh(); }, nullptr, this);
    const std::optional<Track> &current = player.currentTrack();
    m_track = current ? current->id() : QUuid();
    m_playing = player.isPlaying();
}

QString PlaybackAnnouncements::trackWords(const QString &title, const QString &artist)
{
    return artist.isEmpty() ? title : tr("%1, de %2").arg(title, artist);
}

QString PlaybackAnnouncements::playingWords(bool playing)
{
    return playing ? tr("Reproduciendo") : tr("En pausa");
}

void PlaybackAnnouncements::refresh()
{
    const std::optional<Track> &current = m_player.currentTrack();
    const QUuid track = current ? current->id() : QUuid();
    const bool playing = m_player.isPlaying();
    const bool newTrack = track != m_track;
    const bool newPlaying = playing != m_playing;
    m_track = track;
    m_playing = playing;
    // A new track is said by its name (it plays on from the last one, or waits); playback
    // started or paused on the same track is said as such. The playlist emptied says nothing.
    if (newTrack && current)
        m_announcer->announce(trackWords(current->title(), current->artist()));
    else if (newPlaying && current)
        m_announcer->announce(playingWords(playing));
}
