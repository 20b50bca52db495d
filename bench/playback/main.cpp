// Playback latencies and cost, measured on the samples a sink receives in real time.
// usage: bench_playback [LONG_MP3]
//   load-to-sound: load(track:autoplay:) until the first buffer is rendered
//   seek:          seek(to:) until the first buffer from the new position is rendered
//   gap:           silence between the last buffer of a track and the first of the next, when the
//                  engine moves on by itself at the end of a track
//   cpu:           process CPU seconds per minute of mp3 playback (LONG_MP3, or a 12 s fixture on repeat)
#include "gst_audio_output.h"
#include "player_manager.h"
#include "private_pulse_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Rendered
{
    Clock::time_point at;
    const void *sink;
    double pts;
    double length;
};

std::mutex renderedMutex;
std::vector<Rendered> rendered;

// Every fakesink of every pipeline reports each buffer as it renders it.
gboolean onHandoff(GSignalInvocationHint *, guint count, const GValue *values, gpointer)
{
    if (count < 2)
        return TRUE;
    const void *sink = g_value_get_object(&values[0]);
    auto *buffer = static_cast<GstBuffer *>(g_value_get_boxed(&values[1]));
    const double pts = GST_BUFFER_PTS_IS_VALID(buffer) ? double(GST_BUFFER_PTS(buffer)) / GST_SECOND : -1;
    const double length =
        GST_BUFFER_DURATION_IS_VALID(buffer) ? double(GST_BUFFER_DURATION(buffer)) / GST_SECOND : 0;
    std::lock_guard lock(renderedMutex);
    rendered.push_back({Clock::now(), sink, pts, length});
    return TRUE;
}

size_t renderedCount()
{
    std::lock_guard lock(renderedMutex);
    return rendered.size();
}

// Runs the event loop until `done` or the time limit.
template<typename F> bool waitFor(F done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Lets the event loop run idle for `ms`, as the application's would.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QUrl fixture(const char *name)
{
    return QUrl::fromLocalFile(QStringLiteral(ORVELLA_FIXTURES "/") + QString::fromLatin1(name));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString sink = QStringLiteral("fakesink sync=true signal-handoffs=true");
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(sink), std::make_unique<LocalFileAccess>());
    gst_init(nullptr, nullptr);
    GstElement *probe = gst_element_factory_make("fakesink", nullptr);
    g_signal_add_emission_hook(g_signal_lookup("handoff", G_OBJECT_TYPE(probe)), 0, onHandoff, nullptr,
                               nullptr);
    gst_object_unref(probe);

    // Load to first sound, on a fresh output each time.
    engine.addFiles({fixture("long.mp3"), fixture("tone440.flac")});
    std::vector<double> loads;
    for (int i = 0; i < 21; ++i) {
        const Track &track = engine.playlist().at(i % 2);
        const size_t before = renderedCount();
        const auto start = Clock::now();
        engine.load(track, true);
        if (!waitFor([&] { return renderedCount() > before; }))
            return std::fprintf(stderr, "no sound after load\n"), 1;
        std::lock_guard lock(renderedMutex);
        loads.push_back(msSince(start, rendered[before].at));
    }

    // Seeks within a playing mp3.
    engine.load(engine.playlist().at(0), true);
    idle(300);
    std::vector<double> seeks;
    for (int i = 0; i < 21; ++i) {
        const double target = 1.0 + (i * 7) % 10;
        const size_t before = renderedCount();
        const auto start = Clock::now();
        engine.seek(target);
        size_t found = 0;
        const bool ok = waitFor([&] {
            std::lock_guard lock(renderedMutex);
            for (size_t k = before; k < rendered.size(); ++k) {
                if (rendered[k].pts >= target - 0.05 && rendered[k].pts <= target + 0.5) {
                    found = k;
                    return true;
                }
            }
            return false;
        });
        if (!ok)
            return std::fprintf(stderr, "no sound after seek\n"), 1;
        std::lock_guard lock(renderedMutex);
        seeks.push_back(msSince(start, rendered[found].at));
    }

    // Continuous playback through three one-second files, twice round.
    engine.clearPlaylist();
    engine.addFiles({fixture("seq1.wav"), fixture("seq2.wav"), fixture("seq3.wav")});
    {
        std::lock_guard lock(renderedMutex);
        rendered.clear();
    }
    engine.play();
    idle(6500);
    engine.pause();
    std::vector<double> gaps;
    {
        std::lock_guard lock(renderedMutex);
        for (size_t k = 1; k < rendered.size(); ++k) {
            if (rendered[k].sink != rendered[k - 1].sink) {
                const auto end =
                    rendered[k - 1].at + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(rendered[k - 1].length));
                gaps.push_back(msSince(end, rendered[k].at));
            }
        }
    }

    // CPU per minute of mp3 playback: through PulseAudio as on a desktop (a private server with a
    // null sink, which consumes in real time), and on a fakesink that syncs every buffer.
    const QString longMp3 = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QUrl mp3 =
        longMp3.isEmpty() ? fixture("long.mp3") : QUrl::fromLocalFile(QFileInfo(longMp3).absoluteFilePath());
    engine.clearPlaylist();
    PrivatePulseServer pulse;
    QString why;
    const bool havePulse = pulse.start(&why);
    if (havePulse)
        pulse.becomeDefaultForThisProcess();
    auto cpuPerMinute = [&](const QString &sinkDescription, double *wallSeconds) {
        PlayerManager player(std::make_unique<GstAudioOutputFactory>(sinkDescription),
                             std::make_unique<LocalFileAccess>());
        player.addFiles({mp3});
        player.setIsRepeating(true);
        const double before = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        player.play();
        idle(20000);
        player.pause();
        *wallSeconds = double(wall.elapsed()) / 1000;
        return (cpuSeconds() - before) * 60 / *wallSeconds;
    };
    double pulseWall = 0, fakeWall = 0;
    const double pulseCpu = havePulse ? cpuPerMinute(QStringLiteral("autoaudiosink"), &pulseWall) : -1;
    const double fakeCpu = cpuPerMinute(QStringLiteral("fakesink sync=true"), &fakeWall);

    std::printf("load-to-sound median: %.1f ms (min %.1f, max %.1f, %zu loads)\n", median(loads),
                *std::min_element(loads.begin(), loads.end()), *std::max_element(loads.begin(), loads.end()),
                loads.size());
    std::printf("seek-to-sound median: %.1f ms (%zu seeks)\n", median(seeks), seeks.size());
    if (gaps.empty()) {
        std::printf("gap between tracks: not measured\n");
    } else {
        std::printf("gap between tracks: median %.1f ms, max %.1f ms (%zu transitions)\n", median(gaps),
                    *std::max_element(gaps.begin(), gaps.end()), gaps.size());
    }
    if (havePulse)
        std::printf("cpu per minute of mp3, PulseAudio null sink: %.3f s (over %.1f s)\n", pulseCpu,
                    pulseWall);
    else
        std::printf("cpu per minute of mp3, PulseAudio null sink: not measured (%s)\n", qPrintable(why));
    std::printf("cpu per minute of mp3, fakesink sync=true: %.3f s (over %.1f s)\n", fakeCpu, fakeWall);
    return 0;
}
