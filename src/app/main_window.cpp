#include "app/main_window.h"

#include "app/title_strip.h"
#include "engine/player_manager.h"
#include "ui/controls/transport_actions.h"
#include "ui/window/content_view.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

constexpr int stripHeight = 30;
constexpr int gripThickness = 6;

// An invisible band along an edge or a corner of the window that starts the system's resize.
class ResizeGrip final : public QWidget
{
public:
    ResizeGrip(Qt::Edges edges, QWidget *window) : QWidget(window), m_edges(edges)
    {
        const bool horizontal = edges == Qt::LeftEdge || edges == Qt::RightEdge;
        const bool vertical = edges == Qt::TopEdge || edges == Qt::BottomEdge;
        const bool falling =
            edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        setCursor(horizontal ? Qt::SizeHorCursor
                  : vertical ? Qt::SizeVerCursor
                  : falling  ? Qt::SizeFDiagCursor
                             : Qt::SizeBDiagCursor);
    }
    Qt::Edges edges() const { return m_edges; }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemResize(m_edges);
    }

private:
    Qt::Edges m_edges;
};

} // namespace

MainWindow::MainWindow(PlayerManager &player, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_player(player)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Orvella"));
    fitToScreen();
    m_transport = new TransportActions(player, this);
    m_content = new ContentView(player, *m_transport, this);
    m_strip = new TitleStrip(this);
    const Qt::Edges edges[] = {Qt::LeftEdge,
                               Qt::RightEdge,
                               Qt::TopEdge,
                               Qt::BottomEdge,
                               Qt::TopEdge | Qt::LeftEdge,
                               Qt::TopEdge | Qt::RightEdge,
                               Qt::BottomEdge | Qt::LeftEdge,
                               Qt::BottomEdge | Qt::RightEdge};
    for (size_t i = 0; i < m_grips.size(); ++i)
        m_grips[i] = new ResizeGrip(edges[i], this);
    buildMenus();
    placeChildren();
    m_content->setFocus();
}

QSize MainWindow::firstSize(const QSize &available)
{
    const QSize preferred(900, 820);
    const QSize least = minimumFor(available);
    return {qBound(least.width(), preferred.width(), qMax(least.width(), available.width())),
            qBound(least.height(), preferred.height(), qMax(least.height(), available.height()))};
}

QSize MainWindow::minimumFor(const QSize &available)
{
    // 720 x 620, except on a screen too small for it (a 2x scale on a small laptop screen): there
    // the window still fits, and its playlist scrolls in what is left.
    return {qMin(minimumWidth, available.width()), qMin(minimumHeight, available.height())};
}

void MainWindow::fitToScreen()
{
    const QScreen *where = screen();
    const QRect available = where ? where->availableGeometry() : QRect(0, 0, 900, 820);
    setMinimumSize(minimumFor(available.size()));
    const QSize size = firstSize(available.size());
    resize(size);
    // Where the window system lets the program place it, it opens in the middle of that space.
    move(available.topLeft() +
         QPoint((available.width() - size.width()) / 2, (available.height() - size.height()) / 2));
}

QAction *MainWindow::playPauseAction() const
{
    return m_transport->playPause();
}

QAction *MainWindow::previousAction() const
{
    return m_transport->previous();
}

QAction *MainWindow::nextAction() const
{
    return m_transport->next();
}

bool MainWindow::startsMoveAt(const QPoint &position) const
{
    // A disabled control ignores the press and hands it on to the window; it is still a control,
    // and pressing or dragging it must not carry the window away.
    const QWidget *under = childAt(position);
    return !under || under->isEnabled();
}

void MainWindow::buildMenus()
{
    QMenuBar *bar = m_strip->menuBar();
    QMenu *file = bar->addMenu(tr("Archivo"));
    m_addMusic = file->addAction(tr("Añadir música…"));
    m_addMusic->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(m_addMusic, &QAction::triggered, this, [this] { m_player.setShowFileImporter(true); });
    file->addSeparator();
    m_quit = file->addAction(tr("Salir"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, &QWidget::close);

    QMenu *playback = bar->addMenu(tr("Reproducción"));
    const QList<QAction *> transport = {m_transport->playPause(), m_transport->previous(),
                                        m_transport->next()};
    playback->addActions(transport);

    // F10 opens the menus from the keyboard, as everywhere on the desktop.
    auto *openMenus = new QAction(this);
    openMenus->setShortcut(QKeySequence(Qt::Key_F10));
    connect(openMenus, &QAction::triggered, bar, [bar, file] { bar->setActiveAction(file->menuAction()); });
    bar->setAccessibleName(tr("Menú"));

    // The window carries the shortcuts itself, so they work while no menu was ever opened.
    addActions({m_addMusic, m_quit});
    addActions(transport);
    addAction(openMenus);
}

void MainWindow::placeChildren()
{
    const QRect all = rect();
    m_content->setGeometry(all);
    m_strip->setGeometry(0, 0, all.width(), stripHeight);
    m_strip->raise();
    const int t = gripThickness, w = all.width(), h = all.height();
    const QRect places[] = {
        {0, t, t, h - 2 * t}, {w - t, t, t, h - 2 * t}, {t, 0, w - 2 * t, t}, {t, h - t, w - 2 * t, t},
        {0, 0, t, t},         {w - t, 0, t, t},         {0, h - t, t, t},     {w - t, h - t, t, t}};
    const bool resizable = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    for (size_t i = 0; i < m_grips.size(); ++i) {
        m_grips[i]->setGeometry(places[i]);
        m_grips[i]->setVisible(resizable);
        m_grips[i]->raise();
    }
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    // Reached only by presses that no control took: dragging the background moves the window. The
    // move starts once the pointer has really moved: a click whose release comes with its press (a
    // tap, a quick click) would otherwise leave the window manager moving the window with no button
    // held, and holding the keyboard.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        if (startsMoveAt(event->position().toPoint()))
            m_movePress = event->position().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_movePress && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *m_movePress).manhattanLength() >= QApplication::startDragDistance()) {
        m_movePress.reset();
        if (windowHandle())
            windowHandle()->startSystemMove();
        Q_EMIT systemMoveStarted();
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_movePress.reset();
    QWidget::mouseReleaseEvent(event);
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && event->position().y() < stripHeight) {
        if (isMaximized())
            showNormal();
        else
            showMaximized();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void MainWindow::bringForward(const QString &activationToken)
{
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    // Qt's xdg-shell hands XDG_ACTIVATION_TOKEN to the compositor with the next activation request.
    if (wayland && !activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    const auto forward = [this] {
        if (isMinimized())
            showNormal();
        show();
        raise();
        activateWindow();
    };
    if (wayland && m_minimizedSinceActive && isVisible()) {
        m_minimizedSinceActive = false;
        // Unmapped now, mapped on a later turn: hidden and shown in one turn, nothing reaches the
        // compositor.
        hide();
        QTimer::singleShot(50, this, forward);
        return;
    }
    forward();
}

bool MainWindow::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        m_minimizedSinceActive = false;
    return QWidget::event(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        m_minimizedSinceActive = true;
    if (event->type() == QEvent::WindowStateChange) {
        m_strip->setMaximized(isMaximized());
        placeChildren();
    }
    QWidget::changeEvent(event);
}
