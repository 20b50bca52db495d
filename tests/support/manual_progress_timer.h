#pragma once

#include "engine/progress_timer.h"

// A progress timer that fires when the test says so, not when a loaded machine gets round to it.
class ManualProgressTimer final : public ProgressTimer
{
public:
    void setHandler(std::function<void()> handler) override { m_handler = std::move(handler); }
    void start(int intervalMs) override
    {
        m_intervalMs = intervalMs;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    // One firing, as the real timer's would be; a stopped timer does not fire. False when stopped.
    bool fire()
    {
        if (!m_active)
            return false;
        m_handler();
        return true;
    }
    // The interval of the last start().
    int intervalMs() const { return m_intervalMs; }

private:
    std::function<void()> m_handler;
    int m_intervalMs = 0;
    bool m_active = false;
};
