#pragma once

#include <QObject>
#include <QUuid>

class PlayerManager;
class EngineObserver;
class QWidget;

namespace Accessibility {
class Announcer;
}

// Tells a screen reader what changed without the user's eyes on it: a new track (its title and
// artist) and playback started or paused.
class PlaybackAnnouncements final : public QObject
{
    Q_OBJECT

public:
    PlaybackAnnouncements(PlayerManager &player, QWidget *window);

    // The words said for the engine's state now, as the last announcement said them.
    static QString trackWords(const QString &title, const QString &artist);
    static QString playingWords(bool playing);

private:
    void refresh();

    PlayerManager &m_player;
    EngineObserver *m_observer;
    Accessibility::Announcer *m_announcer;
    QUuid m_track;
    bool m_playing = false;
};
