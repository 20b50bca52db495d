#include "engine_observer.h"

#include "player_manager.h"

EngineObserver::EngineObserver(PlayerManager &engine, std::function<void()> refresh, QObject *parent)
    : QObject(parent), m_refresh(std::move(refresh))
{
    connect(&engine, &PlayerManager::objectWillChange, this, &EngineObserver::schedule);
}

void EngineObserver::schedule()
{
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pending = false;
            m_refresh();
        },
        Qt::QueuedConnection);
}
