#include "ui/playlist/playlist_view.h"

#include "engine/player_manager.h"
#include "ui/playlist/playlist_model.h"
#include "ui/playlist/playlist_row_delegate.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

// The focus leaves for a menu or another window and comes back with the same reason: the ring
// stays as it was, on the row it marked.
bool returnsLater(Qt::FocusReason reason)
{
    return reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason;
}

} // namespace

PlaylistView::PlaylistView(PlayerManager &player, PlaylistModel *model, QWidget *parent)
    : QListView(parent), m_player(player)
{
    setObjectName(QStringLiteral("playlistView"));
    setAccessibleName(tr("Playlist"));
    setModel(model);
    m_delegate = new PlaylistRowDelegate(this);
    setItemDelegate(m_delegate);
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

std::optional<Track> PlaylistView::trackAt(const QModelIndex &index) const
{
    const QUuid id = index.data(PlaylistModel::TrackIdRole).toUuid();
    if (id.isNull())
        return std::nullopt;
    const QList<Track> &playlist = m_player.playlist();
    const auto found = std::find_if(playlist.cbegin(), playlist.cend(),
                                    [&](const Track &track) { return track.id() == id; });
    if (found == playlist.cend())
        return std::nullopt;
    return *found;
}

QModelIndex PlaylistView::currentTrackIndex() const
{
    const std::optional<Track> &track = m_player.currentTrack();
    const std::optional<qsizetype> position = m_player.currentIndex();
    const int rows = model()->rowCount();
    // A track the playlist no longer lists has no row, whatever sits between view and playlist.
    if (!track || !position || rows == 0)
        return {};
    // The row is looked for from the track's place in the playlist, where it stands unless the
    // rows are sorted or filtered, then through every row.
    const int start = int(std::min<qsizetype>(*position, rows - 1));
    for (int i = 0; i < rows; ++i) {
        const QModelIndex index = model()->index((start + i) % rows, 0);
        if (index.data(PlaylistModel::TrackIdRole).toUuid() == track->id())
            return index;
    }
    return {};
}

QMenu *PlaylistView::rowMenu(int row, bool withSeparator)
{
    // The menu acts on the track its row showed when it opened.
    const std::optional<Track> shown = trackAt(model()->index(row, 0));
    if (!shown)
        return nullptr;
    const Track track = *shown;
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
    // The row pointed at becomes the keyboard's row, so Delete, Return and the menu key act on it
    // and not on a row the user never chose; it shows the keyboard's ring, so that the user sees
    // which row a key will act on. There is still no selection.
    const bool marks =
        index.isValid() && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton);
    if (marks)
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (event->button() == Qt::LeftButton && index.isValid() &&
        PlaylistRowDelegate::menuButtonRect(visualRect(index)).contains(event->position().toPoint())) {
        const QRect button = PlaylistRowDelegate::menuButtonRect(visualRect(index));
        openMenu(index.row(), viewport()->mapToGlobal(button.bottomLeft()), true);
        return;
    }
    // A single click plays nothing and selects nothing; a click beside the rows takes the ring away.
    showFocusRing(marks);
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
    if (const std::optional<Track> track = trackAt(index))
        m_player.load(*track, true);
}

void PlaylistView::contextMenuEvent(QContextMenuEvent *event)
{
    QModelIndex index = indexAt(event->pos());
    // From the keyboard the menu is the focused row's, under it.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        index = currentIndex();
        if (!index.isValid())
            return;
        scrollTo(index);
        const QRect row = PlaylistRowDelegate::rowRect(visualRect(index));
        openMenu(index.row(), viewport()->mapToGlobal(QPoint(row.left() + 48, row.bottom())), false);
        return;
    }
    if (!index.isValid())
        return;
    openMenu(index.row(), event->globalPos(), false);
}

void PlaylistView::openMenu(int row, const QPoint &globalPos, bool withSeparator)
{
    QMenu *menu = rowMenu(row, withSeparator);
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void PlaylistView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (const std::optional<Track> track = trackAt(index))
            m_player.load(*track, true);
        event->accept();
        return;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint(), event->modifiers());
            contextMenuEvent(&menu);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Delete:
        if (const std::optional<Track> track = trackAt(index))
            m_player.removeTrack(*track);
        event->accept();
        return;
    default:
        break;
    }
    showFocusRing(true);
    QListView::keyPressEvent(event);
}

void PlaylistView::focusInEvent(QFocusEvent *event)
{
    const bool byKeyboard = event->reason() == Qt::TabFocusReason ||
                            event->reason() == Qt::BacktabFocusReason ||
                            event->reason() == Qt::ShortcutFocusReason;
    // Arriving from the keyboard, the ring starts on the current track's row (or the first).
    if (byKeyboard && !currentIndex().isValid() && model()->rowCount() > 0) {
        const QModelIndex current = currentTrackIndex();
        setCurrentIndex(current.isValid() ? current : model()->index(0, 0));
    }
    // The window coming back to the front, or a menu closing, finds the ring as it left it.
    if (!returnsLater(event->reason()))
        showFocusRing(byKeyboard);
    QListView::focusInEvent(event);
}

void PlaylistView::focusOutEvent(QFocusEvent *event)
{
    // A menu opened from a row keeps the ring on that row; so does the window going behind another.
    if (!returnsLater(event->reason()))
        showFocusRing(false);
    QListView::focusOutEvent(event);
}

void PlaylistView::followCurrentTrack()
{
    const std::optional<Track> &track = m_player.currentTrack();
    const QUuid id = track ? track->id() : QUuid();
    if (id == m_followedId)
        return;
    // Only when the current track changes: a user scrolling elsewhere while it plays stays there.
    m_followedId = id;
    const QModelIndex current = currentTrackIndex();
    if (current.isValid())
        scrollTo(current, QAbstractItemView::EnsureVisible);
}

void PlaylistView::showFocusRing(bool visible)
{
    m_delegate->setFocusRingVisible(visible);
    const QModelIndex index = currentIndex();
    if (index.isValid())
        viewport()->update(visualRect(index));
}
