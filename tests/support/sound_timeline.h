#pragma once

#include "engine/player_manager.h"
#include "sound_monitor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

// What a listener at the sound server lives through when a user presses play: how long until the
// first sample, whether it is the part of the file the player says it is at, and whether the
// position the player shows is the one heard.
namespace soundTimeline {

using Clock = SoundMonitor::Clock;

// Burst marks in the marked tone, every `markEvery` seconds from `markEvery` on. Each mark says
// which it is by its pitch: mark k (1, 2, ...) sounds at markPitch(k), one of `markPitches`, so a
// mark heard tells its place in the file within markPitches * markEvery seconds, whatever a busy
// machine made of the time around it.
constexpr double markEvery = 0.5;
constexpr int markPitches = 8;
inline double markPitch(int k)
{
    return 1000.0 + 250.0 * ((k - 1) % markPitches);
}

// Runs the event loop until `done` or `ms` have passed.
template<typename F> inline bool runUntil(F done, int ms);

// The mark (1, 2, ...) heard at `onset`: of the marks of the pitch heard there, the one nearest to
// `estimate` seconds into the file; 0 when no mark's pitch is heard there.
inline int markAt(const SoundMonitor &monitor, SoundMonitor::Clock::time_point onset, double estimate)
{
    int pitch = -1;
    runUntil(
        [&] {
            pitch = monitor.strongestOf(onset + std::chrono::milliseconds(2), 300, markPitches,
                                        [](int i) { return markPitch(i + 1); });
            return pitch >= 0;
        },
        3000);
    if (pitch < 0)
        return 0;
    // Marks of this pitch: pitch + 1, pitch + 1 + markPitches, ...
    const int cycle = int(std::lround((estimate / markEvery - (pitch + 1)) / markPitches));
    return pitch + 1 + std::max(cycle, 0) * markPitches;
}

// A mono 16-bit WAV of `seconds`: a quiet 440 Hz tone with a loud 20 ms burst at every mark, so that
// the time heard can be read back from the sink.
inline bool writeMarkedTone(const QString &path, double seconds)
{
    const int rate = SoundMonitor::rate;
    const auto frames = quint32(seconds * rate);
    QByteArray data;
    data.reserve(int(frames * 2 + 44));
    auto put32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            data.append(char((v >> (8 * i)) & 0xff));
    };
    auto put16 = [&](quint16 v) {
        data.append(char(v & 0xff));
        data.append(char(v >> 8));
    };
    data.append("RIFF");
    put32(36 + frames * 2);
    data.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(quint32(rate));
    put32(quint32(rate * 2));
    put16(2);
    put16(16);
    data.append("data");
    put32(frames * 2);
    for (quint32 i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double sinceMark = std::fmod(t, markEvery);
        const bool burst = t >= markEvery - 1e-9 && sinceMark < 0.02;
        const double amplitude = burst ? 0.8 : 0.1;
        const double pitch = burst ? markPitch(int(std::lround((t - sinceMark) / markEvery))) : 440;
        const double phase = 2 * M_PI * pitch * (burst ? sinceMark : t);
        put16(quint16(qint16(std::lround(amplitude * 32767 * std::sin(phase)))));
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Runs the event loop until `done` or `ms` have passed.
template<typename F> inline bool runUntil(F done, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Lets the event loop run idle for `ms`, as the application's would.
inline void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The positions the player showed, each stamped with the moment it was set: the engine announces
// every store of its position (objectWillChange, each progress tick among them), and the value is
// read on the next turn, after the store. Comparing a shown position with what was heard at the
// moment it was set leaves the tick's period and a late event loop out of the comparison.
class ShownPositions : public QObject
{
public:
    struct Shown
    {
        Clock::time_point at;
        double position;
    };

    explicit ShownPositions(PlayerManager &engine) : m_engine(engine)
    {
        connect(&engine, &PlayerManager::objectWillChange, this, [this] {
            const auto at = Clock::now();
            // Only a store of the position counts: other announcements carry the position last set,
            // however long ago that was.
            QMetaObject::invokeMethod(
                this,
                [this, at] {
                    const double position = m_engine.currentTime();
                    if (m_shown.empty() || m_shown.back().position != position)
                        m_shown.push_back({at, position});
                },
                Qt::QueuedConnection);
        });
    }

    // The first position set at or after `moment`, once the engine has set one.
    std::optional<Shown> firstAtOrAfter(Clock::time_point moment) const
    {
        for (const Shown &shown : m_shown) {
            if (shown.at >= moment)
                return shown;
        }
        return std::nullopt;
    }

    // The last position set before `moment`.
    std::optional<Shown> lastBefore(Clock::time_point moment) const
    {
        std::optional<Shown> last;
        for (const Shown &shown : m_shown) {
            if (shown.at < moment)
                last = shown;
        }
        return last;
    }

private:
    PlayerManager &m_engine;
    std::vector<Shown> m_shown;
};

struct Heard
{
    double msToSound = -1;      // play() to the first sample at the server; -1: no sound at all
    double startHeard = -1;     // the position the first sound came from, read from the next mark
    double shownMinusHeard = 0; // the shown position less the heard one, at a progress tick a moment later
    QString failure;            // empty when every step could be measured
};

// Presses play on `engine` (whose current track is the marked tone, loaded or paused at `position`)
// and listens. Positions heard are counted in the samples that reached the server (heardSeconds),
// never in the time they took to come: a busy machine delays the sound, but cannot change which
// part of the file it was.
inline Heard playAndListen(PlayerManager &engine, SoundMonitor &monitor, double position)
{
    Heard heard;
    ShownPositions shown(engine);
    const auto pressed = Clock::now();
    engine.play();
    std::optional<Clock::time_point> first;
    runUntil([&] { return (first = monitor.firstSoundAfter(pressed, 0.05)).has_value(); }, 8000);
    if (!first) {
        heard.failure = QStringLiteral("no sound within 8 s of play");
        return heard;
    }
    heard.msToSound = msBetween(pressed, *first);
    // The first mark after the start tells which part of the file that start was.
    std::optional<Clock::time_point> mark;
    runUntil(
        [&] {
            return (mark = monitor.firstOnsetAfter(*first + std::chrono::milliseconds(5), 0.5, 0.15, 100))
                .has_value();
        },
        3000);
    if (!mark) {
        heard.failure = QStringLiteral("no mark heard after the first sound");
        return heard;
    }
    // The mark heard is the first one past the start; one within the quiet stretch the onset
    // needs is not told apart, so the one after it is.
    double expected = std::floor(position / markEvery + 1e-6) * markEvery + markEvery;
    if (expected - position < 0.1)
        expected += markEvery;
    // Which mark it was is heard in its pitch.
    const int markHeard = markAt(monitor, *mark, expected);
    if (!markHeard) {
        heard.failure = QStringLiteral("the mark after the first sound has no mark's pitch");
        return heard;
    }
    const double markPosition = markHeard * markEvery;
    heard.startHeard = markPosition - monitor.heardSeconds(*first, *mark);
    // Let a few progress ticks pass, then compare the position the player last set with what was
    // heard at that moment.
    const auto since = Clock::now();
    runUntil([&] { return shown.firstAtOrAfter(since + std::chrono::milliseconds(600)).has_value(); }, 10000);
    const auto look = shown.firstAtOrAfter(since + std::chrono::milliseconds(600));
    if (!look) {
        heard.failure = QStringLiteral("the player set no position in the 10 s after its sound started");
        return heard;
    }
    // What arrived up to that moment has to be in before it is counted.
    runUntil([&] { return monitor.hasSamplesAfter(look->at + std::chrono::milliseconds(50)); }, 5000);
    // Counted from the last mark heard before that moment, whose pitch says where it was. The scan
    // starts at the press, before any sound, so that the quiet stretch before the first mark is
    // seen and it counts: the monitor moves the stamps of a run earlier as later chunks show it
    // began sooner, so a moment taken from a stamp read before (the mark's) may since stand later
    // than the samples it named. The file's tone between marks is too quiet to be an onset.
    const auto last = monitor.lastOnsetBefore(look->at, pressed, 0.5, 0.15, 100);
    if (!last) {
        heard.failure = QStringLiteral("no mark heard before the player set its position");
        return heard;
    }
    const int lastMark = markAt(monitor, *last, markPosition + msBetween(*mark, *last) / 1000);
    if (!lastMark) {
        heard.failure =
            QStringLiteral("the last mark before the player set its position has no mark's pitch");
        return heard;
    }
    heard.shownMinusHeard = look->position - (lastMark * markEvery + msBetween(*last, look->at) / 1000);
    return heard;
}

} // namespace soundTimeline
