#pragma once

#include <QListView>

class PlayerManager;
class PlaylistModel;
class QMenu;

// The scrolling list of rows. A double click plays a row; the row's "ellipsis" button and its
// context menu offer playing and removing it. No selection, no reordering, no hover effect.
class PlaylistView final : public QListView
{
    Q_OBJECT

public:
    PlaylistView(PlayerManager &player, PlaylistModel *model, QWidget *parent = nullptr);

    // The menu a row's button opens, and its context menu, for the row at `row`; the caller owns it.
    QMenu *rowMenu(int row, bool withSeparator);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    PlayerManager &m_player;
};
