#pragma once

#include <QAbstractListModel>
#include <QUuid>

#include <memory>

class PlayerManager;
class ThumbnailScheduler;

// The engine's playlist as a list model. It holds no copy of the tracks: rows are read from the
// engine when asked for, and follow its edits with row insertions, removals and resets, so that a
// view keeps its scroll position. Which row is current (and whether it plays) is announced as a
// change of those rows only.
//
// Row thumbnails are decoded when a row first asks for one (see Artwork), now or on a thread of
// their own as the model's ThumbnailScheduler decides; a row whose cover came later is announced
// as changed when it is ready.
class PlaylistModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        ArtistRole,
        DurationTextRole,
        NumberRole,
        IsCurrentRole,
        IsPlayingRole,
        ThumbnailRole, // QImage, null without a cover
        TrackIdRole,
    };

    explicit PlaylistModel(PlayerManager &player, QObject *parent = nullptr);
    ~PlaylistModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Re-reads which row is current and whether it plays; announces the rows that changed.
    void refreshCurrent();

private:
    int rowOf(const QUuid &id) const;

    PlayerManager &m_player;
    QUuid m_currentId;
    bool m_playing = false;
    int m_currentRow = -1;
    // Asked by data() for each thumbnail: a reading of the model that may start a decode.
    const std::unique_ptr<ThumbnailScheduler> m_thumbnails;
};
