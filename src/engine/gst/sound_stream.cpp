#include "engine/gst/sound_stream.h"

#include "desktop/desktop_ids.h"
#include "engine/gst/gst_start.h"
#include "engine/gst/pipeline_reaper.h"
#include "engine/gst/track_decoder.h"

#include <QStringList>

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cmath>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How far the stream's own queue (in front of the gain) runs ahead of the sink, in seconds of
// sound. The sink holds its own 200 ms behind it; both together carry a change of track through
// a busy moment of the machine, and a main thread slow to say what follows. The gain comes after
// it, so a change of volume is heard at once all the same.
constexpr double queueSeconds = 1.5;
// What follows a track is asked this long before the end of its reading (which runs the queue
// ahead of what is heard), so the answer is there, and decoding ahead, well before the end is.
constexpr gint64 askAheadNs = 4 * GST_SECOND;
// How long the end of a file waits at least for the answer to what follows it, and for as long as
// sound it queued is still to be heard: the stream plays on meanwhile. A main thread busier than
// both gets the usual end and its break.
constexpr auto nextAnswerTimeout = std::chrono::milliseconds(3000);
// How long a next track read to its end waits at least to be taken over before it ends on its own.
constexpr auto takeOverTimeout = std::chrono::seconds(3);
// A wait for the main thread at the end of a file lasts at least as long as the sound queued then,
// less this, and at most this long.
constexpr gint64 drainedNs = 30 * GST_MSECOND;
constexpr auto longestQueuedWait = std::chrono::milliseconds(3000);
// How the thread sleeps. Playing steadily it wakes only to top up its queue, in one go, once it
// has fallen to `refillSeconds`, or for the moment the sound moves on into the next track; the
// position shown goes on by the clock meanwhile, from the last reading, never more than `longestRun`
// past it (a stalled sink). Commands and the stream's bus wake it at once. It looks more often
// while the sound is starting to move (`startingWait`), while the end of a file waits for what
// follows (`answerWait`), and while a decoder has nothing ready (`starvedWait`).
constexpr double refillSeconds = 1.0;
constexpr auto readingEvery = std::chrono::milliseconds(500);
constexpr double longestRun = 0.75;
constexpr auto startingWait = std::chrono::milliseconds(10);
constexpr auto answerWait = std::chrono::milliseconds(20);
constexpr auto starvedWait = std::chrono::milliseconds(5);
constexpr auto shortestWait = std::chrono::milliseconds(2);
// How long one pull waits for a decoder that has nothing ready yet.
constexpr GstClockTime pullWait = 2 * GST_MSECOND;
// The volume element stops at 10.
constexpr double maxVolume = 10.0;
constexpr int bytesPerFrame = 2 * sizeof(float);

// The threads that carry the stream (its own, and GStreamer's streaming thread that feeds the
// sink) ask for real-time scheduling, at a low real-time priority, where the system allows it,
// else for a higher priority among the others. Either refused, they run as they are: the queue in
// front of the sink is then all that carries the sound through a busy machine.
void raiseThisThread(const char *which)
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR) + 4;
    if (pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) {
        qCDebug(lcOutput) << which << "thread: real-time scheduling";
        return;
    }
    // Linux gives each thread a niceness of its own.
    if (setpriority(PRIO_PROCESS, id_t(gettid()), -10) == 0)
        qCDebug(lcOutput) << which << "thread: niceness -10";
    else
        qCDebug(lcOutput) << which << "thread: ordinary scheduling";
}

gint64 toNs(double seconds)
{
    return std::isfinite(seconds) ? gint64(std::llround(std::max(seconds, 0.0) * GST_SECOND)) : 0;
}

QString errorText(GstMessage *message)
{
    GError *rawError = nullptr;
    gchar *rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    GErrorPtr error(rawError);
    GCharPtr debug(rawDebug);
    qCDebug(lcOutput) << "stream error:" << (error ? error->message : "") << (debug ? debug.get() : "");
    return gstStart::fromUtf8(error ? error->message : nullptr);
}

} // namespace

// ---- TrackState ----

std::shared_ptr<TrackState> TrackState::make(std::unique_ptr<TrackDecoder> decoder)
{
    auto state = std::make_shared<TrackState>();
    state->durationSeconds = decoder->durationSeconds();
    state->rate = decoder->rate();
    decoder->setErrorHandler([weak = std::weak_ptr<TrackState>(state)](const QString &text) {
        if (TrackPtr track = weak.lock()) {
            track->failed = true;
            track->playing = false;
            track->notifyError(text);
        }
    });
    state->decoder = std::move(decoder);
    return state;
}

TrackState::~TrackState() = default;

double TrackState::heardPosition() const
{
    std::lock_guard lock(positionMutex);
    if (positionRunsTo <= positionAt)
        return positionAt;
    const double since = std::chrono::duration<double>(Clock::now() - positionSince).count();
    return std::min(positionAt + std::max(since, 0.0), positionRunsTo);
}

void TrackState::setPosition(double seconds, double runsTo)
{
    std::lock_guard lock(positionMutex);
    positionAt = seconds;
    positionSince = Clock::now();
    positionRunsTo = runsTo;
}

void TrackState::notifyFinished()
{
    std::lock_guard lock(notifyMutex);
    if (delegate)
        delegate->audioPlayerDidFinishPlaying(owner, true);
}

void TrackState::notifyError(const QString &text)
{
    std::lock_guard lock(notifyMutex);
    if (delegate)
        delegate->audioPlayerDecodeErrorDidOccur(owner, text);
}

void TrackState::notifyWillFinish()
{
    std::lock_guard lock(notifyMutex);
    if (delegate)
        delegate->audioPlayerWillFinishPlaying(owner);
}

// ---- the stream's thread ----

struct SoundStream::Core
{
    struct Command
    {
        enum Kind { play, pause, stop, seek, release, withdraw, takeOver, prepare, wake } kind;
        TrackPtr track;
        gint64 positionNs = 0;
        int generation = 0;
    };
    // A track whose sound is in the stream: from `startNs` of the stream on, it plays from
    // `fileStartNs` of its file.
    struct Heard
    {
        TrackPtr track;
        gint64 startNs = 0;
        gint64 fileStartNs = 0;
        bool fileStartKnown = false;
        int landsSeek = 0; // the seek this start answers; 0: none
    };
    enum class Transport { idle, paused, playing };

    Core(QString description, std::shared_ptr<PipelineReaper> reaperToUse)
        : sinkDescription(std::move(description)), reaper(std::move(reaperToUse))
    {
    }

    void enqueue(Command command)
    {
        std::lock_guard lock(mutex);
        commands.push_back(std::move(command));
        wake.notify_all();
    }

    // Wakes the thread to look at its bus.
    void poke()
    {
        std::lock_guard lock(mutex);
        poked = true;
        wake.notify_all();
    }

    void run();
    std::optional<Clock::duration> nextWait() const;
    void handle(const Command &command);
    bool ensurePipeline(QString *error);
    GstElement *makeSink(QString *error);
    void dropPipeline();
    void setState(GstState state);
    void stopSound();
    void hardStart(const TrackPtr &track, bool playing, gint64 startNs, int landsSeek);
    void fail(const TrackPtr &track, const QString &text);
    bool isHeard(const TrackPtr &track) const;
    void pollBus();
    void updateHeard();
    void moveOn();
    void endHeard();
    bool feed();
    bool readEnded(const TrackPtr &track);
    void handOn(const TrackPtr &from, const TrackPtr &next);
    void push(const TrackPtr &track, GstSample *sample);
    void askIfDue(const TrackPtr &track, bool atEnd);
    void applyVolume();
    gint64 pushedEndNs() const;
    void reap(const TrackPtr &track);

    const QString sinkDescription;
    const std::shared_ptr<PipelineReaper> reaper;

    // Shared with the main thread, guarded by `mutex` (together with every TrackState::next).
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Command> commands;
    bool quit = false;
    bool poked = false;
    bool finished = false; // the thread has ended
    std::condition_variable ended;

    // The thread's own.
    GstElementPtr pipeline;
    GstBusPtr bus;
    GstElement *appsrc = nullptr;     // inside `pipeline`
    GstElement *gain = nullptr;       // inside `pipeline`
    GstElement *rateFilter = nullptr; // inside `pipeline`
    Transport transport = Transport::idle;
    TrackPtr owner; // whose play, pause and seek move the stream
    std::deque<Heard> heard;
    TrackPtr reading;
    std::optional<Clock::time_point> readEndSince;
    Clock::duration queuedAtReadEnd{}; // the sound still to be heard when the read ended
    bool endPushed = false;
    enum class Fed { nothing, pushed, full, starved } fed = Fed::nothing; // the last feed()
    bool heardMoving = false; // the sink's position has moved on since the last start or resume
    GstCapsPtr caps;          // of what is pushed
    int rate = 0;             // of what is pushed
    gint64 baseNs = 0;        // where the samples at `rate` began
    guint64 samples = 0;      // pushed at `rate` since `baseNs`
    bool discont = true;
    double appliedVolume = -1;
    gint64 heardNs = 0; // the stream's position heard, as last asked
    Clock::time_point heardAt;
};

void SoundStream::Core::run()
{
    raiseThisThread("stream");
    // Connected at once: the first play then only has to make the server stream.
    QString ignored;
    if (gstStart::start().isEmpty())
        ensurePipeline(&ignored);
    std::unique_lock lock(mutex);
    for (;;) {
        std::deque<Command> now;
        now.swap(commands);
        const bool leaving = quit;
        lock.unlock();
        // A volume set before a pause or a start is in place before it.
        applyVolume();
        for (const Command &command : now)
            handle(command);
        if (leaving)
            break;
        pollBus();
        updateHeard();
        const bool busy = feed();
        applyVolume();
        const std::optional<Clock::duration> wait = busy ? std::nullopt : nextWait();
        lock.lock();
        if (!busy && commands.empty() && !quit && !poked) {
            if (wait)
                wake.wait_for(lock, *wait);
            else
                wake.wait(lock);
        }
        poked = false;
    }
    stopSound();
    dropPipeline();
    owner.reset();
    lock.lock();
    finished = true;
    ended.notify_all();
}

// How long the thread may sleep when nothing is to be done at once; nothing: until woken.
std::optional<Clock::duration> SoundStream::Core::nextWait() const
{
    if (!pipeline || transport == Transport::idle)
        return std::nullopt;
    if (reading && !endPushed) {
        if (readEndSince)
            return answerWait;
        if (fed == Fed::starved || fed == Fed::nothing)
            return starvedWait;
    }
    if (transport == Transport::paused)
        // A seek made while paused lands once the sink has the sound of its new place.
        return !heard.empty() && heard.front().landsSeek ? std::optional<Clock::duration>(startingWait)
                                                         : std::nullopt;
    if (!heardMoving)
        return startingWait;
    const auto now = Clock::now();
    const gint64 heardNow =
        heardNs + std::chrono::duration_cast<std::chrono::nanoseconds>(now - heardAt).count();
    Clock::duration wait = readingEvery;
    if (reading && !endPushed && rate > 0) {
        const double queued =
            double(gst_app_src_get_current_level_bytes(GST_APP_SRC(appsrc))) / (double(rate) * bytesPerFrame);
        wait = std::min<Clock::duration>(
            wait, std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(std::max(queued - refillSeconds, 0.0))));
    }
    if (heard.size() >= 2)
        wait = std::min<Clock::duration>(
            wait, std::chrono::nanoseconds(std::max<gint64>(heard[1].startNs - heardNow + GST_MSECOND, 0)));
    return std::max<Clock::duration>(wait, shortestWait);
}

void SoundStream::Core::handle(const Command &command)
{
    const TrackPtr &track = command.track;
    switch (command.kind) {
    case Command::play:
        if (owner == track && transport != Transport::idle && isHeard(track)) {
            if (transport == Transport::paused) {
                qCDebug(lcOutput) << "resuming at" << heardNs / 1e9;
                setState(GST_STATE_PLAYING);
                heardAt = Clock::now();
                heardMoving = false;
                transport = Transport::playing;
            }
            if (!heard.empty() && heard.front().track != track)
                heard.front().track->playing = true;
            return;
        }
        hardStart(track, true, track->startAtNs, 0);
        return;
    case Command::pause:
        if (owner == track && transport == Transport::playing) {
            qCDebug(lcOutput) << "pausing at" << heardNs / 1e9;
            setState(GST_STATE_PAUSED);
            transport = Transport::paused;
            // Held where it is heard now, not where the clock would take it.
            if (!heard.empty()) {
                const TrackPtr &front = heard.front().track;
                front->setPosition(front->heardPosition());
            }
        }
        return;
    case Command::stop:
        if (owner == track || isHeard(track))
            stopSound();
        track->startAtNs = 0;
        track->setPosition(0);
        track->seekLanded = command.generation;
        return;
    case Command::seek:
        if (owner == track && transport == Transport::playing && isHeard(track)) {
            hardStart(track, true, command.positionNs, command.generation);
            return;
        }
        // While paused the stream is let go and the new place kept: the Play that follows starts
        // there afresh. A stream started paused and played later sounded only as long after Play
        // as it had sat paused.
        if (owner == track && transport == Transport::paused && isHeard(track))
            stopSound();
        track->startAtNs = command.positionNs;
        track->setPosition(double(command.positionNs) / GST_SECOND);
        track->seekLanded = command.generation;
        return;
    case Command::withdraw: {
        NextTrack::Phase phase;
        {
            std::lock_guard lock(mutex);
            phase = track->next.phase;
            if (phase == NextTrack::Phase::handedOn || phase == NextTrack::Phase::movedOn)
                track->next.phase = NextTrack::Phase::answered;
        }
        if (phase == NextTrack::Phase::handedOn && isHeard(track) && owner == track) {
            // The next track's data is in the stream already: this one plays on from where it is
            // heard, alone.
            const gint64 at = toNs(track->heardPosition());
            const bool wasPlaying = transport == Transport::playing;
            hardStart(track, wasPlaying, at, 0);
            if (wasPlaying)
                track->playing = true;
        } else if (phase == NextTrack::Phase::movedOn && owner == track) {
            stopSound();
        }
        return;
    }
    case Command::takeOver:
        owner = track;
        return;
    case Command::release:
        if (owner == track || isHeard(track) || reading == track)
            stopSound();
        if (owner == track)
            owner.reset();
        reap(track);
        return;
    case Command::prepare:
        // What follows decodes ahead from now on, into its own queue: the change into it then
        // only reads on from another queue, whatever the machine is busy with meanwhile.
        if (track->decoder && !track->failed) {
            bool released = false;
            {
                std::lock_guard lock(mutex);
                released = track->next.released;
            }
            if (!released)
                track->decoder->start();
        }
        return;
    case Command::wake:
        return;
    }
}

bool SoundStream::Core::isHeard(const TrackPtr &track) const
{
    return std::any_of(heard.begin(), heard.end(), [&](const Heard &entry) { return entry.track == track; });
}

void SoundStream::Core::reap(const TrackPtr &track)
{
    if (!track->decoder)
        return;
    std::shared_ptr<TrackDecoder> decoder(std::move(track->decoder));
    reaper->add([decoder]() mutable { decoder.reset(); });
}

GstElement *SoundStream::Core::makeSink(QString *error)
{
    if (!sinkDescription.isEmpty()) {
        GError *rawError = nullptr;
        GstElement *sink =
            gst_parse_bin_from_description(sinkDescription.toUtf8().constData(), TRUE, &rawError);
        GErrorPtr sinkError(rawError);
        if (!sink)
            *error = gstStart::fromUtf8(sinkError ? sinkError->message : nullptr);
        else
            gst_object_ref_sink(sink); // one reference of ours, as for the chosen sinks below
        return sink;
    }
    // The sound server first (PulseAudio, or PipeWire through its PulseAudio service), then the
    // sound card through ALSA. Never a sink that throws the sound away: a player that shows
    // "playing" into nothing is worse than one that says it has no output.
    QStringList reasons;
    for (const char *name : {"pulsesink", "alsasink"}) {
        const bool server = qstrcmp(name, "pulsesink") == 0;
        const QString label = server ? gstStart::tr("servidor de sonido") : QStringLiteral("ALSA");
        GstElementPtr sink = makeElement(name);
        if (!sink) {
            reasons.append(label + QStringLiteral(": ") +
                           gstStart::tr("falta el elemento %1 de GStreamer").arg(QLatin1String(name)));
            continue;
        }
        if (server) {
            // How the desktop's mixer shows the player. Its per-stream volume is the mixer's own:
            // the player never writes it, its volume is the gain in front of the sink.
            const QByteArray icon = DesktopIds::applicationId().toUtf8();
            GstStructurePtr properties(gst_structure_new(
                "properties", "media.role", G_TYPE_STRING, "music", "application.name", G_TYPE_STRING,
                "Orvella", "application.icon_name", G_TYPE_STRING, icon.constData(), "application.id",
                G_TYPE_STRING, icon.constData(), nullptr));
            g_object_set(sink.get(), "client-name", "Orvella", "stream-properties", properties.get(),
                         nullptr);
        }
        // Opening the device (NULL to READY) is what fails without a server or a card; its message
        // goes to a bus of its own, since the sink is in no pipeline yet.
        GstBusPtr sinkBus(gst_bus_new());
        gst_element_set_bus(sink.get(), sinkBus.get());
        const bool opened = gst_element_set_state(sink.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        gst_element_set_bus(sink.get(), nullptr);
        if (opened)
            return GST_ELEMENT(gst_object_ref(sink.get()));
        QString reason = gstStart::tr("no se pudo abrir");
        if (GstMessagePtr message{gst_bus_pop_filtered(sinkBus.get(), GST_MESSAGE_ERROR)}) {
            GError *rawError = nullptr;
            gst_message_parse_error(message.get(), &rawError, nullptr);
            GErrorPtr openError(rawError);
            if (openError && openError->message)
                reason = gstStart::fromUtf8(openError->message);
        }
        reasons.append(label + QStringLiteral(": ") + reason);
        gst_element_set_state(sink.get(), GST_STATE_NULL);
    }
    *error = gstStart::tr("No hay ninguna salida de sonido disponible (%1).")
                 .arg(reasons.join(QStringLiteral("; ")));
    return nullptr;
}

bool SoundStream::Core::ensurePipeline(QString *error)
{
    if (pipeline)
        return true;
    GstElementPtr built(gst_pipeline_new("orvella-stream"));
    GstElementPtr source = makeElement("appsrc");
    GstElementPtr volume = makeElement("volume");
    GstElementPtr convert = makeElement("audioconvert");
    GstElementPtr resample = makeElement("audioresample");
    GstElementPtr filter = makeElement("capsfilter");
    if (!built || !source || !volume || !convert || !resample || !filter) {
        *error = gstStart::tr("Faltan elementos básicos de GStreamer (appsrc, volume, audioconvert, "
                              "audioresample o capsfilter).");
        return false;
    }
    gst_object_ref_sink(built.get());
    GstElementPtr sink(makeSink(error));
    if (!sink)
        return false;
    g_object_set(source.get(), "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, "emit-signals",
                 FALSE, "max-bytes", guint64(0), nullptr);
    gst_bin_add_many(GST_BIN(built.get()), source.get(), volume.get(), convert.get(), resample.get(),
                     filter.get(), sink.get(), nullptr);
    if (!gst_element_link_many(source.get(), volume.get(), convert.get(), resample.get(), filter.get(),
                               sink.get(), nullptr)) {
        *error = gstStart::tr("No se pudo abrir el flujo de audio.");
        gst_element_set_state(built.get(), GST_STATE_NULL);
        return false;
    }
    appsrc = source.get();
    gain = volume.get();
    rateFilter = filter.get();
    bus.reset(gst_element_get_bus(built.get()));
    gst_bus_set_sync_handler(
        bus.get(),
        +[](GstBus *, GstMessage *message, gpointer data) {
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_STREAM_STATUS: {
                // Said by a streaming thread as it starts, on that thread itself.
                GstStreamStatusType type;
                GstElement *from = nullptr;
                gst_message_parse_stream_status(message, &type, &from);
                if (type == GST_STREAM_STATUS_TYPE_ENTER)
                    raiseThisThread("streaming");
                break;
            }
            case GST_MESSAGE_EOS:
            case GST_MESSAGE_ERROR:
            case GST_MESSAGE_CLOCK_LOST:
                static_cast<Core *>(data)->poke();
                break;
            default:
                break;
            }
            return GST_BUS_PASS;
        },
        this, nullptr);
    if (gst_element_set_state(built.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        *error = gstStart::tr("No se pudo abrir el flujo de audio.");
        gst_element_set_state(built.get(), GST_STATE_NULL);
        bus.reset();
        return false;
    }
    pipeline = std::move(built);
    appliedVolume = -1;
    transport = Transport::idle;
    return true;
}

void SoundStream::Core::dropPipeline()
{
    if (!pipeline)
        return;
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    pipeline.reset();
    bus.reset();
    appsrc = gain = rateFilter = nullptr;
    caps.reset();
    transport = Transport::idle;
}

void SoundStream::Core::setState(GstState state)
{
    if (pipeline && gst_element_set_state(pipeline.get(), state) == GST_STATE_CHANGE_FAILURE)
        qCDebug(lcOutput) << "the stream refused state" << gst_element_state_get_name(state);
}

void SoundStream::Core::stopSound()
{
    // READY lets the server stream go, with every sample still queued in it; the connection stays.
    if (pipeline && transport != Transport::idle)
        setState(GST_STATE_READY);
    transport = Transport::idle;
    for (const Heard &entry : heard)
        if (entry.track != owner)
            entry.track->playing = false;
    {
        std::lock_guard lock(mutex);
        for (const Heard &entry : heard)
            if (entry.track->next.phase == NextTrack::Phase::handedOn)
                entry.track->next.phase = NextTrack::Phase::answered;
    }
    heard.clear();
    reading.reset();
    readEndSince.reset();
    endPushed = false;
    heardNs = 0;
}

void SoundStream::Core::fail(const TrackPtr &track, const QString &text)
{
    track->failed = true;
    track->playing = false;
    track->notifyError(text);
}

void SoundStream::Core::hardStart(const TrackPtr &track, bool playing, gint64 startNs, int landsSeek)
{
    qCDebug(lcOutput) << "new start at" << startNs / 1e9 << (playing ? "playing" : "paused");
    if (owner && owner != track)
        owner->playing = false;
    stopSound();
    owner = track;
    if (!track->decoder)
        return;
    QString error;
    if (!ensurePipeline(&error)) {
        track->startAtNs = startNs;
        fail(track, error);
        return;
    }
    {
        std::lock_guard lock(mutex);
        NextTrack &next = track->next;
        next.takenOver = true;
        if (track->ended || next.phase == NextTrack::Phase::movedOn) {
            // Played to its end before: what follows is asked anew.
            next.phase = NextTrack::Phase::reading;
            next.queued.reset();
        }
    }
    track->ended = false;
    track->endToSay = false;
    if (track->readFrom || startNs != 0)
        track->decoder->seek(startNs);
    track->readFrom = false;
    track->readNs = startNs;
    track->startAtNs = startNs;
    track->setPosition(double(startNs) / GST_SECOND);
    heardMoving = false;
    track->decoder->start();

    const int startRate = track->rate > 0 ? track->rate : 44100;
    GstCapsPtr output(gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, startRate, "channels",
                                          G_TYPE_INT, 2, nullptr));
    g_object_set(rateFilter, "caps", output.get(), nullptr);
    caps.reset();
    rate = 0;
    baseNs = 0;
    samples = 0;
    discont = true;
    heard.push_back({track, 0, startNs, false, landsSeek});
    reading = track;
    readEndSince.reset();
    endPushed = false;
    // The gain is in place before the first sample.
    applyVolume();
    setState(playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    transport = playing ? Transport::playing : Transport::paused;
    heardAt = Clock::now();
}

void SoundStream::Core::pollBus()
{
    if (!bus)
        return;
    while (GstMessagePtr message{gst_bus_pop(bus.get())}) {
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR: {
            // Most often the sound server went away. The track keeps its place; the next play
            // connects anew and goes on from there.
            const QString text = errorText(message.get());
            TrackPtr failed = owner ? owner : (heard.empty() ? nullptr : heard.front().track);
            const double at = failed ? failed->heardPosition() : 0;
            stopSound();
            dropPipeline();
            if (failed) {
                failed->startAtNs = toNs(at);
                fail(failed, text);
            }
            return;
        }
        case GST_MESSAGE_EOS:
            endHeard();
            break;
        case GST_MESSAGE_CLOCK_LOST:
            if (transport == Transport::playing) {
                setState(GST_STATE_PAUSED);
                setState(GST_STATE_PLAYING);
            }
            break;
        case GST_MESSAGE_STATE_CHANGED:
        case GST_MESSAGE_STREAM_STATUS:
        case GST_MESSAGE_STREAM_START:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_NEW_CLOCK:
        case GST_MESSAGE_LATENCY:
        case GST_MESSAGE_TAG:
        case GST_MESSAGE_RESET_TIME:
            break;
        default:
            qCDebug(lcOutput) << "stream message not handled:" << GST_MESSAGE_TYPE_NAME(message.get())
                              << "from" << GST_MESSAGE_SRC_NAME(message.get());
            break;
        }
    }
}

void SoundStream::Core::updateHeard()
{
    if (!pipeline || transport == Transport::idle || heard.empty())
        return;
    gint64 position = 0;
    if (!gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &position) || position < 0)
        return;
    // Heard sound only moves on within one start. pulsesink's stream on PipeWire answers 0 for a
    // while after a resume: the position then goes on from the last one it gave, by the clock.
    const auto now = Clock::now();
    if (position >= heardNs) {
        if (position > heardNs && transport == Transport::playing)
            heardMoving = true;
        heardNs = position;
        heardAt = now;
    } else if (transport == Transport::playing) {
        const gint64 since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - heardAt).count();
        heardNs = std::min(heardNs + since, std::max(pushedEndNs(), heardNs));
        heardAt = now;
    }
    position = heardNs;
    while (heard.size() >= 2 && position >= heard[1].startNs)
        moveOn();
    Heard &front = heard.front();
    const double duration = front.track->durationSeconds;
    const auto inFile = [&](gint64 streamNs) {
        const gint64 ns = front.fileStartNs + std::max<gint64>(streamNs - front.startNs, 0);
        return std::min(double(ns) / GST_SECOND, duration);
    };
    // Never back within one start: the clock may have taken it a little past this reading.
    const double seconds = std::max(inFile(position), front.track->heardPosition());
    double runsTo = -1;
    if (transport == Transport::playing && heardMoving)
        runsTo = std::min(inFile(heard.size() >= 2 ? heard[1].startNs : pushedEndNs()),
                          inFile(position) + longestRun);
    front.track->setPosition(seconds, runsTo);
    if (front.landsSeek) {
        front.track->seekLanded = std::exchange(front.landsSeek, 0);
    }
}

// The last sample of the front track has been heard: the one after it sounds now.
void SoundStream::Core::moveOn()
{
    const TrackPtr done = heard.front().track;
    heard.pop_front();
    const TrackPtr now = heard.front().track;
    bool takenOver = false;
    {
        std::lock_guard lock(mutex);
        if (done->next.phase == NextTrack::Phase::handedOn)
            done->next.phase = NextTrack::Phase::movedOn;
        takenOver = done->next.takenOver;
        if (!takenOver)
            done->next.endBeforeTakeOver = true;
    }
    done->setPosition(done->durationSeconds);
    done->ended = true;
    done->playing = false;
    now->playing = transport == Transport::playing;
    if (takenOver)
        done->notifyFinished();
}

// Every sample pushed has been heard: the last track has ended, and the stream rests.
void SoundStream::Core::endHeard()
{
    qCDebug(lcOutput) << "end heard";
    while (heard.size() >= 2)
        moveOn();
    if (heard.empty())
        return;
    const TrackPtr last = heard.front().track;
    bool takenOver = false;
    {
        std::lock_guard lock(mutex);
        takenOver = last->next.takenOver;
        if (!takenOver)
            last->next.endBeforeTakeOver = true;
    }
    last->setPosition(last->durationSeconds);
    last->ended = true;
    last->playing = false;
    last->startAtNs = 0;
    // Resting at READY: the next start makes a fresh server stream (a stream left paused at its
    // end keeps PipeWire's position at 0 when it starts again).
    stopSound();
    if (takenOver)
        last->notifyFinished();
}

gint64 SoundStream::Core::pushedEndNs() const
{
    return rate > 0 ? baseNs + gint64(gst_util_uint64_scale(samples, GST_SECOND, guint64(rate))) : baseNs;
}

bool SoundStream::Core::feed()
{
    if (!pipeline || transport == Transport::idle || !reading || endPushed)
        return false;
    const TrackPtr track = reading;
    if (track->failed) {
        // Said by the decoder already. A next track that fails before it is heard is left out:
        // the one before ends as if nothing followed.
        if (heard.size() >= 2 && heard.back().track == track) {
            heard.pop_back();
            {
                std::lock_guard lock(mutex);
                if (heard.back().track->next.phase == NextTrack::Phase::handedOn)
                    heard.back().track->next.phase = NextTrack::Phase::answered;
                heard.back().track->next.queued.reset();
            }
            reading.reset();
            gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
            endPushed = true;
        } else {
            stopSound();
        }
        return false;
    }
    const int pushRate = rate > 0 ? rate : std::max(track->rate, 8000);
    if (gst_app_src_get_current_level_bytes(GST_APP_SRC(appsrc)) >=
        guint64(queueSeconds * pushRate * bytesPerFrame)) {
        fed = Fed::full;
        return false;
    }
    GstSamplePtr sample = track->decoder->pull(pullWait);
    if (!sample) {
        fed = Fed::starved;
        return track->decoder->atEnd() && readEnded(track);
    }
    fed = Fed::pushed;
    push(track, sample.get());
    track->readFrom = true;
    askIfDue(track, false);
    return true;
}

void SoundStream::Core::askIfDue(const TrackPtr &track, bool atEnd)
{
    {
        std::lock_guard lock(mutex);
        NextTrack &next = track->next;
        if (!next.takenOver || next.phase != NextTrack::Phase::reading)
            return;
        if (!atEnd && track->readNs < toNs(track->durationSeconds) - askAheadNs)
            return;
        next.phase = NextTrack::Phase::asked;
        next.askedAt = Clock::now();
    }
    track->notifyWillFinish();
}

// The decoder of `track` has delivered its last sample. True when the stream goes on into another.
bool SoundStream::Core::readEnded(const TrackPtr &track)
{
    const auto now = Clock::now();
    if (!readEndSince) {
        qCDebug(lcOutput) << "read to the end at" << pushedEndNs() / 1e9;
        readEndSince = now;
        const gint64 left = std::max<gint64>(pushedEndNs() - heardNs - drainedNs, 0);
        queuedAtReadEnd = std::min<Clock::duration>(std::chrono::nanoseconds(left), longestQueuedWait);
    }
    const auto waited = now - *readEndSince;
    TrackPtr next;
    {
        std::unique_lock lock(mutex);
        NextTrack &protocol = track->next;
        if (!protocol.takenOver && waited < std::max<Clock::duration>(takeOverTimeout, queuedAtReadEnd))
            return false; // asked once taken over
        if (protocol.takenOver && protocol.phase == NextTrack::Phase::reading) {
            lock.unlock();
            askIfDue(track, true);
            return false;
        }
        if (protocol.phase == NextTrack::Phase::asked &&
            (now - std::max(protocol.askedAt, *readEndSince) < nextAnswerTimeout || waited < queuedAtReadEnd))
            return false;
        if (protocol.phase == NextTrack::Phase::answered)
            next = protocol.queued.lock();
        if (next && (next->next.released || !next->decoder || next->failed))
            next.reset();
    }
    if (next && next != track) {
        handOn(track, next);
        return true;
    }
    qCDebug(lcOutput) << "nothing follows: the stream ends at" << pushedEndNs() / 1e9;
    gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
    endPushed = true;
    return false;
}

void SoundStream::Core::handOn(const TrackPtr &from, const TrackPtr &next)
{
    qCDebug(lcOutput) << "handing on at" << pushedEndNs() / 1e9;
    {
        std::lock_guard lock(mutex);
        from->next.phase = NextTrack::Phase::handedOn;
        next->next.phase = NextTrack::Phase::reading;
        next->next.takenOver = false;
        next->next.endBeforeTakeOver = false;
    }
    if (next->readFrom || next->startAtNs != 0)
        next->decoder->seek(next->startAtNs);
    next->readFrom = false;
    next->readNs = next->startAtNs;
    next->setPosition(double(next->startAtNs) / GST_SECOND);
    next->ended = false;
    next->decoder->start();
    heard.push_back({next, pushedEndNs(), next->startAtNs, false, 0});
    reading = next;
    readEndSince.reset();
}

void SoundStream::Core::push(const TrackPtr &track, GstSample *sample)
{
    GstBuffer *in = gst_sample_get_buffer(sample);
    GstCaps *sampleCaps = gst_sample_get_caps(sample);
    if (!in || !sampleCaps)
        return;
    int sampleRate = 0;
    gst_structure_get_int(gst_caps_get_structure(sampleCaps, 0), "rate", &sampleRate);
    if (sampleRate <= 0)
        return;
    if (!caps || sampleRate != rate) {
        // The stream's caps say the rate alone, the same for every decoder: new caps reaching the
        // sink would make it a new server stream (a break, and the mixer's volume lost).
        if (caps) {
            baseNs = pushedEndNs();
            samples = 0;
        }
        rate = sampleRate;
        caps.reset(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout",
                                       G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, rate, "channels",
                                       G_TYPE_INT, 2, "channel-mask", GST_TYPE_BITMASK, guint64(0x3),
                                       nullptr));
        gst_app_src_set_caps(GST_APP_SRC(appsrc), caps.get());
    }
    guint64 frames = gst_buffer_get_size(in) / bytesPerFrame;
    if (frames == 0)
        return;
    // Where these samples sit among the file's own: the decoded ones that are not (an MP3's
    // encoder delay and padding) are left out.
    const GstSegment *segment = gst_sample_get_segment(sample);
    std::optional<gint64> index;
    if (segment && segment->format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID(in)) {
        const guint64 inFile = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(in));
        if (GST_CLOCK_TIME_IS_VALID(inFile))
            index = gint64(gst_util_uint64_scale_round(inFile, guint64(rate), GST_SECOND)) -
                    track->decoder->trimStartSamples();
    }
    guint64 skip = 0;
    if (index) {
        const qint64 kept = track->decoder->keptSamples();
        const gint64 first = std::max<gint64>(*index, 0);
        const gint64 last =
            kept >= 0 ? std::min<gint64>(*index + gint64(frames), kept) : *index + gint64(frames);
        if (last <= first)
            return;
        skip = guint64(first - *index);
        frames = guint64(last - first);
        index = first;
    }
    const gint64 pts = pushedEndNs();
    samples += frames;
    const gint64 end = pushedEndNs();
    if (index) {
        const gint64 inFileNs = gint64(gst_util_uint64_scale(guint64(*index), GST_SECOND, guint64(rate)));
        Heard &last = heard.back();
        if (last.track == track && !last.fileStartKnown) {
            last.fileStartNs = inFileNs;
            last.fileStartKnown = true;
        }
        track->readNs = inFileNs + (end - pts);
    }

    // Shares the samples, carries our own timestamps.
    GstBuffer *out =
        gst_buffer_copy_region(in, GstBufferCopyFlags(GST_BUFFER_COPY_METADATA | GST_BUFFER_COPY_MEMORY),
                               skip * bytesPerFrame, frames * bytesPerFrame);
    GST_BUFFER_PTS(out) = GstClockTime(pts);
    GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(out) = GstClockTime(end - pts);
    GST_BUFFER_OFFSET(out) = GST_BUFFER_OFFSET_NONE;
    GST_BUFFER_OFFSET_END(out) = GST_BUFFER_OFFSET_NONE;
    if (std::exchange(discont, false))
        GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DISCONT);
    else
        GST_BUFFER_FLAG_UNSET(out, GST_BUFFER_FLAG_DISCONT);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), out);
}

void SoundStream::Core::applyVolume()
{
    if (!gain)
        return;
    const TrackPtr &from = owner ? owner : (heard.empty() ? nullptr : heard.front().track);
    if (!from)
        return;
    const double wanted = std::clamp(double(from->volume.load()), 0.0, maxVolume);
    if (wanted == appliedVolume)
        return;
    appliedVolume = wanted;
    g_object_set(gain, "volume", wanted, nullptr);
}

// ---- SoundStream, the main thread's side ----

std::shared_ptr<SoundStream> SoundStream::start(QString sinkDescription,
                                                std::shared_ptr<PipelineReaper> reaper)
{
    auto core = std::make_shared<Core>(std::move(sinkDescription), std::move(reaper));
    std::shared_ptr<SoundStream> stream(new SoundStream(core));
    stream->m_thread = std::thread([core] { core->run(); });
    return stream;
}

SoundStream::SoundStream(std::shared_ptr<Core> core) : m_core(std::move(core))
{
}

SoundStream::~SoundStream()
{
    std::unique_lock lock(m_core->mutex);
    m_core->quit = true;
    m_core->wake.notify_all();
    const bool done =
        m_core->ended.wait_for(lock, std::chrono::seconds(3), [this] { return m_core->finished; });
    lock.unlock();
    if (!m_thread.joinable())
        return;
    if (done)
        m_thread.join();
    else
        m_thread.detach(); // held by a stalled server: it ends with the process, holding its own core
}

void SoundStream::play(const TrackPtr &track)
{
    {
        std::lock_guard lock(m_core->mutex);
        track->next.takenOver = true;
    }
    m_core->enqueue({Core::Command::play, track});
}

void SoundStream::pause(const TrackPtr &track)
{
    m_core->enqueue({Core::Command::pause, track});
}

void SoundStream::stop(const TrackPtr &track, int seekGeneration)
{
    m_core->enqueue({Core::Command::stop, track, 0, seekGeneration});
}

void SoundStream::seek(const TrackPtr &track, double seconds, int seekGeneration)
{
    m_core->enqueue({Core::Command::seek, track, toNs(seconds), seekGeneration});
}

void SoundStream::release(const TrackPtr &track)
{
    {
        std::lock_guard lock(m_core->mutex);
        track->next.released = true;
        track->next.queued.reset();
    }
    m_core->enqueue({Core::Command::release, track});
}

void SoundStream::volumeChanged()
{
    m_core->enqueue({Core::Command::wake, nullptr});
}

void SoundStream::queueNext(const TrackPtr &track, const TrackPtr &next)
{
    bool withdraw = false;
    bool prepare = false;
    {
        std::lock_guard lock(m_core->mutex);
        NextTrack &protocol = track->next;
        const TrackPtr before = protocol.queued.lock();
        protocol.queued = next;
        switch (protocol.phase) {
        case NextTrack::Phase::reading:
        case NextTrack::Phase::asked:
        case NextTrack::Phase::answered:
            protocol.phase = NextTrack::Phase::answered;
            prepare = next && next != track && next != before;
            break;
        case NextTrack::Phase::handedOn:
        case NextTrack::Phase::movedOn:
            withdraw = next != before;
            break;
        }
    }
    if (withdraw)
        m_core->enqueue({Core::Command::withdraw, track});
    if (prepare)
        m_core->enqueue({Core::Command::prepare, next});
}

bool SoundStream::hasMovedOn(const TrackPtr &track)
{
    std::lock_guard lock(m_core->mutex);
    return track->next.phase == NextTrack::Phase::movedOn && track->next.queued.lock();
}

bool SoundStream::takeOver(const TrackPtr &track, const TrackPtr &previous, bool *endedAlready)
{
    {
        std::lock_guard lock(m_core->mutex);
        NextTrack &before = previous->next;
        if (before.phase != NextTrack::Phase::movedOn || before.queued.lock() != track)
            return false;
        before.queued.reset();
        before.phase = NextTrack::Phase::answered;
        track->next.takenOver = true;
        *endedAlready = std::exchange(track->next.endBeforeTakeOver, false);
    }
    m_core->enqueue({Core::Command::takeOver, track});
    return true;
}
