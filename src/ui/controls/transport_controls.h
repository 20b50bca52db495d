#pragma once

#include <QWidget>

class ControlButton;
class PlayerManager;
class PlayPauseButton;
class QAction;
class TransportActions;

// Shuffle, previous, play/pause, next and repeat: each button is a view of its transport action,
// shows its state and triggers it. The buttons are enabled while the playlist has tracks.
class TransportControls final : public QWidget
{
    Q_OBJECT

public:
    TransportControls(PlayerManager &player, TransportActions &actions, QWidget *parent = nullptr);

    void refresh();

private:
    ControlButton *controlButton(const QString &symbol, int size, QAction *action);
    void showPlayPauseSymbol();

    PlayerManager &m_player;
    TransportActions &m_actions;
    ControlButton *m_shuffle;
    ControlButton *m_previous;
    PlayPauseButton *m_playPause;
    ControlButton *m_next;
    ControlButton *m_repeat;
};
