#pragma once

#include <QWidget>

#include <functional>

class ControlButton;
class PlayerManager;
class PlayPauseButton;

// Shuffle, previous, play/pause, next and repeat. Each button is one engine call or one flip of an
// engine flag; the look follows the engine on every refresh.
class TransportControls final : public QWidget
{
    Q_OBJECT

public:
    TransportControls(PlayerManager &player, QWidget *parent = nullptr);

    void refresh();

private:
    ControlButton *controlButton(const QString &symbol, const QString &help, int size,
                                 std::function<void()> action);

    PlayerManager &m_player;
    ControlButton *m_shuffle;
    ControlButton *m_previous;
    PlayPauseButton *m_playPause;
    ControlButton *m_next;
    ControlButton *m_repeat;
};
