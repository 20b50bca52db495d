#pragma once

#include <QTimer>

#include <functional>

// The engine's repeating progress timer, behind an interface so that tests can make it fire when
// they choose instead of when the machine gets round to it. Lives and fires on the main thread.
class ProgressTimer
{
public:
    virtual ~ProgressTimer() = default;

    // What to call on each firing; set once, before the first start().
    virtual void setHandler(std::function<void()> handler) = 0;
    // Fires every `intervalMs` from now on, the first time one interval from now; starting a
    // running timer starts its interval afresh.
    virtual void start(int intervalMs) = 0;
    // A stopped timer never fires.
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// The real one: a precise QTimer on the thread that made it.
class QtProgressTimer final : public ProgressTimer
{
public:
    QtProgressTimer();

    void setHandler(std::function<void()> handler) override;
    void start(int intervalMs) override { m_timer.start(intervalMs); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_handler;
};
