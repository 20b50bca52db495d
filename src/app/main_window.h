#pragma once

#include <QWidget>

#include <array>

class ContentView;
class EngineObserver;
class PlayerManager;
class QAction;
class TitleStrip;

// The one window: frameless, its background reaching every edge, with our own title strip (menus
// on the left, window buttons on the right) over the top of the content. Dragging empty
// background moves it, the edges and corners resize it, and it is never smaller than 720 x 620.
class MainWindow final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 620;

    explicit MainWindow(PlayerManager &player, QWidget *parent = nullptr);

    ContentView *contentView() const { return m_content; }
    TitleStrip *titleStrip() const { return m_strip; }
    QAction *addMusicAction() const { return m_addMusic; }
    QAction *playPauseAction() const { return m_playPause; }
    QAction *previousAction() const { return m_previous; }
    QAction *nextAction() const { return m_next; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildMenus();
    void refreshMenus();
    void placeChildren();

    PlayerManager &m_player;
    ContentView *m_content;
    TitleStrip *m_strip;
    std::array<QWidget *, 8> m_grips{};
    EngineObserver *m_observer;
    QAction *m_addMusic = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_playPause = nullptr;
    QAction *m_previous = nullptr;
    QAction *m_next = nullptr;
};
