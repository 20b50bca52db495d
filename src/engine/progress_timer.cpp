/*
 * Passes each timeout of a precise QTimer to the stored handler; without a handler a timeout does
 * nothing.
 */
#include "engine/progress_timer.h"

QtProgressTimer::QtProgressTimer()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        if (m_handler)
            m_handler();
    });
}

void QtProgressTimer::setHandler(std::function<void()> handler)
{
    m_handler = std::move(handler);
}
