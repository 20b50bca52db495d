#pragma once

#include <QObject>

#include <functional>

class PlayerManager;

// Turns the engine's announcements into one call of `refresh` on the next turn of the event loop,
// however many writes came before it: the engine announces before it stores, so the state is read
// once every write of the turn has landed.
class EngineObserver : public QObject
{
    Q_OBJECT

public:
    EngineObserver(PlayerManager &engine, std::function<void()> refresh, QObject *parent);

    // Asks for a refresh without an engine announcement (a view's own state changed).
    void schedule();

private:
    std::function<void()> m_refresh;
    bool m_pending = false;
};
