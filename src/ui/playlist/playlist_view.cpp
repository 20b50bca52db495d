#include "playlist_view.h"

#include "player_manager.h"
#include "playlist_model.h"
#include "playlist_row_delegate.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

PlaylistView::PlaylistView(PlayerManager &player, PlaylistModel *model, QWidget *parent)
    : QListView(parent), m_player(player)
{
    setObjectName(QStringLiteral("playlistView"));
    setAccessibleName(tr("Playlist"));
    setModel(model);
    setItemDelegate(new PlaylistRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setAcceptDrops(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    setAttribute(Qt::WA_Hover, false);
    viewport()->setAttribute(Qt::WA_Hover, false);
    // The panel's own tint shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    // 10 around the rows; the last row's gap adds the rest at the bottom.
    setViewportMargins(10, 10, 10, 10 - PlaylistRowDelegate::rowSpacing);
}

QMenu *PlaylistView::rowMenu(int row, bool withSeparator)
{
    if (row < 0 || row >= m_player.playlist().size())
        return nullptr;
    // The menu acts on the track its row showed when it opened.
    const Track track = m_player.playlist().at(row);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("playlistRowMenu"));
    QAction *play = menu->addAction(tr("Reproducir"));
    connect(play, &QAction::triggered, this, [this, track] { m_player.load(track, true); });
    if (withSeparator)
        menu->addSeparator();
    QAction *remove = menu->addAction(tr("Eliminar de la playlist"));
    connect(remove, &QAction::triggered, this, [this, track] { m_player.removeTrack(track); });
    return menu;
}

void PlaylistView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() &&
        PlaylistRowDelegate::menuButtonRect(visualRect(index)).contains(event->position().toPoint())) {
        QMenu *menu = rowMenu(index.row(), true);
        const QRect button = PlaylistRowDelegate::menuButtonRect(visualRect(index));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(viewport()->mapToGlobal(button.bottomLeft()));
        return;
    }
    // A single click does nothing: no selection, no current item.
    event->accept();
}

void PlaylistView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void PlaylistView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void PlaylistView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid() ||
        PlaylistRowDelegate::menuButtonRect(visualRect(index)).contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    m_player.load(m_player.playlist().at(index.row()), true);
}

void PlaylistView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    QMenu *menu = rowMenu(index.row(), false);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
