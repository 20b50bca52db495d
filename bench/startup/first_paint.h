#pragma once

// What the start-up benchmark's child programs share: the clock, the resident memory and the probe
// of the first frame.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <functional>

namespace StartupProbe {

using Clock = std::chrono::steady_clock;

// How long the empty start is left alone before its settled memory is read.
constexpr int settleMs = 2000;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time the process has used so far, every thread's (the dynamic loader's before
// main() included): unlike the time on the clock, it hardly grows when other programs load the
// machine.
inline double cpuMs()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
}

inline double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "VmRSS:")
            return parts[1].toDouble() / 1024;
    }
    return 0;
}

// Calls `done` once, on the turn after the first paint of the widget named `name`, once that
// frame has been handed to the window system.
class FirstPaint : public QObject
{
public:
    FirstPaint(QString name, std::function<void()> done) : m_name(std::move(name)), m_done(std::move(done)) {}

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->objectName() == m_name && m_done)
            QTimer::singleShot(0, qApp, std::exchange(m_done, {}));
        return false;
    }

private:
    QString m_name;
    std::function<void()> m_done;
};

} // namespace StartupProbe
