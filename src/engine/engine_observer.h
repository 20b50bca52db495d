#pragma once

#include <QObject>

#include <functional>

class PlayerManager;

// Turns the engine's announcements into one call of `refresh` on the next turn of the event loop,
// however many writes came before it: the engine announces before it stores, so the state is read
// once every write of the turn has landed.
//
// A turn in which the engine wrote only the position and the length (a tick of playback, a seek)
// calls `refreshPosition` in place of `refresh` when the observer was given one, and nothing at all
// when it was given an empty one: four times a second, only what shows the position need look.
class EngineObserver : public QObject
{
    Q_OBJECT

public:
    EngineObserver(PlayerManager &engine, std::function<void()> refresh, QObject *parent);
    EngineObserver(PlayerManager &engine, std::function<void()> refresh,
                   std::function<void()> refreshPosition, QObject *parent);

    // Asks for a whole refresh without an engine announcement (a view's own state changed).
    void schedule();

private:
    enum class Scope { None, Position, Whole };
    void scheduleFor(Scope scope);

    std::function<void()> m_refresh;
    std::function<void()> m_refreshPosition;
    bool m_nextIsPosition = false;
    Scope m_pending = Scope::None;
};
