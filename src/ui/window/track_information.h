#pragma once

#include <QWidget>

#include <optional>

class ArtworkView;
class ElidingLabel;
class PlayerManager;
class QLabel;

// "Canción 3 de 12", or "Sin canciones" when the current track is not in the playlist.
QString trackPositionText(std::optional<qsizetype> currentIndex, qsizetype playlistCount);

// The cover tile beside the current track's title, artist, album and place in the playlist.
class TrackInformation final : public QWidget
{
    Q_OBJECT

public:
    TrackInformation(PlayerManager &player, QWidget *parent = nullptr);

    void refresh();
    ArtworkView *artworkView() const { return m_artwork; }

private:
    PlayerManager &m_player;
    ArtworkView *m_artwork;
    ElidingLabel *m_title;
    ElidingLabel *m_artist;
    ElidingLabel *m_album;
    QLabel *m_position;
};
