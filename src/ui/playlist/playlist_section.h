#pragma once

#include <QWidget>

class EmptyPlaylistView;
class PlayerManager;
class PlaylistModel;
class PlaylistView;
class QLabel;
class QScrollArea;
class QStackedWidget;

// "1 canción", "12 canciones", or "Sin canciones".
QString playlistSubtitle(qsizetype count);

// The lower panel: the "Playlist" header with the count and the total running time, a divider,
// then the rows, or the empty-playlist invitation when there are none. The list (with its model)
// and the invitation are each built when first shown or asked for: a start with nothing to play
// builds no list, and a window opened on a long playlist lays out no invitation.
class PlaylistSection final : public QWidget
{
    Q_OBJECT

public:
    PlaylistSection(PlayerManager &player, QWidget *parent = nullptr);

    void refresh();

    // Each builds what it returns if it was not built yet.
    PlaylistModel *model();
    PlaylistView *view();
    EmptyPlaylistView *emptyView();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The invitation in the scroller that holds it.
    QScrollArea *invitation();

    PlayerManager &m_player;
    QLabel *m_subtitle;
    QLabel *m_total;
    QStackedWidget *m_content;
    PlaylistModel *m_model = nullptr;
    PlaylistView *m_view = nullptr;
    EmptyPlaylistView *m_empty = nullptr;
    QScrollArea *m_emptyScroller = nullptr;
    bool m_totalKnown = false;
};
