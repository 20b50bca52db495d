#include "engine/gstreamer/gst_sound_stream.h"

#include "engine/gstreamer/gst_startup.h"
#include "engine/gstreamer/gst_teardown.h"

#include <QCoreApplication>

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cmath>

namespace {

// How often the control thread reads what the sink has played while the stream plays: the grain
// of the position shown and of the moment a file's end is said.
constexpr auto pollInterval = std::chrono::milliseconds(10);
// How long before a file's end its delegate is asked what follows: time for the main thread to
// open the next file even when it is busy.
constexpr double askAheadSeconds = 2.5;
// How long the end of a file read whole waits for the answer to what follows. The sound already
// queued plays on meanwhile; a main thread busier than this gets the usual end.
constexpr auto nextAnswerTimeout = std::chrono::milliseconds(500);
// How long one pull from a decoder waits before the feed looks whether it was cut off.
constexpr GstClockTime pullTimeout = 20 * GST_MSECOND;
// How long a start waits for its first samples to be at the sink before it plays anyway.
constexpr auto prerollLimit = std::chrono::milliseconds(400);
// How far past the last reading the position is carried on by the clock.
constexpr auto maxCarryOn = std::chrono::milliseconds(60);
// What the appsrc holds at most before the feed waits: the sink's own buffer is behind it.
constexpr double queuedSeconds = 0.1;
// What the stream tells the sound server about itself: how mixers name and group it.
constexpr const char *applicationName = "Orvella";
// The desktop entry's name, which is also its icon's.
constexpr const char *applicationIcon = "org.orvella.Orvella";

QString tr(const char *text)
{
    return QCoreApplication::translate("GstAudioOutput", text);
}

GstClockTime framesToTime(guint64 frames, int rate)
{
    return rate > 0 ? gst_util_uint64_scale(frames, GST_SECOND, guint64(rate)) : 0;
}

} // namespace

GstSoundStream::GstSoundStream(QString sinkDescription, std::shared_ptr<GstTeardown> teardown)
    : m_sinkDescription(std::move(sinkDescription)), m_teardown(std::move(teardown))
{
    m_busLink->stream = this;
    m_control = std::thread([this] { runControl(); });
    m_feed = std::thread([this] { runFeed(); });
}

GstSoundStream::~GstSoundStream()
{
    {
        std::lock_guard lock(m_busLink->mutex);
        m_busLink->stream = nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        ++m_feedGeneration;
    }
    m_feedWake.notify_all();
    m_feed.join();
    post([this] {
        {
            std::lock_guard lock(m_mutex);
            m_appsrc = m_capsHold = m_gain = nullptr;
        }
        // Ended on the teardown's thread: a stalled server must not hold up the player's exit.
        m_teardown->add(std::move(m_pipeline));
    });
    {
        std::lock_guard lock(m_jobMutex);
        m_jobsQuit = true;
    }
    m_jobWake.notify_all();
    m_control.join();
    if (m_pushedCaps)
        gst_caps_unref(m_pushedCaps);
}

void GstSoundStream::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_jobMutex);
        m_jobs.push_back(std::move(job));
    }
    m_jobWake.notify_all();
}

void GstSoundStream::fire(std::vector<Notice> &notices)
{
    for (Notice &notice : notices)
        notice();
    notices.clear();
}

// --- The main thread's commands ---

void GstSoundStream::warmUp()
{
    post([this] {
        const QString error = ensurePipeline();
        if (!error.isEmpty())
            qCDebug(lcOutput) << "no sound output yet:" << error;
    });
}

void GstSoundStream::start(const GstTrackSourcePtr &source, double seconds, bool playing)
{
    quint64 serial = 0;
    quint64 generation = 0;
    {
        std::lock_guard lock(m_mutex);
        m_active = source;
        serial = ++m_commandSerial;
        generation = ++m_feedGeneration;
        m_feedHeld = true;
        m_segments.clear();
        m_drained = false;
        m_heard = GST_CLOCK_TIME_NONE;
        source->asked = false;
        source->answered = false;
    }
    source->playing = playing;
    source->ended = false;
    source->movedOn = false;
    source->lost = false;
    post([this, source, seconds, playing, serial, generation] {
        doStart(source, seconds, playing, serial, generation);
    });
}

void GstSoundStream::pause(const GstTrackSourcePtr &source)
{
    quint64 serial = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_active != source)
            return;
        serial = ++m_commandSerial;
    }
    source->playing = false;
    post([this, source, serial] { doSetPlaying(source, false, serial); });
}

void GstSoundStream::resume(const GstTrackSourcePtr &source)
{
    quint64 serial = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_active != source)
            return;
        serial = ++m_commandSerial;
    }
    source->playing = true;
    post([this, source, serial] { doSetPlaying(source, true, serial); });
}

void GstSoundStream::detach(const GstTrackSourcePtr &source)
{
    bool stop = false;
    GstTrackSourcePtr restart;
    double restartAt = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_active && m_active->next == source)
            m_active->next = nullptr;
        for (Segment &segment : m_segments) {
            if (segment.source->next == source)
                segment.source->next = nullptr;
        }
        if (m_active == source) {
            m_active = nullptr;
            ++m_commandSerial;
            ++m_feedGeneration;
            m_feedHeld = true;
            m_segments.clear();
            m_drained = false;
            stop = true;
        } else if (m_segments.size() > 1 && m_segments[1].source == source) {
            // Fed into the sound already, not heard yet: the file before it goes on alone.
            restart = m_segments.front().source;
            restartAt = m_segments.front().fileStart;
            if (GST_CLOCK_TIME_IS_VALID(m_heard) && m_heard > m_segments.front().streamStart)
                restartAt += double(m_heard - m_segments.front().streamStart) / GST_SECOND;
        }
    }
    if (stop)
        post([this] { doStop(); });
    if (restart)
        start(restart, restartAt, restart->playing);
}

void GstSoundStream::queueNext(const GstTrackSourcePtr &source, const GstTrackSourcePtr &next)
{
    bool restart = false;
    bool prepare = false;
    double restartAt = 0;
    {
        std::lock_guard lock(m_mutex);
        source->next = next;
        source->answered = true;
        if (m_segments.size() > 1 && m_segments.front().source == source && m_segments[1].source != next) {
            // The stream feeds another next already: this file goes on from where it is heard.
            restart = true;
            restartAt = m_segments.front().fileStart;
            if (GST_CLOCK_TIME_IS_VALID(m_heard) && m_heard > m_segments.front().streamStart)
                restartAt += double(m_heard - m_segments.front().streamStart) / GST_SECOND;
        }
        prepare = next && m_active == source;
    }
    m_feedWake.notify_all();
    if (restart)
        start(source, restartAt, source->playing);
    else if (prepare)
        post([this, next] { doPrepare(next); });
}

void GstSoundStream::setVolume(const GstTrackSourcePtr &source, double volume)
{
    source->volume = volume;
    std::lock_guard lock(m_mutex);
    if (m_gain && !m_segments.empty() && m_segments.front().source == source)
        g_object_set(m_gain, "volume", volume, nullptr);
}

void GstSoundStream::askAgainIfUnanswered(const GstTrackSourcePtr &source)
{
    {
        std::lock_guard lock(m_mutex);
        if (!source->asked || source->answered)
            return;
        source->askedAt = std::chrono::steady_clock::now();
    }
    m_feedWake.notify_all();
    source->willFinish();
}

void GstSoundStream::replaceDecoder(const GstTrackSourcePtr &source, std::shared_ptr<GstTrackDecoder> decoder)
{
    std::lock_guard lock(m_mutex);
    source->decoder = std::move(decoder);
}

bool GstSoundStream::isActive(const GstTrackSourcePtr &source) const
{
    std::lock_guard lock(m_mutex);
    return m_active == source;
}

std::optional<double> GstSoundStream::heardPosition(const GstTrackSourcePtr &source) const
{
    std::lock_guard lock(m_mutex);
    if (m_appliedSerial != m_commandSerial || m_segments.empty() || m_segments.front().source != source)
        return std::nullopt;
    const Segment &heard = m_segments.front();
    if (!GST_CLOCK_TIME_IS_VALID(m_heard) || m_heard < heard.streamStart)
        return heard.fileStart;
    double at = heard.fileStart + double(m_heard - heard.streamStart) / GST_SECOND;
    if (m_running && m_heardMoving) {
        const auto since = std::chrono::steady_clock::now() - m_heardAt;
        at += std::chrono::duration<double>(std::min<std::chrono::steady_clock::duration>(since, maxCarryOn))
                  .count();
    }
    return at;
}

// --- The control thread ---

void GstSoundStream::runControl()
{
    std::unique_lock lock(m_jobMutex);
    for (;;) {
        if (m_jobs.empty() && !m_jobsQuit) {
            if (m_polling)
                m_jobWake.wait_for(lock, pollInterval);
            else
                m_jobWake.wait(lock, [this] { return m_jobsQuit || !m_jobs.empty(); });
        }
        if (m_jobs.empty()) {
            if (m_jobsQuit)
                return;
            lock.unlock();
            poll();
            lock.lock();
            continue;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

void GstSoundStream::doStart(const GstTrackSourcePtr &source, double seconds, bool playing, quint64 serial,
                             quint64 generation)
{
    const auto superseded = [&] {
        std::lock_guard lock(m_mutex);
        if (m_feedGeneration == generation)
            return false;
        m_appliedSerial = std::max(m_appliedSerial, serial);
        return true;
    };
    if (superseded())
        return;
    const QString error = ensurePipeline();
    if (!error.isEmpty()) {
        {
            std::lock_guard lock(m_mutex);
            m_appliedSerial = std::max(m_appliedSerial, serial);
        }
        source->playing = false;
        source->lost = true;
        source->resumeAt = seconds;
        source->decodeError(error);
        return;
    }
    // What the stream still holds of whatever played before goes at once.
    if (m_streamStarted)
        gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
    std::shared_ptr<GstTrackDecoder> decoder;
    GstTrackSourcePtr next;
    {
        std::lock_guard lock(m_mutex);
        decoder = source->decoder;
        next = source->next;
    }
    if (decoder->untouchedAt() != seconds)
        decoder->seek(seconds);
    decoder->setPlaying();
    if (next)
        doPrepare(next);
    {
        std::lock_guard lock(m_mutex);
        if (m_feedGeneration != generation) {
            m_appliedSerial = std::max(m_appliedSerial, serial);
            return;
        }
        Segment segment;
        segment.source = source;
        segment.fileStart = seconds;
        m_segments.push_back(std::move(segment));
        m_feedHeld = false;
        qCDebug(lcOutput) << "start at" << seconds << (playing ? "playing" : "paused");
        m_heard = GST_CLOCK_TIME_NONE;
        m_heardMoving = false;
        if (m_gain)
            g_object_set(m_gain, "volume", source->volume.load(), nullptr);
    }
    m_feedWake.notify_all();
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    m_streamStarted = true;
    if (playing)
        waitForPreroll(generation);
    if (playing)
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    m_polling = playing;
    std::lock_guard lock(m_mutex);
    m_running = playing;
    m_appliedSerial = std::max(m_appliedSerial, serial);
}

void GstSoundStream::waitForPreroll(quint64 generation)
{
    // A sink that plays on its clock drops what comes late: set to play before the first samples
    // are at hand (a decoder just started, a server stream being made), it would skip the start of
    // the file. It plays once it holds its first samples and some more are queued behind them.
    const auto deadline = std::chrono::steady_clock::now() + prerollLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const GstStateChangeReturn state =
            gst_element_get_state(m_pipeline.get(), nullptr, nullptr, 5 * GST_MSECOND);
        std::lock_guard lock(m_mutex);
        if (m_feedGeneration != generation || state == GST_STATE_CHANGE_FAILURE)
            return;
        const bool queued =
            m_drained ||
            (m_appsrc && gst_app_src_get_current_level_bytes(GST_APP_SRC(m_appsrc)) >= m_lowWaterBytes / 2);
        if (state == GST_STATE_CHANGE_SUCCESS && queued)
            return;
    }
    qCDebug(lcOutput) << "the stream plays before its first samples are queued";
}

void GstSoundStream::doSetPlaying(const GstTrackSourcePtr &source, bool playing, quint64 serial)
{
    bool active = false;
    {
        std::lock_guard lock(m_mutex);
        active = m_active == source && m_pipeline;
    }
    if (active) {
        gst_element_set_state(m_pipeline.get(), playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
        m_polling = playing;
        {
            std::lock_guard lock(m_mutex);
            m_running = playing;
        }
        if (!playing)
            poll();
    }
    std::lock_guard lock(m_mutex);
    m_appliedSerial = std::max(m_appliedSerial, serial);
}

void GstSoundStream::doStop()
{
    m_polling = false;
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_appliedSerial = std::max(m_appliedSerial, m_commandSerial);
    }
    if (!m_pipeline || !m_streamStarted)
        return;
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
}

void GstSoundStream::doPrepare(const GstTrackSourcePtr &source)
{
    std::shared_ptr<GstTrackDecoder> decoder;
    bool inTheSound = false;
    {
        std::lock_guard lock(m_mutex);
        for (const Segment &segment : m_segments)
            inTheSound = inTheSound || segment.source == source;
        decoder = source->decoder;
    }
    // Read in part before (followed, then cut off): from its start again. One the feed follows
    // already is left where it is.
    if (!inTheSound && decoder->untouchedAt() != 0)
        decoder->seek(0);
    decoder->setPlaying();
}

void GstSoundStream::poll()
{
    if (!m_pipeline || !m_streamStarted)
        return;
    gint64 position = 0;
    if (!gst_element_query_position(m_pipeline.get(), GST_FORMAT_TIME, &position) || position < 0)
        return;
    std::vector<Notice> notices;
    {
        std::lock_guard lock(m_mutex);
        if (m_feedHeld || m_segments.empty())
            return;
        m_heardMoving = GST_CLOCK_TIME_IS_VALID(m_heard) && GstClockTime(position) > m_heard;
        m_heard = GstClockTime(position);
        m_heardAt = std::chrono::steady_clock::now();
        promoteUpTo(m_heard, notices);
        const Segment &heard = m_segments.front();
        if (m_heard >= heard.streamStart)
            heard.source->resumeAt = heard.fileStart + double(m_heard - heard.streamStart) / GST_SECOND;
    }
    fire(notices);
}

void GstSoundStream::promoteUpTo(GstClockTime heard, std::vector<Notice> &notices)
{
    while (m_segments.size() > 1 && m_segments[1].streamStart <= heard) {
        const GstTrackSourcePtr done = m_segments.front().source;
        m_segments.pop_front();
        const GstTrackSourcePtr &now = m_segments.front().source;
        done->playing = false;
        done->movedOn = true;
        done->ended = true;
        now->playing = m_running;
        if (m_active == done)
            m_active = now;
        if (m_gain)
            g_object_set(m_gain, "volume", now->volume.load(), nullptr);
        qCDebug(lcOutput) << "the next file is heard at" << double(heard) / GST_SECOND;
        notices.push_back([done] { done->finished(); });
    }
}

void GstSoundStream::onEnd(GstElement *pipeline)
{
    if (pipeline != m_pipeline.get())
        return;
    std::vector<Notice> notices;
    {
        std::lock_guard lock(m_mutex);
        if (!m_drained || m_eosGeneration != m_feedGeneration || m_segments.empty())
            return;
        qCDebug(lcOutput) << "the stream ended";
        promoteUpTo(GST_CLOCK_TIME_NONE, notices);
        const GstTrackSourcePtr last = m_segments.front().source;
        m_segments.clear();
        m_running = false;
        last->playing = false;
        last->ended = true;
        if (!last->failed)
            notices.push_back([last] { last->finished(); });
    }
    m_polling = false;
    fire(notices);
}

void GstSoundStream::onError(GstElement *pipeline, const QString &text)
{
    if (pipeline != m_pipeline.get())
        return;
    qCWarning(lcOutput) << "the sound stream failed:" << text;
    GstTrackSourcePtr source;
    {
        std::lock_guard lock(m_mutex);
        source = !m_segments.empty() ? m_segments.front().source : m_active;
        m_active = source;
        ++m_feedGeneration;
        m_feedHeld = true;
        m_segments.clear();
        m_drained = false;
        m_running = false;
    }
    m_polling = false;
    // At once, and here: GStreamer's sinks share one connection per server, and a new sink made
    // while the old one holds the dead connection would be handed it too.
    endPipeline();
    if (source) {
        source->playing = false;
        source->lost = true;
        source->decodeError(text);
    }
}

GstClockTime GstSoundStream::endOf(const Segment &segment) const
{
    return segment.streamStart + framesToTime(segment.frames, segment.rate);
}

void GstSoundStream::endPipeline()
{
    {
        std::lock_guard lock(m_mutex);
        m_appsrc = m_capsHold = m_gain = nullptr;
        if (m_pushedCaps)
            gst_caps_unref(std::exchange(m_pushedCaps, nullptr));
    }
    m_streamStarted = false;
    if (!m_pipeline)
        return;
    if (GstBusPtr bus{gst_element_get_bus(m_pipeline.get())})
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    m_pipeline.reset();
}

GstElement *GstSoundStream::makeSink(QString *error)
{
    if (!m_sinkDescription.isEmpty()) {
        GError *rawError = nullptr;
        GstElement *sink =
            gst_parse_bin_from_description(m_sinkDescription.toUtf8().constData(), TRUE, &rawError);
        GErrorPtr sinkError(rawError);
        if (!sink)
            *error = QString::fromUtf8(sinkError && sinkError->message ? sinkError->message : "");
        else
            gst_object_ref_sink(sink); // one reference of ours, as for the chosen sinks below
        return sink;
    }
    // The sound server first (PulseAudio, or PipeWire through its PulseAudio service), then the
    // sound card through ALSA. Never a sink that throws the sound away: a player that shows
    // "playing" into nothing is worse than one that says it has no output.
    QStringList reasons;
    for (const char *name : {"pulsesink", "alsasink"}) {
        const bool pulse = qstrcmp(name, "pulsesink") == 0;
        const QString label = pulse ? tr("servidor de sonido") : QStringLiteral("ALSA");
        GstElement *sink = gst_element_factory_make(name, nullptr);
        if (!sink) {
            reasons.append(label + QStringLiteral(": ") +
                           tr("falta el elemento %1 de GStreamer").arg(QLatin1String(name)));
            continue;
        }
        gst_object_ref_sink(sink);
        if (pulse) {
            // How mixers name, show and group the stream. Its volume there is the desktop's; the
            // player never writes it.
            GstStructure *properties = gst_structure_new(
                "properties", "media.role", G_TYPE_STRING, "music", "application.name", G_TYPE_STRING,
                applicationName, "application.icon_name", G_TYPE_STRING, applicationIcon, nullptr);
            g_object_set(sink, "client-name", applicationName, "stream-properties", properties, nullptr);
            gst_structure_free(properties);
        }
        // Opening the device (NULL to READY) is what fails without a server or a card; its message
        // goes to a bus of its own, since the sink is in no pipeline yet.
        GstBusPtr bus(gst_bus_new());
        gst_element_set_bus(sink, bus.get());
        const bool opened = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        gst_element_set_bus(sink, nullptr);
        if (opened) {
            // One reference for the caller, as for a description's bin.
            return sink;
        }
        QString reason = tr("no se pudo abrir");
        if (GstMessagePtr message{gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)}) {
            GError *rawError = nullptr;
            gst_message_parse_error(message.get(), &rawError, nullptr);
            GErrorPtr openError(rawError);
            if (openError && openError->message)
                reason = QString::fromUtf8(openError->message);
        }
        reasons.append(label + QStringLiteral(": ") + reason);
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }
    *error = tr("No hay ninguna salida de sonido disponible (%1).").arg(reasons.join(QStringLiteral("; ")));
    return nullptr;
}

QString GstSoundStream::ensurePipeline()
{
    if (m_pipeline)
        return {};
    QString error;
    GstElement *sink = makeSink(&error);
    if (!sink)
        return error;
    GstElementPtr pipeline(gst_pipeline_new("orvella-stream"));
    gst_object_ref_sink(pipeline.get());

    GstElement *appsrc = gst_element_factory_make("appsrc", nullptr);
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resample = gst_element_factory_make("audioresample", nullptr);
    GstElement *capsHold = gst_element_factory_make("capsfilter", nullptr);
    GstElement *gain = gst_element_factory_make("volume", nullptr);
    if (!appsrc || !convert || !resample || !capsHold || !gain) {
        for (GstElement *element : {appsrc, convert, resample, capsHold, gain, sink}) {
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        }
        return tr("Faltan elementos básicos de GStreamer.");
    }
    // Seekable in time: a flushing seek of the stream throws away what it holds, and starts its
    // timeline again at 0. Never blocking: the feed throttles itself.
    g_object_set(appsrc, "format", GST_FORMAT_TIME, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE, "is-live",
                 FALSE, "block", FALSE, "max-bytes", guint64(0), nullptr);
    GstAppSrcCallbacks callbacks = {};
    callbacks.need_data = [](GstAppSrc *, guint, gpointer data) {
        static_cast<GstSoundStream *>(data)->m_feedWake.notify_all();
    };
    callbacks.seek_data = [](GstAppSrc *, guint64, gpointer) -> gboolean { return TRUE; };
    gst_app_src_set_callbacks(GST_APP_SRC(appsrc), &callbacks, this, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), appsrc, convert, resample, capsHold, gain, sink, nullptr);
    gst_object_unref(sink); // the pipeline holds it now
    if (!gst_element_link_many(appsrc, convert, resample, capsHold, gain, sink, nullptr))
        return tr("No se pudo montar la salida de sonido.");
    GstBusPtr bus(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), onBusMessage, new std::shared_ptr<BusLink>(m_busLink),
                             [](gpointer data) { delete static_cast<std::shared_ptr<BusLink> *>(data); });
    if (gst_element_set_state(pipeline.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return tr("No se pudo abrir el flujo de audio.");
    }
    m_pipeline = std::move(pipeline);
    m_streamStarted = false;
    std::lock_guard lock(m_mutex);
    m_appsrc = appsrc;
    m_capsHold = capsHold;
    m_gain = gain;
    if (m_active)
        g_object_set(m_gain, "volume", m_active->volume.load(), nullptr);
    qCDebug(lcOutput) << "sound stream built";
    return {};
}

GstBusSyncReply GstSoundStream::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    BusLink &link = **static_cast<std::shared_ptr<BusLink> *>(data);
    GstElement *pipeline = nullptr;
    if (GstObject *source = GST_MESSAGE_SRC(message)) {
        // The pipeline the message belongs to, to tell it from one ended since.
        GstObject *top = source;
        while (GstObject *parent = GST_OBJECT_PARENT(top))
            top = parent;
        pipeline = GST_IS_ELEMENT(top) ? GST_ELEMENT(top) : nullptr;
    }
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: {
        std::lock_guard lock(link.mutex);
        if (GstSoundStream *stream = link.stream)
            stream->post([stream, pipeline] { stream->onEnd(pipeline); });
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_error(message, &rawError, &rawDebug);
        GErrorPtr error(rawError);
        GCharPtr debug(rawDebug);
        const QString text = QString::fromUtf8(error && error->message ? error->message : "");
        qCDebug(lcOutput) << "stream error:" << text << (debug ? debug.get() : "");
        std::lock_guard lock(link.mutex);
        if (GstSoundStream *stream = link.stream)
            stream->post([stream, pipeline, text] { stream->onError(pipeline, text); });
        break;
    }
    default:
        qCDebug(lcOutput) << "stream bus: dropped" << GST_MESSAGE_TYPE_NAME(message) << "from"
                          << GST_MESSAGE_SRC_NAME(message);
        break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// --- The feed thread ---

void GstSoundStream::runFeed()
{
    std::unique_lock lock(m_mutex);
    std::vector<Notice> notices;
    for (;;) {
        if (!notices.empty()) {
            lock.unlock();
            fire(notices);
            lock.lock();
            continue;
        }
        if (m_quit)
            return;
        if (m_feedHeld || m_drained || m_segments.empty() || !m_appsrc) {
            m_feedWake.wait(lock);
            continue;
        }
        if (gst_app_src_get_current_level_bytes(GST_APP_SRC(m_appsrc)) >= m_lowWaterBytes) {
            // Woken by the appsrc's need-data; the limit only covers a wake-up that came between
            // the look and the wait.
            m_feedWake.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        const quint64 generation = m_feedGeneration;
        const std::shared_ptr<GstTrackDecoder> decoder = m_segments.back().source->decoder;
        lock.unlock();
        GstSample *sample = decoder->pull(pullTimeout);
        const bool atEnd = !sample && decoder->atEnd();
        lock.lock();
        if (generation != m_feedGeneration || m_segments.empty() || !m_appsrc) {
            if (sample)
                gst_sample_unref(sample);
            continue;
        }
        Segment &segment = m_segments.back();
        if (sample) {
            pushSample(segment, sample, notices);
            gst_sample_unref(sample);
            continue;
        }
        if (atEnd || decoder->failed())
            followOrEnd(lock, notices);
    }
}

void GstSoundStream::pushSample(Segment &segment, GstSample *sample, std::vector<Notice> &notices)
{
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstCaps *caps = gst_sample_get_caps(sample);
    if (!buffer || !caps || gst_caps_get_size(caps) == 0)
        return;
    const GstStructure *structure = gst_caps_get_structure(caps, 0);
    int rate = 0;
    int channels = 0;
    if (!gst_structure_get_int(structure, "rate", &rate) ||
        !gst_structure_get_int(structure, "channels", &channels) || rate <= 0 || channels <= 0)
        return;
    const guint64 frames = gst_buffer_get_size(buffer) / (sizeof(float) * guint(channels));
    if (frames == 0)
        return;
    if (!segment.sawSample) {
        segment.sawSample = true;
        segment.rate = rate;
        // Where in the file the sound starts: after an accurate seek, the decoder's first sample.
        if (const GstSegment *fileSegment = gst_sample_get_segment(sample);
            fileSegment && fileSegment->format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID(buffer)) {
            const guint64 at =
                gst_segment_to_stream_time(fileSegment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            // A decoder that could not land where it was asked (a file without an index) says
            // where it did; within a few frames, the place asked for is the one shown.
            if (GST_CLOCK_TIME_IS_VALID(at) && std::abs(double(at) / GST_SECOND - segment.fileStart) > 0.1)
                segment.fileStart = double(at) / GST_SECOND;
        }
        if (m_segments.size() == 1 && m_capsHold) {
            // A start: the stream takes this file's rate; files that follow are converted to it. A
            // mono file plays as stereo, both sides at its level: servers mix a mono stream into
            // stereo each their own way, and mono and stereo files then share one server stream.
            GstCaps *held = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout",
                                                G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, rate,
                                                "channels", G_TYPE_INT, std::max(channels, 2), nullptr);
            // The same format again leaves the server's stream as it is.
            GstCaps *current = nullptr;
            g_object_get(m_capsHold, "caps", &current, nullptr);
            if (!current || !gst_caps_is_equal(current, held))
                g_object_set(m_capsHold, "caps", held, nullptr);
            if (current)
                gst_caps_unref(current);
            gst_caps_unref(held);
        }
    } else if (rate != segment.rate) {
        // The rate changed within the file: the timeline goes on from where it is.
        segment.fileStart += double(segment.frames) / segment.rate;
        segment.streamStart = endOf(segment);
        segment.frames = 0;
        segment.rate = rate;
    }
    if (!m_pushedCaps || !gst_caps_is_equal(m_pushedCaps, caps)) {
        gst_app_src_set_caps(GST_APP_SRC(m_appsrc), caps);
        gst_caps_replace(&m_pushedCaps, caps);
        m_lowWaterBytes = gsize(double(rate) * channels * sizeof(float) * queuedSeconds);
        // The appsrc asks for more (need-data) as soon as it holds less than that, not only once
        // it has run dry; it never blocks nor drops, whatever it holds.
        g_object_set(m_appsrc, "max-bytes", guint64(m_lowWaterBytes), "min-percent", 99u, nullptr);
    }
    // On the stream's own timeline, sample after sample: what the decoder marked as a break is none
    // here.
    GstBuffer *stamped = gst_buffer_copy(buffer);
    const GstClockTime at = endOf(segment);
    segment.frames += frames;
    GST_BUFFER_PTS(stamped) = at;
    GST_BUFFER_DTS(stamped) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(stamped) = endOf(segment) - at;
    GST_BUFFER_OFFSET(stamped) = GST_BUFFER_OFFSET_NONE;
    GST_BUFFER_OFFSET_END(stamped) = GST_BUFFER_OFFSET_NONE;
    GST_BUFFER_FLAG_UNSET(stamped, GST_BUFFER_FLAG_DISCONT);
    GST_BUFFER_FLAG_UNSET(stamped, GST_BUFFER_FLAG_RESYNC);
    gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), stamped);

    // Near the end: time to ask what follows.
    const GstTrackSourcePtr &source = segment.source;
    const double pushedTo = segment.fileStart + double(segment.frames) / rate;
    const double length = source->decoder->duration();
    if (!source->asked && length > 0 && length - pushedTo <= askAheadSeconds) {
        source->asked = true;
        source->answered = false;
        source->askedAt = std::chrono::steady_clock::now();
        notices.push_back([source] { source->willFinish(); });
    }
}

bool GstSoundStream::followOrEnd(std::unique_lock<std::mutex> &lock, std::vector<Notice> &notices)
{
    Segment &segment = m_segments.back();
    const GstTrackSourcePtr source = segment.source;
    const GstTrackSourcePtr next = source->next;
    if (!source->decoder->failed()) {
        if (next && !next->failed && !next->decoder->failed() && next->decoder->untouchedAt() >= 0) {
            Segment follow;
            follow.source = next;
            follow.streamStart = endOf(segment);
            follow.fileStart = next->decoder->untouchedAt();
            next->asked = false;
            next->answered = false;
            next->ended = false;
            next->movedOn = false;
            qCDebug(lcOutput) << "the next file follows at" << double(follow.streamStart) / GST_SECOND;
            m_segments.push_back(std::move(follow));
            return true;
        }
        if (!next) {
            if (!source->asked) {
                // A short file, read whole before it could be asked.
                source->asked = true;
                source->answered = false;
                source->askedAt = std::chrono::steady_clock::now();
                notices.push_back([source] { source->willFinish(); });
                return false;
            }
            const auto deadline = source->askedAt + nextAnswerTimeout;
            if (!source->answered && std::chrono::steady_clock::now() < deadline) {
                m_feedWake.wait_until(lock, deadline);
                return false;
            }
        }
    }
    qCDebug(lcOutput) << "the stream ends at" << double(endOf(segment)) / GST_SECOND;
    m_drained = true;
    m_eosGeneration = m_feedGeneration;
    gst_app_src_end_of_stream(GST_APP_SRC(m_appsrc));
    return false;
}
