/*
 * Presents the player's live playlist as rows, translating the player's before-and-after edit
 * signals into the begin and end calls that Qt's models require. The only playlist state kept here
 * is the current track's id, its row and whether it plays; every edit looks the row up again, and
 * refreshCurrent() compares all of it with the player. Views pull the rest through data(), while
 * thumbnails that become ready later come back from the scheduler as row changes.
 */
#include "ui/playlist/playlist_model.h"

#include "engine/player_manager.h"
#include "ui/playlist/thumbnail_scheduler.h"

#include <QImage>

PlaylistModel::PlaylistModel(PlayerManager &player, QObject *parent)
    : QAbstractListModel(parent), m_player(player), m_thumbnails(std::make_unique<ThumbnailScheduler>())
{
    // The row numbers go on unchanged, so both ends must be inclusive: three tracks added after
    // five are rows 5 to 7. The signal has to come before the playlist changes, because rowCount()
    // reads it live.
    connect(&player, &PlayerManager::playlistRowsAboutToBeInserted, this,
            [this](qsizetype first, qsizetype last) { beginInsertRows({}, int(first), int(last)); });
    connect(&player, &PlayerManager::playlistRowsInserted, this, [this] {
        endInsertRows();
        // An edit can move the current row while its id stays the same, which refreshCurrent()
        // would not notice: with row 4 current, two rows inserted above make it 6.
        m_currentRow = rowOf(m_currentId);
    });
    connect(&player, &PlayerManager::playlistRowsAboutToBeRemoved, this,
            [this](qsizetype first, qsizetype last) { beginRemoveRows({}, int(first), int(last)); });
    connect(&player, &PlayerManager::playlistRowsRemoved, this, [this] {
        endRemoveRows();
        // If the current track itself was removed this gives -1, while m_currentId stays until
        // refreshCurrent() next reads the player.
        m_currentRow = rowOf(m_currentId);
        // The rows below the removed one now carry other numbers.
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), {NumberRole});
    });
    connect(&player, &PlayerManager::playlistAboutToBeReset, this, [this] { beginResetModel(); });
    connect(&player, &PlayerManager::playlistReset, this, [this] {
        endResetModel();
        m_currentRow = rowOf(m_currentId);
    });
    connect(m_thumbnails.get(), &ThumbnailScheduler::rowsReady, this, [this](const QList<int> &rows) {
        for (const int row : rows) {
            // The playlist may have become shorter since the thumbnail was asked for; numbers past
            // its end are dropped.
            if (row < rowCount())
                Q_EMIT dataChanged(index(row), index(row), {ThumbnailRole});
        }
    });
    refreshCurrent();
}

// Defined here because the header only declares ThumbnailScheduler, and unique_ptr needs the
// complete type to destroy it.
PlaylistModel::~PlaylistModel() = default;

int PlaylistModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_player.playlist().size());
}

int PlaylistModel::rowOf(const QUuid &id) const
{
    if (id.isNull())
        return -1;
    // The current row is looked for near where it was first: most edits leave it in place.
    const QList<Track> &playlist = m_player.playlist();
    // m_currentRow is only a hint and may be out of date after an edit, so its range and its id
    // are both checked before it is used. On a miss the whole list is searched and the first match
    // wins.
    if (m_currentRow >= 0 && m_currentRow < playlist.size() && playlist.at(m_currentRow).id() == id)
        return m_currentRow;
    for (qsizetype i = 0; i < playlist.size(); ++i) {
        if (playlist.at(i).id() == id)
            return int(i);
    }
    return -1;
}

QVariant PlaylistModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Track &track = m_player.playlist().at(index.row());
    // Without a current track m_currentId is null; the first test keeps a track with a null id
    // from matching it.
    const bool current = !m_currentId.isNull() && track.id() == m_currentId;
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return track.title();
    case ArtistRole:
        return track.artist();
    case DurationTextRole:
        return PlayerManager::formattedTime(track.duration());
    case NumberRole:
        return index.row() + 1;
    case IsCurrentRole:
        return current;
    case IsPlayingRole:
        return current && m_playing;
    case ThumbnailRole:
        return m_thumbnails->thumbnail(index.row(), track);
    case TrackIdRole:
        return track.id();
    case Qt::AccessibleTextRole: {
        QString text = track.title() + QStringLiteral(", ") + track.artist() + QStringLiteral(", ") +
                       PlayerManager::formattedTime(track.duration());
        // A screen reader has no other mark of the current row than what it reads.
        if (current)
            text += m_playing ? tr(", reproduciendo") : tr(", canción actual");
        return text;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> PlaylistModel::roleNames() const
{
    return {{TitleRole, "title"},         {ArtistRole, "artist"},       {DurationTextRole, "durationText"},
            {NumberRole, "number"},       {IsCurrentRole, "isCurrent"}, {IsPlayingRole, "isPlaying"},
            {ThumbnailRole, "thumbnail"}, {TrackIdRole, "trackId"}};
}

// Returns early when neither the id nor the playing state changed, so repeated calls cost little.
// A move from row 3 to row 7 announces both rows; a pause on row 7 announces that row once.
void PlaylistModel::refreshCurrent()
{
    const std::optional<Track> &track = m_player.currentTrack();
    const QUuid id = track ? track->id() : QUuid();
    const bool playing = m_player.isPlaying();
    if (id == m_currentId && playing == m_playing)
        return;
    // Kept before m_currentRow is overwritten, since the row that loses its mark must be repainted
    // too.
    const int before = m_currentRow;
    m_currentId = id;
    m_playing = playing;
    m_currentRow = rowOf(id);
    const QList<int> roles{IsCurrentRole, IsPlayingRole, Qt::AccessibleTextRole};
    if (before >= 0 && before < rowCount() && before != m_currentRow)
        Q_EMIT dataChanged(index(before), index(before), roles);
    if (m_currentRow >= 0)
        Q_EMIT dataChanged(index(m_currentRow), index(m_currentRow), roles);
}
