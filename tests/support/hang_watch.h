#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Says what a test was doing when it hung, before CTest's time limit kills it without a word: a
// step that has not ended `limitMs` after it began is named on standard error, and the test aborts
// (Qt's handler then prints the stack of every thread). One step at a time: begin() starts the next.
class HangWatch
{
public:
    explicit HangWatch(int limitMs) : m_limit(limitMs)
    {
        m_thread = std::thread([this] { watch(); });
    }

    ~HangWatch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void begin(const QString &step)
    {
        std::lock_guard lock(m_mutex);
        m_step = step.toUtf8();
        m_since = std::chrono::steady_clock::now();
        m_changed.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            if (m_step.isEmpty()) {
                m_changed.wait(lock);
                continue;
            }
            const auto since = m_since;
            if (m_changed.wait_until(lock, since + m_limit, [&] { return m_done || m_since != since; }))
                continue;
            std::fprintf(stderr, "HANG: still at \"%s\" %lld ms after it began\n", m_step.constData(),
                         static_cast<long long>(m_limit.count()));
            std::fflush(stderr);
            std::abort();
        }
    }

    std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_step;
    std::chrono::steady_clock::time_point m_since;
    bool m_done = false;
    std::thread m_thread;
};
