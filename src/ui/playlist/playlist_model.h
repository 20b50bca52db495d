#pragma once

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <memory>

class Artwork;
class PlayerManager;
class Track;

// The engine's playlist as a list model. It holds no copy of the tracks: rows are read from the
// engine when asked for, and follow its edits with row insertions, removals and resets, so that a
// view keeps its scroll position. Which row is current (and whether it plays) is announced as a
// change of those rows only.
//
// Row thumbnails are decoded when a row first asks for one (see Artwork). While painting, this
// thread decodes for at most syncDecodeMs in any frame's time; the thumbnails past that (a fling
// through many new covers) are decoded on a thread of the model's own and their rows announced
// as changed when they are ready, so that scrolling never waits for more than a few decodes. What
// the decodes freed is handed back once they pause for releaseDelayMs.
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

    static constexpr int syncDecodeMs = 8;
    static constexpr int frameMs = 16;
    static constexpr int releaseDelayMs = 500;

    explicit PlaylistModel(PlayerManager &player, QObject *parent = nullptr);
    ~PlaylistModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Re-reads which row is current and whether it plays; announces the rows that changed.
    void refreshCurrent();

private:
    int rowOf(const QUuid &id) const;
    QImage thumbnailOf(int row, const Track &track) const;
    void thumbnailReady(const Artwork *artwork);

    PlayerManager &m_player;
    QUuid m_currentId;
    bool m_playing = false;
    int m_currentRow = -1;

    // Decoding on this thread in the current frame's time.
    mutable QElapsedTimer m_frame;
    mutable qint64 m_spentNs = 0;
    // Thumbnails being decoded on the model's thread, with the rows that wait for each.
    mutable QHash<const Artwork *, QList<int>> m_waiting;
    mutable QThreadPool m_decoder;
    // Returns what the decodes freed, once they pause.
    mutable QTimer m_release;
};
