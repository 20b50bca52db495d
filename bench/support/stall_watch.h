#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <utility>

// The longest gap between two turns of the main loop while it runs, from a timer that asks to run
// every 5 ms. Started when made; longestMs() counts the gap still open when it is read.
class StallWatch final
{
public:
    StallWatch()
    {
        m_ticker.setInterval(5);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_longestMs = std::max(m_longestMs, m_sinceTick.elapsed());
            m_sinceTick.restart();
        });
        m_sinceTick.start();
        m_ticker.start();
    }

    // Called on each turn of the watch too, after the gap is counted.
    template<typename F> void onTick(F &&f)
    {
        QObject::connect(&m_ticker, &QTimer::timeout, std::forward<F>(f));
    }

    qint64 longestMs() const { return std::max(m_longestMs, m_sinceTick.elapsed()); }

private:
    QElapsedTimer m_sinceTick;
    qint64 m_longestMs = 0;
    QTimer m_ticker;
};
