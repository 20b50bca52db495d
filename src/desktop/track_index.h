#pragma once

#include <QHash>
#include <QObject>
#include <QUuid>

#include <optional>
#include <vector>

class PlayerManager;

// Finds playlist entries by id in constant time, for callers that name entries by id (the bus
// names every entry by a path made from its id, and a client may ask for thousands at once).
// Follows the engine's playlist notices; lives on the main thread with the engine.
class TrackIndex : public QObject
{
public:
    explicit TrackIndex(PlayerManager &engine, QObject *parent = nullptr);

    // The entry's position in the playlist, if it is there.
    std::optional<qsizetype> positionOf(const QUuid &id);

private:
    void rebuild();
    void noteAppended(qsizetype first, qsizetype last);
    void noteRemoved(qsizetype first, qsizetype last);

    PlayerManager &m_engine;
    // Every entry has a number that grows with its position: entries appended at the end get the
    // next ones, and removing an entry leaves the others' numbers alone. The position is the
    // number less the numbers removed below it. Any other edit numbers the list anew.
    QHash<QUuid, qint64> m_numbers;
    std::vector<qint64> m_removed; // sorted
    qint64 m_next = 0;
    bool m_stale = true;
};
