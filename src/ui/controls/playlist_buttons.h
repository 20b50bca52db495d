#pragma once

#include <QWidget>

class PlayerManager;
class QAction;
class QPushButton;
class QToolButton;

// "Añadir música", which opens the open panel, and the options menu beside it, whose one entry
// empties the playlist (enabled while there is something to empty).
class PlaylistButtons final : public QWidget
{
    Q_OBJECT

public:
    PlaylistButtons(PlayerManager &player, QWidget *parent = nullptr);

    void refresh();

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyIcons();

    PlayerManager &m_player;
    QPushButton *m_add;
    QToolButton *m_options;
    QAction *m_clear;
};
