#pragma once

#include <QWidget>

#include <array>
#include <optional>

class ContentView;
class PlayerManager;
class QAction;
class TitleStrip;
class TransportActions;

// The one window: frameless, its background reaching every edge, with our own title strip (menus
// on the left, window buttons on the right) over the top of the content. Dragging empty
// background moves it, the edges and corners resize it, and it is never smaller than 720 x 620
// (or the screen, where that is smaller).
class MainWindow final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 620;

    explicit MainWindow(PlayerManager &player, QWidget *parent = nullptr);

    // The size the window opens at on a screen whose free area is `available`: 900 x 820 where that
    // fits, else as much as fits, never below the minimum.
    static QSize firstSize(const QSize &available);
    // 720 x 620, or the free area of a screen smaller than that.
    static QSize minimumFor(const QSize &available);
    // Whether a press at `position` (no control took it) starts moving the window.
    bool startsMoveAt(const QPoint &position) const;

    ContentView *contentView() const { return m_content; }
    TitleStrip *titleStrip() const { return m_strip; }
    QAction *addMusicAction() const { return m_addMusic; }
    // The transport commands, which the menus and the transport row share.
    TransportActions *transportActions() const { return m_transport; }
    QAction *playPauseAction() const;
    QAction *previousAction() const;
    QAction *nextAction() const;

    // Brings the window to the front, shown and not minimised, with the launcher's leave to come
    // forward (`activationToken`, on Wayland; may be empty). Wayland tells a client neither that its
    // window is minimised nor has a request to undo it: a window minimised since it was last active
    // is mapped anew, which shows it on every compositor.
    void bringForward(const QString &activationToken);

Q_SIGNALS:
    // A drag on the background has handed the window to the window system to move.
    void systemMoveStarted();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitToScreen();
    void buildMenus();
    void placeChildren();

    PlayerManager &m_player;
    TransportActions *m_transport;
    ContentView *m_content;
    TitleStrip *m_strip;
    std::array<QWidget *, 8> m_grips{};
    QAction *m_addMusic = nullptr;
    QAction *m_quit = nullptr;
    // Where a press on the background went down, until it becomes a drag or is released.
    std::optional<QPoint> m_movePress;
    // Minimised (by its own button or a request of Qt's) and not active since.
    bool m_minimizedSinceActive = false;
};
