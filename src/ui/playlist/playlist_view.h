#pragma once

#include <QListView>
#include <QUuid>

#include <optional>

class PlayerManager;
class PlaylistModel;
class QMenu;
class Track;

// The scrolling list of rows. A double click plays a row; the row's "ellipsis" button and its
// context menu offer playing and removing it. No selection, no reordering, no hover effect.
// A click makes its row the keyboard's row, ringed as the keyboard rings it, so that the user sees
// which row Delete, Return and the menu key will act on. From the keyboard the arrows move the
// ring over the rows, Return plays the focused row, the menu key (or Shift+F10) opens its menu and
// Delete removes it.
//
// A row stands for the track whose id it carries (PlaylistModel::TrackIdRole), never for the
// playlist position its number is: a sorting or filtering proxy model may sit between this view and
// the playlist model, and every act still lands on the track the row shows.
class PlaylistView final : public QListView
{
    Q_OBJECT

public:
    PlaylistView(PlayerManager &player, PlaylistModel *model, QWidget *parent = nullptr);

    // The menu a row's button opens, and its context menu, for the row at `row` of the view's model;
    // the caller owns it. Null when that row shows no track of the playlist.
    QMenu *rowMenu(int row, bool withSeparator);
    // Scrolls the current track's row into view when the current track has changed since the last
    // call, and leaves the list where it is otherwise.
    void followCurrentTrack();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void showFocusRing(bool visible);
    void openMenu(int row, const QPoint &globalPos, bool withSeparator);
    // The playlist's track that `index` of the view's model shows, if it is still listed.
    std::optional<Track> trackAt(const QModelIndex &index) const;
    // The view's row of the current track; invalid when there is none or no row shows it.
    QModelIndex currentTrackIndex() const;

    class PlaylistRowDelegate *m_delegate;
    PlayerManager &m_player;
    QUuid m_followedId;
};
