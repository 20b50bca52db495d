// Playback latencies and cost, measured on the samples a sink receives in real time.
// usage: bench_playback [--long] [LONG_MP3]
//   load-to-sound: load(track:autoplay:) until the first buffer is rendered
//   seek:          seek(to:) until the first buffer from the new position is rendered
//   gap:           silence between the last buffer of a track and the first of the next, when the
//                  engine moves on by itself at the end of a track
//   cpu:           process CPU seconds per minute of mp3 playback (LONG_MP3, or a 12 s fixture on repeat)
//   gap at the server: on a private PulseAudio and a private PipeWire, the silence heard at the null
//                  sink's monitor between two sine files when the engine moves on by itself, for
//                  each pair of formats (MP3, M4A, FLAC, Ogg, Opus, WAV) and some with every core
//                  busy (--gap-only runs just this; BENCH_GAP_ROUNDS rounds a pair, 3 by default;
//                  BENCH_GAP_LOADED_ONLY=1 only those under load)
//   real time:     on a private PulseAudio and a private PipeWire, play() until the first sample reaches
//                  the server after a track sat loaded or paused for a while (--long adds 5 minutes),
//                  after a seek while paused, and at the move to the next track by itself; and the
//                  shown position less the heard one
//   fail:          time to fail over the shared corpus's files that cannot be opened, and of a Next
//                  onto each of a playlist of damaged copies of real Ogg files
//   hostile tags:  for MP3 files behind huge or countless ID3v2 frames, each in a process of its
//                  own: the time to read its tags as the playlist does (and the title read), the
//                  time to load, the seconds then played to the end, and the peak resident memory
//                  of that process (--hostile-tags-only runs just these)
#include "engine/gst_audio_output.h"
#include "engine/player_manager.h"
#include "id3_tag.h"
#include "model/cover_art_store.h"
#include "model/track.h"
#include "private_pipewire_server.h"
#include "private_pulse_server.h"
#include "sound_timeline.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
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

// The timelines a user lives through, on one private sound server, through the player's own choice
// of sink.
template<typename Server> void realTimeOn(bool includeLong, const QString &markedTone)
{
    using soundTimeline::Heard;
    using soundTimeline::msBetween;
    using soundTimeline::playAndListen;
    using soundTimeline::runUntil;
    Server server;
    QString why;
    if (!server.start(&why)) {
        std::printf("%s: not measured (%s)\n", qPrintable(Server::name()), qPrintable(why));
        return;
    }
    server.becomeDefaultForThisProcess();
    SoundMonitor monitor;
    if (!monitor.start(server.address(), Server::sinkName, &why)) {
        std::printf("%s: not measured (%s)\n", qPrintable(Server::name()), qPrintable(why));
        return;
    }
    // The recorder's first moments carry what the server had buffered: let them pass.
    soundTimeline::idle(2000);
    const char *serverName = Server::name() == QLatin1String("PulseAudio") ? "PulseAudio" : "PipeWire";
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(), std::make_unique<LocalFileAccess>());
    engine.setVolume(1.0);
    auto report = [&](const char *what, const Heard &heard) {
        if (!heard.failure.isEmpty())
            std::printf("%s, %s: %s\n", serverName, what, qPrintable(heard.failure));
        else
            std::printf(
                "%s, %s: sound %.1f ms after play, started at %.3f s of the file, shown - heard %+.3f s\n",
                serverName, what, heard.msToSound, heard.startHeard, heard.shownMinusHeard);
        std::fflush(stdout);
    };
    std::vector<int> loadedWaits{0, 5, 30};
    std::vector<int> pausedWaits{1, 30};
    if (includeLong) {
        loadedWaits.push_back(300);
        pausedWaits.push_back(300);
    }
    const QUrl tone = QUrl::fromLocalFile(markedTone);
    for (int wait : loadedWaits) {
        engine.clearPlaylist();
        engine.addFiles({tone});
        idle(wait * 1000);
        monitor.clear();
        report(qPrintable(QStringLiteral("play after %1 s loaded").arg(wait)),
               playAndListen(engine, monitor, 0));
    }
    for (int wait : pausedWaits) {
        engine.clearPlaylist();
        engine.addFiles({tone});
        engine.play();
        idle(1100);
        engine.pause();
        const double at = engine.currentTime();
        idle(wait * 1000);
        monitor.clear();
        report(qPrintable(QStringLiteral("resume after %1 s paused").arg(wait)),
               playAndListen(engine, monitor, at));
    }
    engine.clearPlaylist();
    engine.addFiles({tone});
    idle(2000);
    engine.seek(7.2);
    idle(1000);
    monitor.clear();
    report("play after a seek to 7.2 s while loaded", playAndListen(engine, monitor, 7.2));

    // The next track by itself: the end of the first file to the first sample of the second.
    engine.clearPlaylist();
    engine.addFiles({fixture("seq1.wav"), fixture("seq2.wav")});
    monitor.clear();
    const auto pressed = Clock::now();
    engine.play();
    std::optional<Clock::time_point> first;
    runUntil([&] { return (first = monitor.firstSoundAfter(pressed, 0.05)).has_value(); }, 5000);
    std::optional<Clock::time_point> second;
    if (first) {
        // The first file lasts 1 s: its end is that far after its start.
        const auto end = *first + std::chrono::milliseconds(1000);
        runUntil([&] { return Clock::now() > end + std::chrono::milliseconds(2000); }, 4000);
        second = monitor.firstSoundAfter(end, 0.05);
        if (second)
            std::printf("%s, next track by itself: sound %.1f ms after the end of the previous one\n",
                        serverName, msBetween(end, *second));
    }
    if (!second)
        std::printf("%s, next track by itself: no sound\n", serverName);
    engine.clearPlaylist();
    monitor.stop();
}

// Two sample-exact sine files, a FLAC then an Ogg, made by ffmpeg into `folder`; empty when ffmpeg
// could not make them.
// A 2-s sine at `frequency` in `format`, made by GStreamer's own encoders (no ffmpeg needed): loud
// to its last sample, so that any silence at a change is the player's or the encoder's padding
// left in. MP3 through LAME with its Xing/LAME header, M4A through libav's AAC encoder.
QUrl sineFile(const QString &folder, const QString &format, int frequency)
{
    const QString path = QStringLiteral("%1/%2-%3.%4").arg(folder).arg(frequency).arg(format, format);
    const QHash<QString, QString> encoders{
        {QStringLiteral("mp3"), QStringLiteral("lamemp3enc target=bitrate bitrate=192 ! xingmux")},
        {QStringLiteral("m4a"), QStringLiteral("avenc_aac ! mp4mux")},
        {QStringLiteral("flac"), QStringLiteral("flacenc")},
        {QStringLiteral("ogg"), QStringLiteral("vorbisenc ! oggmux")},
        {QStringLiteral("opus"), QStringLiteral("audioresample ! audio/x-raw,rate=48000 ! opusenc ! oggmux")},
        {QStringLiteral("wav"), QStringLiteral("wavenc")},
    };
    const QString description =
        QStringLiteral("audiotestsrc wave=sine freq=%1 volume=0.8 samplesperbuffer=441 num-buffers=200 ! "
                       "audio/x-raw,rate=44100,channels=2 ! audioconvert ! %2 ! filesink location=\"%3\"")
            .arg(frequency)
            .arg(encoders.value(format), path);
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (error)
        g_error_free(error);
    if (!pipeline)
        return {};
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message =
        gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool made = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return made && QFileInfo(path).size() > 0 ? QUrl::fromLocalFile(path) : QUrl();
}

// Busy threads on every core the process may run on, while alive: a loaded machine.
class CpuLoad
{
public:
    CpuLoad()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        for (int i = 0; i < CPU_COUNT(&set); ++i)
            m_threads.emplace_back([this] {
                double x = 1;
                while (!m_stop)
                    for (int k = 0; k < 100000; ++k)
                        x = x * 1.0000001 + 1e-9;
                m_sink = x;
            });
    }
    ~CpuLoad()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_sink{0};
    std::vector<std::thread> m_threads;
};

struct FormatPair
{
    const char *first;
    const char *second;
    bool underLoad;
};

// The silence heard at the server between two sine files when the first ends and the engine moves
// on to the second by itself, through the player's own choice of sink: for each pair of formats,
// and for some under load.
template<typename Server> void gapAtServer(const QString &folder)
{
    using soundTimeline::runUntil;
    const char *serverName = Server::name() == QLatin1String("PulseAudio") ? "PulseAudio" : "PipeWire";
    Server server;
    QString why;
    if (!server.start(&why)) {
        std::printf("%s, silence between two tracks at the server: not measured (%s)\n", serverName,
                    qPrintable(why));
        return;
    }
    server.becomeDefaultForThisProcess();
    SoundMonitor monitor;
    if (!monitor.start(server.address(), Server::sinkName, &why)) {
        std::printf("%s, silence between two tracks at the server: not measured (%s)\n", serverName,
                    qPrintable(why));
        return;
    }
    soundTimeline::idle(2000);
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(), std::make_unique<LocalFileAccess>());
    engine.setVolume(1.0);
    const FormatPair pairs[] = {
        {"mp3", "mp3", false},  {"wav", "mp3", false},  {"mp3", "m4a", false},  {"m4a", "m4a", false},
        {"flac", "ogg", false}, {"ogg", "opus", false}, {"opus", "mp3", false}, {"m4a", "opus", false},
        {"flac", "wav", false}, {"flac", "ogg", true},  {"mp3", "mp3", true},
    };
    const int rounds = qEnvironmentVariableIntValue("BENCH_GAP_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("BENCH_GAP_ROUNDS")
                           : 3;
    const bool loadedOnly = qEnvironmentVariableIntValue("BENCH_GAP_LOADED_ONLY") > 0;
    for (const FormatPair &pair : pairs) {
        if (loadedOnly && !pair.underLoad)
            continue;
        const QList<QUrl> sines{sineFile(folder, QLatin1String(pair.first), 440),
                                sineFile(folder, QLatin1String(pair.second), 660)};
        const QString name = QStringLiteral("%1 -> %2%3")
                                 .arg(QLatin1String(pair.first), QLatin1String(pair.second),
                                      pair.underLoad ? QStringLiteral(", every core busy") : QString());
        if (sines.at(0).isEmpty() || sines.at(1).isEmpty()) {
            std::printf("%s, gap %s: not measured (the encoder made no file)\n", serverName,
                        qPrintable(name));
            continue;
        }
        std::optional<CpuLoad> load;
        if (pair.underLoad)
            load.emplace();
        std::vector<double> gaps;
        int silent = 0;
        int stuck = 0;
        for (int round = 0; round < rounds; ++round) {
            engine.clearPlaylist();
            engine.addFilesInOrder(sines, false);
            soundTimeline::idle(300);
            monitor.clear();
            const auto pressed = Clock::now();
            engine.play();
            std::optional<Clock::time_point> first;
            runUntil([&] { return (first = monitor.firstSoundAfter(pressed, 0.05)).has_value(); }, 5000);
            if (!first) {
                ++silent;
                continue;
            }
            // Each file lasts 2 s: the change lies about 2 s after the first sound, and the second
            // file's end (and the wrap-around to the first) stays out of the window.
            runUntil([&] { return Clock::now() > *first + std::chrono::milliseconds(3200); }, 6000);
            const double gap = monitor.longestQuietMs(*first + std::chrono::milliseconds(1000),
                                                      *first + std::chrono::milliseconds(3000), 0.02);
            // A change that never came would read as no silence at all.
            if (!engine.currentTrack() || engine.currentTrack()->url() != sines.at(1))
                ++stuck;
            else if (gap >= 0)
                gaps.push_back(gap);
            engine.pause();
        }
        if (gaps.empty()) {
            std::printf("%s, gap %s: not measured (%d rounds without sound, %d that never moved on)\n",
                        serverName, qPrintable(name), silent, stuck);
            continue;
        }
        std::printf("%s, gap %s: median %.1f ms, min %.1f, max %.1f (%zu changes%s)\n", serverName,
                    qPrintable(name), median(gaps), *std::min_element(gaps.begin(), gaps.end()),
                    *std::max_element(gaps.begin(), gaps.end()), gaps.size(),
                    qPrintable((silent ? QStringLiteral(", %1 without sound").arg(silent) : QString()) +
                               (stuck ? QStringLiteral(", %1 that never moved on").arg(stuck) : QString())));
        std::fflush(stdout);
    }
    engine.clearPlaylist();
    monitor.stop();
}

void gapsAtServers()
{
    QTemporaryDir dir;
    gst_init(nullptr, nullptr);
    gapAtServer<PrivatePulseServer>(dir.path());
    gapAtServer<PrivatePipeWireServer>(dir.path());
}

// Damaged copies of real Ogg files, made the ways a disk or a download damages them.
QStringList damagedOggs(const QString &corpus, const QString &into)
{
    QStringList sources;
    QDirIterator it(corpus, {QStringLiteral("*.ogg")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The corpus's own folder of broken files, whatever the folders above it are called.
        const QString inCorpus = QLatin1Char('/') + QDir(corpus).relativeFilePath(path);
        if (!inCorpus.contains(QLatin1String("/broken/")))
            sources.append(path);
    }
    sources.sort();
    QStringList made;
    QRandomGenerator random(11);
    for (const QString &source : std::as_const(sources)) {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        const QByteArray original = in.readAll();
        for (int kind = 0; kind < 3; ++kind) {
            QByteArray bytes = original;
            if (kind == 0) { // headers smashed
                for (int i = 0; i < std::min<int>(int(bytes.size()), 200); ++i)
                    bytes[i] = char(random.bounded(256));
            } else if (kind == 1) { // bits flipped all through the first pages
                for (int i = 0; i < 64; ++i) {
                    const int at = int(random.bounded(std::min<int>(int(bytes.size()), 4096)));
                    bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
                }
            } else { // the first page's capture pattern and header gone
                bytes = bytes.mid(std::min<qsizetype>(bytes.size(), 58));
            }
            const QString path = into + QStringLiteral("/damaged-%1-%2.ogg").arg(made.size()).arg(kind);
            QFile out(path);
            if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size())
                made.append(path);
        }
    }
    return made;
}

void failTimes()
{
    const QString corpus = QStringLiteral(ORVELLA_SHARED_CORPUS);
    if (!QDir(corpus).exists()) {
        std::printf("time to fail: not measured (no shared corpus)\n");
        return;
    }
    GstAudioOutputFactory factory(QStringLiteral("fakesink sync=true"));
    std::vector<double> fails;
    std::vector<double> refused; // GStreamer answered with an error (the others stayed silent)
    QDirIterator it(corpus, QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    for (const QString &path : std::as_const(files)) {
        if (path.endsWith(QLatin1String(".md")))
            continue;
        const auto start = Clock::now();
        AudioOutputResult result = factory.create(QUrl::fromLocalFile(path));
        const double ms = msSince(start, Clock::now());
        if (!result.output) {
            fails.push_back(ms);
            if (!result.error.contains(QStringLiteral("tardó")))
                refused.push_back(ms);
            if (ms > 1000)
                std::fprintf(stderr, "slow to fail: %.0f ms %s: %s\n", ms, qPrintable(path),
                             qPrintable(result.error));
        }
    }
    if (!fails.empty())
        std::printf("time to fail over the corpus's %zu unopenable files: median %.1f ms, max %.1f ms, "
                    "%zd over 1 s\n",
                    fails.size(), median(fails), *std::max_element(fails.begin(), fails.end()),
                    std::count_if(fails.begin(), fails.end(), [](double ms) { return ms > 1000; }));
    if (!refused.empty())
        std::printf("  of them refused by GStreamer with an error: %zu, median %.1f ms, max %.1f ms\n",
                    refused.size(), median(refused), *std::max_element(refused.begin(), refused.end()));

    QTemporaryDir dir;
    const QStringList damaged = damagedOggs(corpus, dir.path());
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(QStringLiteral("fakesink sync=true")),
                         std::make_unique<LocalFileAccess>());
    std::vector<double> nexts;
    for (const QString &path : damaged) {
        engine.clearPlaylist();
        engine.addFiles({fixture("long.mp3"), QUrl::fromLocalFile(path)});
        engine.play();
        const auto start = Clock::now();
        engine.next();
        nexts.push_back(msSince(start, Clock::now()));
        if (nexts.back() > 1000)
            std::fprintf(stderr, "slow next: %.0f ms onto %s\n", nexts.back(), qPrintable(path));
        QCoreApplication::processEvents();
    }
    engine.clearPlaylist();
    if (!nexts.empty())
        std::printf("next onto a damaged file (%zu damaged Ogg copies): median %.1f ms, max %.1f ms, "
                    "%zd over 1 s\n",
                    nexts.size(), median(nexts), *std::max_element(nexts.begin(), nexts.end()),
                    std::count_if(nexts.begin(), nexts.end(), [](double ms) { return ms > 1000; }));
}

// The peak resident memory of this process, in MiB. Read from the kernel's VmHWM, which starts
// anew with the program: getrusage's peak keeps that of the parent that forked it.
double peakResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Loads and plays one file to its end, as fast as it decodes; run in a process of its own so that
// its peak memory is the file's alone.
int hostileTagOne(const QString &path)
{
    GstAudioOutputFactory factory(QStringLiteral("fakesink sync=false"));
    if (!factory.isAvailable())
        return std::fprintf(stderr, "GStreamer does not start\n"), 1;
    const double idleMiB = peakResidentMiB();
    const auto reading = Clock::now();
    CoverArtStore covers;
    const Track track = Track::read(QUrl::fromLocalFile(path), covers);
    const double readMs = msSince(reading, Clock::now());
    std::printf("tags read in %.0f ms (title %d characters, artist \"%s\", %s), peak %.0f MiB; ", readMs,
                int(track.title().size()), qPrintable(track.artist().left(40)),
                track.artwork() ? "a cover" : "no cover", peakResidentMiB());
    const auto start = Clock::now();
    AudioOutputResult result = factory.create(QUrl::fromLocalFile(path));
    const double loadMs = msSince(start, Clock::now());
    if (!result.output) {
        std::printf("load %.0f ms, failed (%s), peak %.0f MiB (%.0f MiB before the load)\n", loadMs,
                    qPrintable(result.error), peakResidentMiB(), idleMiB);
        return 0;
    }
    const double length = result.output->duration();
    result.output->play();
    double played = 0;
    waitFor(
        [&] {
            played = std::max(played, result.output->currentTime());
            return !result.output->isPlaying();
        },
        60000);
    std::printf("load %.0f ms, length %.1f s, played to %.1f s, peak %.0f MiB (%.0f MiB before the load)\n",
                loadMs, length, played, peakResidentMiB(), idleMiB);
    return 0;
}

void hostileTags(const QString &self)
{
    QList<QPair<QByteArray, QByteArray>> titles;
    for (int i = 0; i < 100000; ++i)
        titles.append({QByteArray("TIT2"), QByteArray("\x03title ") + QByteArray::number(i)});
    const QByteArray audio = mpegFramesOf(QStringLiteral(ORVELLA_FIXTURES "/long.mp3"));
    // UTF-8, the language, an empty description
    const QByteArray commentHead = QByteArray("\x03", 1) + QByteArray("eng\0", 4);
    const QList<QPair<const char *, QByteArray>> cases = {
        {"plain 12-s MP3 (for comparison)", QByteArray()},
        {"100,000 title frames (3 MB)", id3Tag(titles)},
        {"a 50-MB comment", id3Tag({{"COMM", commentHead + QByteArray(50 << 20, 'c')}})},
        {"a 50-MB title", id3Tag({{"TIT2", "\x03" + QByteArray(50 << 20, 't')}})},
        {"a 70,000-character title beside artist and album",
         id3Tag({{"TIT2", "\x03" + QByteArray(70000, 't')},
                 {"TPE1", "\x03"
                          "Artista"},
                 {"TALB", "\x03\xc3\x81lbum"}})},
        {"a 41-MB cover beside title and artist",
         id3Tag({{"TIT2", "\x03Nombre"},
                 {"TPE1", "\x03"
                          "Artista"},
                 {"APIC", QByteArray("\x00image/jpeg\x00\x03\x00", 14) + QByteArray(41 << 20, 'p')}})},
    };
    QTemporaryDir dir;
    for (const auto &[name, tag] : cases) {
        const QString path = dir.filePath(QStringLiteral("hostile.mp3"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(tag + audio) < 0)
            return void(std::fprintf(stderr, "cannot write %s\n", qPrintable(path)));
        file.close();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(self, {QStringLiteral("--hostile-tag-one"), path});
        child.waitForFinished(120000);
        std::printf("hostile tags, %s: %s\n", name, child.readAllStandardOutput().trimmed().constData());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool includeLong = false;
    QStringList arguments = app.arguments().mid(1);
    if (arguments.removeAll(QStringLiteral("--long")))
        includeLong = true;
    if (arguments.removeAll(QStringLiteral("--real-time-only"))) {
        QTemporaryDir dir;
        const QString tone = dir.filePath(QStringLiteral("marked.wav"));
        soundTimeline::writeMarkedTone(tone, 20);
        realTimeOn<PrivatePulseServer>(includeLong, tone);
        realTimeOn<PrivatePipeWireServer>(includeLong, tone);
        return 0;
    }
    if (arguments.removeAll(QStringLiteral("--gap-only"))) {
        gapsAtServers();
        return 0;
    }
    if (arguments.size() == 2 && arguments.first() == QLatin1String("--hostile-tag-one"))
        return hostileTagOne(arguments.at(1));
    if (arguments.removeAll(QStringLiteral("--hostile-tags-only"))) {
        hostileTags(app.applicationFilePath());
        return 0;
    }
    if (arguments.removeAll(QStringLiteral("--fail-only"))) {
        failTimes();
        return 0;
    }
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
            // A new output's sink, or the same sink going on into the next file from its start.
            if (rendered[k].sink != rendered[k - 1].sink ||
                (rendered[k].pts >= 0 && rendered[k].pts + 0.5 < rendered[k - 1].pts)) {
                const auto end =
                    rendered[k - 1].at + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(rendered[k - 1].length));
                gaps.push_back(msSince(end, rendered[k].at));
            }
        }
    }

    // CPU per minute of mp3 playback: through PulseAudio as on a desktop (a private server with a
    // null sink, which consumes in real time), and on a fakesink that syncs every buffer.
    const QString longMp3 = arguments.isEmpty() ? QString() : arguments.first();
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
    std::fflush(stdout);
    pulse.stop();
    qunsetenv("PULSE_SERVER");

    failTimes();
    hostileTags(app.applicationFilePath());
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("marked.wav"));
    soundTimeline::writeMarkedTone(tone, 20);
    realTimeOn<PrivatePulseServer>(includeLong, tone);
    realTimeOn<PrivatePipeWireServer>(includeLong, tone);
    gapsAtServers();
    return 0;
}
