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
// then the rows, or the empty-playlist invitation when there are none.
class PlaylistSection final : public QWidget
{
    Q_OBJECT

public:
    PlaylistSection(PlayerManager &player, QWidget *parent = nullptr);

    void refresh();

    PlaylistModel *model() const { return m_model; }
    PlaylistView *view() const { return m_view; }
    EmptyPlaylistView *emptyView() const { return m_empty; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlayerManager &m_player;
    QLabel *m_subtitle;
    QLabel *m_total;
    QStackedWidget *m_content;
    PlaylistModel *m_model;
    PlaylistView *m_view;
    EmptyPlaylistView *m_empty;
    QScrollArea *m_emptyScroller;
    bool m_totalKnown = false;
};
