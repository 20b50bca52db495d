#pragma once

#include "tone_power.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Listens to a sound server's null sink through its monitor (parec) and stamps every sample with
// the moment it reached the listener, so that a test can tell when sound started, what it was and
// how long it lasted. Reading happens on a thread of its own: the stamps do not depend on the event
// loop of the player under test.
class SoundMonitor
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int rate = 44100;

    ~SoundMonitor() { stop(); }

    bool start(const QString &serverAddress, const char *sinkName, QString *why)
    {
        if (!hasProgram("parec")) {
            *why = QStringLiteral("parec is not installed (scripts/install-deps installs pulseaudio-utils)");
            return false;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            *why = QStringLiteral("no pipe for parec");
            return false;
        }
        const QByteArray server = "--server=" + serverAddress.toUtf8();
        const QByteArray device = QByteArray("--device=") + sinkName + ".monitor";
        const char *argv[] = {"parec",          server.constData(),  device.constData(),
                              "--format=s16le", "--rate=44100",      "--channels=1",
                              "--raw",          "--latency-msec=10", nullptr};
        // Forked by hand rather than spawned, so that parec goes with this process however it ends
        // (PR_SET_PDEATHSIG). Between fork and exec only calls that are safe in a threaded parent.
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            // At a sound server's priority where allowed (see child_process.h): a starved recorder
            // drops samples.
            (void)::setpriority(PRIO_PROCESS, 0, -11);
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execvp("parec", const_cast<char **>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (m_pid < 0) {
            ::close(fds[0]);
            m_pid = -1;
            *why = QStringLiteral("parec could not start: no fork");
            return false;
        }
        m_fd = fds[0];
        // Room for seconds of sound, so that parec never waits on a busy reader and drops some.
        ::fcntl(m_fd, F_SETPIPE_SZ, 1 << 20);
        m_reader = std::thread([this] { readLoop(); });
        return true;
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    // Whether a sample stamped after `moment` has come: everything before it is in.
    bool hasSamplesAfter(Clock::time_point moment) const
    {
        std::lock_guard lock(m_mutex);
        return !m_samples.empty() && m_samples.back().at > moment;
    }

    // Whether anything at all has come from the server yet.
    bool hearsServer() const
    {
        std::lock_guard lock(m_mutex);
        return !m_samples.empty();
    }

    // The moment the first sample louder than `level` (0..1) reached the server after `since`.
    std::optional<Clock::time_point> firstSoundAfter(Clock::time_point since, double level = 0.02) const
    {
        std::lock_guard lock(m_mutex);
        for (const Sample &sample : m_samples) {
            if (sample.at >= since && std::abs(sample.value) > level)
                return sample.at;
        }
        return std::nullopt;
    }

    // The first sample louder than `level` after `since` whose previous `quietMs` were quieter than
    // `quietLevel`: the onset of a burst within quieter sound.
    std::optional<Clock::time_point> firstOnsetAfter(Clock::time_point since, double level, double quietLevel,
                                                     int quietMs) const
    {
        std::lock_guard lock(m_mutex);
        const size_t quiet = size_t(rate * quietMs / 1000);
        size_t quietRun = 0;
        for (const Sample &sample : m_samples) {
            if (sample.at < since)
                continue;
            const double magnitude = std::abs(sample.value);
            if (magnitude > level && quietRun >= quiet)
                return sample.at;
            quietRun = magnitude < quietLevel ? quietRun + 1 : (magnitude > level ? 0 : quietRun);
        }
        return std::nullopt;
    }

    // The last onset (as firstOnsetAfter) at or after `since` and before `before`.
    std::optional<Clock::time_point> lastOnsetBefore(Clock::time_point before, Clock::time_point since,
                                                     double level, double quietLevel, int quietMs) const
    {
        std::optional<Clock::time_point> last;
        for (auto onset = firstOnsetAfter(since, level, quietLevel, quietMs); onset && *onset < before;
             onset = firstOnsetAfter(*onset + std::chrono::milliseconds(50), level, quietLevel, quietMs))
            last = onset;
        return last;
    }

    // Of `count` pitches (pitchOf(0..count-1), in Hz), the strongest in the `samples` samples that
    // came from the first stamped at `from` on, by a Goertzel filter each; -1 while fewer have come.
    template<typename PitchOf>
    int strongestOf(Clock::time_point from, size_t samples, int count, PitchOf pitchOf) const
    {
        std::vector<float> window;
        {
            std::lock_guard lock(m_mutex);
            size_t i = 0;
            while (i < m_samples.size() && m_samples[i].at < from)
                ++i;
            for (; i < m_samples.size() && window.size() < samples; ++i)
                window.push_back(m_samples[i].value);
        }
        if (window.size() < samples)
            return -1;
        int best = -1;
        double bestPower = -1;
        for (int i = 0; i < count; ++i) {
            const double power = tonePower(window, pitchOf(i), rate);
            if (power > bestPower) {
                bestPower = power;
                best = i;
            }
        }
        return best;
    }

    // Root mean square of what arrived between two moments; -1 when nothing arrived.
    double rms(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard lock(m_mutex);
        double sum = 0;
        size_t count = 0;
        for (const Sample &sample : m_samples) {
            if (sample.at >= from && sample.at < to) {
                sum += sample.value * sample.value;
                ++count;
            }
        }
        return count ? std::sqrt(sum / double(count)) : -1;
    }

    // The longest run of samples quieter than `level` that arrived between two moments, in
    // milliseconds: the silence between two sounds heard there. Counted in samples, so the stamps'
    // jitter does not enter it; -1 when nothing arrived.
    double longestQuietMs(Clock::time_point from, Clock::time_point to, double level) const
    {
        std::lock_guard lock(m_mutex);
        size_t longest = 0, run = 0, seen = 0;
        for (const Sample &sample : m_samples) {
            if (sample.at < from || sample.at >= to)
                continue;
            ++seen;
            run = std::abs(sample.value) < level ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return seen ? 1000.0 * double(longest) / rate : -1;
    }

    // Seconds of sound that arrived between two moments, counted in samples: the stretches of
    // digital silence the server plays while a stream underruns (a busy machine keeps the player
    // from sending in time) are left out, so what remains is the stretch of the file heard there,
    // whatever the load. A run of exact zeros longer than 1 ms is such a stretch; a tone of any level
    // crosses zero in a sample or two. Negative when `to` is before `from`.
    double heardSeconds(Clock::time_point from, Clock::time_point to) const
    {
        if (to < from)
            return -heardSeconds(to, from);
        std::lock_guard lock(m_mutex);
        // Counted in the order the samples came, from the first stamped at `from` or later to the
        // first after it stamped at `to` or later: a stamp corrected while the reader was kept
        // waiting never counts a sample twice.
        const size_t gapSamples = rate / 1000;
        size_t i = 0;
        while (i < m_samples.size() && m_samples[i].at < from)
            ++i;
        size_t counted = 0, zeros = 0;
        for (; i < m_samples.size() && m_samples[i].at < to; ++i) {
            if (std::abs(m_samples[i].value) < 1e-4f) {
                ++zeros;
                continue;
            }
            counted += 1 + (zeros <= gapSamples ? zeros : 0);
            zeros = 0;
        }
        return double(counted) / rate;
    }

    // The samples that arrived between two moments, in the order they came, without the stretches
    // of digital silence a stream that underruns leaves (as heardSeconds() counts them): what of the
    // files was heard there.
    std::vector<float> heardBetween(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard lock(m_mutex);
        const size_t gapSamples = rate / 1000;
        std::vector<float> heard;
        size_t zeros = 0;
        for (const Sample &sample : m_samples) {
            if (sample.at < from || sample.at >= to)
                continue;
            if (std::abs(sample.value) < 1e-4f) {
                ++zeros;
                continue;
            }
            if (zeros <= gapSamples)
                heard.insert(heard.end(), zeros, 0.0f);
            zeros = 0;
            heard.push_back(sample.value);
        }
        return heard;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_samples.clear();
    }

private:
    static bool hasProgram(const char *name)
    {
        const QByteArray path = qgetenv("PATH");
        for (const QByteArray &dir : path.split(':')) {
            if (::access((dir + '/' + name).constData(), X_OK) == 0)
                return true;
        }
        return false;
    }

    struct Sample
    {
        Clock::time_point at;
        float value;
    };

    void readLoop()
    {
        // Large reads: after the reader was kept waiting, one read takes all that queued up, so
        // that the wait is not mistaken for a pause in the data.
        std::vector<char> buffer(1 << 20);
        std::vector<char> carry;
        // Samples come in real time while the server sends any, in chunks whose arrival the load
        // of the machine delays. Within a run of data, the earliest-looking arrival is the truest:
        // every sample of the run is stamped from the run's start as its best estimate improves.
        // A pause in the data longer than a chunk starts a new run.
        Clock::time_point runStart{};
        size_t runSamples = 0;
        size_t runFirst = 0;
        while (true) {
            const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
            if (got <= 0)
                return;
            const auto now = Clock::now();
            carry.insert(carry.end(), buffer.begin(), buffer.begin() + got);
            const size_t count = carry.size() / 2;
            std::lock_guard lock(m_mutex);
            const auto toDuration = [](double seconds) {
                return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            };
            const auto expectedEnd = runStart + toDuration(double(runSamples + count) / rate);
            if (runSamples == 0 || now - expectedEnd > std::chrono::milliseconds(100)) {
                runStart = now - toDuration(double(count) / rate);
                runSamples = 0;
                runFirst = m_samples.size();
            } else if (now < expectedEnd) {
                // This chunk came sooner than the run's stamps allowed: the run began earlier.
                const auto shift = expectedEnd - now;
                runStart -= shift;
                for (size_t i = runFirst; i < m_samples.size(); ++i)
                    m_samples[i].at -= shift;
            }
            for (size_t i = 0; i < count; ++i) {
                const auto value =
                    int16_t(uint16_t(uint8_t(carry[2 * i])) | uint16_t(uint8_t(carry[2 * i + 1]) << 8));
                m_samples.push_back(
                    {runStart + toDuration(double(runSamples + i) / rate), float(value / 32768.0)});
            }
            runSamples += count;
            carry.erase(carry.begin(), carry.begin() + std::ptrdiff_t(count * 2));
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<Sample> m_samples;
};
