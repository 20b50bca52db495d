#include "desktop/track_index.h"

#include "engine/player_manager.h"

#include <algorithm>

TrackIndex::TrackIndex(PlayerManager &engine, QObject *parent) : QObject(parent), m_engine(engine)
{
    connect(&engine, &PlayerManager::playlistRowsAboutToBeInserted, this, &TrackIndex::noteAppended);
    connect(&engine, &PlayerManager::playlistRowsAboutToBeRemoved, this, &TrackIndex::noteRemoved);
    // Numbered anew at once, not at the next look-up: a reset costs the whole list anyway, and
    // the first call after it should cost no more than any other.
    connect(&engine, &PlayerManager::playlistAboutToBeReset, this, [this] { m_stale = true; });
    connect(&engine, &PlayerManager::playlistReset, this, &TrackIndex::rebuild);
    rebuild();
}

std::optional<qsizetype> TrackIndex::positionOf(const QUuid &id)
{
    if (m_stale)
        rebuild();
    const auto found = m_numbers.constFind(id);
    if (found == m_numbers.cend())
        return std::nullopt;
    const qint64 below = std::lower_bound(m_removed.cbegin(), m_removed.cend(), *found) - m_removed.cbegin();
    const qsizetype position = qsizetype(*found - below);
    const QList<Track> &playlist = m_engine.playlist();
    if (position < playlist.size() && playlist.at(position).id() == id)
        return position;
    // The playlist changed in a way these notices did not tell; start again.
    rebuild();
    const auto again = m_numbers.constFind(id);
    return again == m_numbers.cend() ? std::nullopt : std::optional<qsizetype>(qsizetype(*again));
}

void TrackIndex::rebuild()
{
    const QList<Track> &playlist = m_engine.playlist();
    m_numbers.clear();
    m_numbers.reserve(playlist.size());
    for (qsizetype i = 0; i < playlist.size(); ++i)
        m_numbers.insert(playlist.at(i).id(), i);
    m_removed.clear();
    m_next = playlist.size();
    m_stale = false;
}

void TrackIndex::noteAppended(qsizetype first, qsizetype last)
{
    // Announced before the rows are there; they are read when first asked for.
    if (m_stale || first != m_engine.playlist().size()) {
        m_stale = true;
        return;
    }
    // Numbered once they are in: until then a look-up finds the list as it was.
    connect(
        &m_engine, &PlayerManager::playlistRowsInserted, this,
        [this, first, last] {
            if (m_stale)
                return;
            const QList<Track> &playlist = m_engine.playlist();
            for (qsizetype i = first; i <= last && i < playlist.size(); ++i)
                m_numbers.insert(playlist.at(i).id(), m_next++);
        },
        Qt::SingleShotConnection);
}

void TrackIndex::noteRemoved(qsizetype first, qsizetype last)
{
    if (m_stale)
        return;
    const QList<Track> &playlist = m_engine.playlist();
    for (qsizetype i = first; i <= last && i < playlist.size(); ++i) {
        const auto found = m_numbers.find(playlist.at(i).id());
        if (found == m_numbers.end()) {
            m_stale = true;
            return;
        }
        m_removed.insert(std::upper_bound(m_removed.begin(), m_removed.end(), *found), *found);
        m_numbers.erase(found);
    }
    // Once most numbers are gone, numbering anew costs less than keeping them.
    if (qsizetype(m_removed.size()) > playlist.size())
        m_stale = true;
}
