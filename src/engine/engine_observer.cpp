/*
 * Folds bursts of engine announcements into one queued callback. Each is rated Position or Whole,
 * and m_pending keeps the widest rating until the queued call picks the callback by it. Any value
 * but None also means a call is posted.
 */
#include "engine/engine_observer.h"

#include "engine/player_manager.h"

EngineObserver::EngineObserver(PlayerManager &engine, std::function<void()> refresh, QObject *parent)
    : QObject(parent), m_refresh(std::move(refresh))
{
    connect(&engine, &PlayerManager::objectWillChange, this, [this] { scheduleFor(Scope::Whole); });
}

EngineObserver::EngineObserver(PlayerManager &engine, std::function<void()> refresh,
                               std::function<void()> refreshPosition, QObject *parent)
    : QObject(parent), m_refresh(std::move(refresh)), m_refreshPosition(std::move(refreshPosition))
{
    // The engine sends positionWillChange() just before the objectWillChange() of the same store.
    connect(&engine, &PlayerManager::positionWillChange, this, [this] { m_nextIsPosition = true; });
    // The mark is used up by one announcement, so a later one without its own counts as Whole.
    connect(&engine, &PlayerManager::objectWillChange, this,
            [this] { scheduleFor(std::exchange(m_nextIsPosition, false) ? Scope::Position : Scope::Whole); });
}

void EngineObserver::schedule()
{
    scheduleFor(Scope::Whole);
}

void EngineObserver::scheduleFor(Scope scope)
{
    // Read before m_pending is raised, or the first request would take itself for a posted one and
    // never post.
    const bool posted = m_pending != Scope::None;
    // Nothing to do for the position alone: not even a turn of the event loop.
    if (scope == Scope::Position && !m_refreshPosition)
        return;
    if (scope > m_pending)
        m_pending = scope;
    if (posted)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the callback runs, so a request made inside it posts a new call.
            if (std::exchange(m_pending, Scope::None) == Scope::Whole)
                m_refresh();
            else if (m_refreshPosition)
                m_refreshPosition();
        },
        Qt::QueuedConnection);
}
