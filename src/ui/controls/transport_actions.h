#pragma once

#include <QObject>

class EngineObserver;
class PlayerManager;
class QAction;

// The transport commands, made once for the whole window: play/pause, previous, next, and the
// shuffle and repeat flags as checkable actions. The menus list them and the transport row's
// buttons show and trigger them, so each text, tooltip, shortcut and checked state is set here
// only. Each follows the engine on every refresh; triggering one is one engine call or one flip of
// an engine flag. The actions are never disabled: a menu offers them with an empty playlist too.
class TransportActions final : public QObject
{
    Q_OBJECT

public:
    explicit TransportActions(PlayerManager &player, QObject *parent = nullptr);

    // "Reproducir", or "Pausar" while the engine plays; Space.
    QAction *playPause() const { return m_playPause; }
    // "Canción anterior"; Ctrl+Left.
    QAction *previous() const { return m_previous; }
    // "Canción siguiente"; Ctrl+Right.
    QAction *next() const { return m_next; }
    // "Reproducción aleatoria", checked while the engine shuffles.
    QAction *shuffle() const { return m_shuffle; }
    // "Repetir canción", checked while the engine repeats the track.
    QAction *repeat() const { return m_repeat; }

    // Whether play/pause pauses now (the engine plays). Up to date when playPause() announces a
    // change.
    bool pauses() const { return m_pauses; }

private:
    QAction *command(const QString &label);
    void refresh();

    PlayerManager &m_player;
    QAction *m_playPause;
    QAction *m_previous;
    QAction *m_next;
    QAction *m_shuffle;
    QAction *m_repeat;
    bool m_pauses = false;
    EngineObserver *m_observer;
};
