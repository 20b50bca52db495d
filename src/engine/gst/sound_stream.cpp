#include "engine/gst/sound_stream.h"

#include "engine/gst/gst_start.h"
#include "engine/gst_file_feed.h"

#include <QStringList>

#include <cmath>
#include <functional>

using gstStart::fromUtf8;
using gstStart::tr;

namespace {

// playbin's GstPlayFlags: audio only. No soft volume: the gain is the stream's own volume element,
// and playbin's volume is never set, so that playbin never writes the sink's (the server's)
// per-stream volume either.
constexpr guint playFlagAudio = 0x2;
// How long the end of a file waits for the answer to what follows it. The sound already decoded
// plays on meanwhile; a main thread busier than this gets the usual end and its break.
constexpr auto nextAnswerTimeout = std::chrono::milliseconds(500);
// How long a next file read to its end before its output took it over waits for that output; past
// it, that file ends with a break.
constexpr auto takeOverTimeout = std::chrono::seconds(3);
// How long a state change the stream waits on (a preroll before a seek) may take.
constexpr GstClockTime stateTimeout = 5 * GST_SECOND;
// playbin's volume stops at 10; so does the gain.
constexpr double maxVolume = 10.0;
// Tag text that goes on to the sink (PulseAudio shows it as the stream's media properties). A
// 64-KB title is more than the sound server takes in one message: it drops the whole connection.
constexpr gsize maxTagTextBytes = 1024;
// The stream's identity at the sound server: the desktop entry's name and icon, and the role a
// mixer files it under (and by which the server restores the volume the user gave it).
constexpr const char *applicationName = "Orvella";
constexpr const char *applicationId = "org.orvella.Orvella";
constexpr const char *mediaRole = "music";

// A copy of `tags` that a sound server can take: the first value of each tag, text cut to a
// bounded length on a character boundary, no pictures or other binary values.
GstTagList *boundedTags(const GstTagList *tags)
{
    GstTagList *bounded = gst_tag_list_new_empty();
    gst_tag_list_set_scope(bounded, gst_tag_list_get_scope(tags));
    gst_tag_list_foreach(
        tags,
        [](const GstTagList *list, const gchar *tag, gpointer into) {
            const GValue *value = gst_tag_list_get_value_index(list, tag, 0);
            if (!value)
                return;
            auto *target = static_cast<GstTagList *>(into);
            if (G_VALUE_HOLDS_STRING(value)) {
                const char *text = g_value_get_string(value);
                if (!text)
                    return;
                gsize length = strlen(text);
                if (length > maxTagTextBytes) {
                    length = maxTagTextBytes;
                    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
                        --length;
                }
                GCharPtr cut(g_strndup(text, length));
                gst_tag_list_add(target, GST_TAG_MERGE_REPLACE, tag, cut.get(), nullptr);
            } else if (G_VALUE_HOLDS(value, G_TYPE_UINT) || G_VALUE_HOLDS(value, G_TYPE_INT) ||
                       G_VALUE_HOLDS(value, G_TYPE_UINT64) || G_VALUE_HOLDS(value, G_TYPE_DOUBLE) ||
                       G_VALUE_HOLDS(value, G_TYPE_BOOLEAN)) {
                gst_tag_list_add_value(target, GST_TAG_MERGE_REPLACE, tag, value);
            }
        },
        bounded);
    return bounded;
}

GstPadProbeReturn boundTagEvent(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_TAG)
        return GST_PAD_PROBE_OK;
    GstTagList *tags = nullptr;
    gst_event_parse_tag(event, &tags);
    GstEvent *bounded = gst_event_new_tag(boundedTags(tags));
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = bounded;
    return GST_PAD_PROBE_OK;
}

// The element at the end of `sink` that renders the sound: `sink` itself when it is no bin, else
// the first sink element inside it; nullptr when there is none.
GstElement *findRenderingSink(GstElement *sink)
{
    if (!GST_IS_BIN(sink))
        return GST_OBJECT_FLAG_IS_SET(sink, GST_ELEMENT_FLAG_SINK) ? sink : nullptr;
    GstElement *found = nullptr;
    GstIterator *children = gst_bin_iterate_recurse(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        auto *child = GST_ELEMENT(g_value_get_object(&item));
        if (!GST_IS_BIN(child) && GST_OBJECT_FLAG_IS_SET(child, GST_ELEMENT_FLAG_SINK))
            found = child;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return found;
}

GstClockTime clockTimeOf(GstElement *pipeline)
{
    GstClock *clock = gst_element_get_clock(pipeline);
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    return now;
}

} // namespace

// The stream's thread and its main loop.
struct SoundStream::Thread
{
    GMainContext *context = g_main_context_new();
    GMainLoop *loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    ~Thread()
    {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs `task` on the stream's thread, after what was posted before it.
    void post(std::function<void()> task)
    {
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()> *>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
    }
};

// The GStreamer callbacks, with the stream as their data. The stream outlives its pipeline.
struct StreamCallbacks
{
    // A streaming thread: playbin has read the file it reads to its end. The active track's output
    // is asked what follows, on its thread, and the file that follows is handed to playbin, whose
    // data then comes right after this file's.
    static void aboutToFinish(GstElement *playbin, gpointer data)
    {
        auto &stream = *static_cast<SoundStream *>(data);
        std::unique_lock lock(stream.m_mutex);
        const quint64 generation = stream.m_generation;
        StreamTrackPtr reading = stream.m_reading;
        if (!reading || stream.m_holdNext)
            return;
        auto gone = [&] { return stream.m_generation != generation || stream.m_reading != reading; };
        // A short next file read to its end while the last moments of the one before still play:
        // what follows it is asked once its output has taken it over.
        if (!reading->speaks)
            stream.m_protocolChanged.wait_for(lock, takeOverTimeout,
                                              [&] { return reading->speaks || gone(); });
        if (gone() || !reading->speaks || reading->fed)
            return;
        if (!reading->next && reading->delegate) {
            reading->nextAnswered = false;
            qCDebug(lcOutput) << "asking what follows" << reading->uri;
            reading->delegate->audioPlayerWillFinishPlaying(reading->owner);
            stream.m_protocolChanged.wait_for(lock, nextAnswerTimeout,
                                              [&] { return reading->nextAnswered || gone(); });
        }
        const StreamTrackPtr next = reading->next;
        if (gone() || !next)
            return;
        stream.m_reading = next;
        stream.m_handed = true;
        lock.unlock();
        qCDebug(lcOutput) << "going on into" << next->uri;
        // A sink whose format changes starts a stream anew, with a break; the next file is
        // converted to the format of this one instead.
        if (stream.m_formatHold && stream.m_renderingSink) {
            if (GstPad *pad = gst_element_get_static_pad(stream.m_renderingSink, "sink")) {
                if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
                    g_object_set(stream.m_formatHold, "caps", caps, nullptr);
                    gst_caps_unref(caps);
                }
                gst_object_unref(pad);
            }
        }
        g_object_set(playbin, "uri", next->uri.constData(), nullptr);
    }

    static void sourceSetup(GstElement *, GstElement *source, gpointer data)
    {
        auto &stream = *static_cast<SoundStream *>(data);
        if (stream.m_feed && GST_IS_APP_SRC(source))
            GstFileFeed::attach(std::static_pointer_cast<GstFileFeed>(stream.m_feed), source);
    }

    // The flush of a load's seek reaches the sink before any data read after that seek: from here
    // on, a reading that reaches the end of the file hands the next file on. Ended here, on the
    // way of the data, rather than once the seek has returned: the rest after a seek close to the
    // end is read to its end, and asks what follows, before the stream's thread goes on.
    static GstPadProbeReturn endHoldAtFlush(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto &stream = *static_cast<SoundStream *>(data);
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
            std::lock_guard lock(stream.m_mutex);
            stream.m_holdNext = false;
        }
        return GST_PAD_PROBE_OK;
    }

    // The sink's streaming thread: watches for the first data of the next file; the clock time at
    // which its first sample is heard is when the file before it ends.
    static GstPadProbeReturn watchForNextFile(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto &stream = *static_cast<SoundStream *>(data);
        if (!stream.m_handed)
            return GST_PAD_PROBE_OK;
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
                std::lock_guard lock(stream.m_mutex);
                if (!stream.m_sinkOnNext && stream.m_reading != stream.m_heard) {
                    gst_segment_init(&stream.m_nextSegment, GST_FORMAT_UNDEFINED);
                    stream.m_sinkOnNext = true;
                }
            } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
                std::lock_guard lock(stream.m_mutex);
                if (stream.m_sinkOnNext) {
                    const GstSegment *segment = nullptr;
                    gst_event_parse_segment(event, &segment);
                    gst_segment_copy_into(segment, &stream.m_nextSegment);
                }
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer *buffer = (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                                ? gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(info), 0)
                                : GST_PAD_PROBE_INFO_BUFFER(info);
        if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
            return GST_PAD_PROBE_OK;
        std::lock_guard lock(stream.m_mutex);
        if (!stream.m_sinkOnNext || stream.m_nextSegment.format != GST_FORMAT_TIME)
            return GST_PAD_PROBE_OK;
        const GstClockTime running =
            gst_segment_to_running_time(&stream.m_nextSegment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        // Once: the first buffer says when the switch is heard.
        gst_segment_init(&stream.m_nextSegment, GST_FORMAT_UNDEFINED);
        if (!GST_CLOCK_TIME_IS_VALID(running) || stream.m_switchWait ||
            GST_CLOCK_TIME_IS_VALID(stream.m_switchAt) || GST_CLOCK_TIME_IS_VALID(stream.m_switchLeft))
            return GST_PAD_PROBE_OK;
        GstElement *pipeline = stream.m_pipeline.get();
        if (stream.m_appliedPlaying) {
            stream.scheduleSwitchLocked(gst_element_get_base_time(pipeline) + running);
        } else {
            // Paused meanwhile: what is left is counted from the running time it paused at, and
            // waited for on the clock when it plays again.
            const GstClockTime pausedAt = gst_element_get_start_time(pipeline);
            stream.m_switchLeft =
                GST_CLOCK_TIME_IS_VALID(pausedAt) && running > pausedAt ? running - pausedAt : 0;
        }
        return GST_PAD_PROBE_OK;
    }

    // The clock's thread: the pipeline's clock reached the next file's start.
    static gboolean switchHeard(GstClock *, GstClockTime, GstClockID id, gpointer data)
    {
        auto &stream = *static_cast<SoundStream *>(data);
        std::lock_guard lock(stream.m_mutex);
        if (stream.m_switchWait != id)
            return TRUE; // unscheduled meanwhile (a pause, a load)
        gst_clock_id_unref(stream.m_switchWait);
        stream.m_switchWait = nullptr;
        stream.switchHeardLocked();
        return TRUE;
    }

    // Any thread that posts: the message goes to the stream's thread, stamped with the run of the
    // pipeline it belongs to. Nothing here calls into GStreamer's elements: pulsesink posts from
    // its server connection's thread, where taking that connection's lock again aborts.
    static GstBusSyncReply busMessage(GstBus *, GstMessage *message, gpointer data)
    {
        auto &stream = *static_cast<SoundStream *>(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_WARNING:
        case GST_MESSAGE_LATENCY:
        case GST_MESSAGE_CLOCK_LOST:
        case GST_MESSAGE_REQUEST_STATE: {
            const quint64 generation = stream.m_generation;
            gst_message_ref(message);
            stream.m_thread->post([&stream, message, generation] {
                GstMessagePtr owned(message);
                stream.handleMessage(owned.get(), generation);
            });
            break;
        }
        case GST_MESSAGE_STATE_CHANGED:
        case GST_MESSAGE_STREAM_STATUS:
        case GST_MESSAGE_STREAM_START:
        case GST_MESSAGE_ASYNC_START:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_NEW_CLOCK:
        case GST_MESSAGE_TAG:
        case GST_MESSAGE_DURATION_CHANGED:
        case GST_MESSAGE_RESET_TIME:
        case GST_MESSAGE_QOS:
        case GST_MESSAGE_CLOCK_PROVIDE:
        case GST_MESSAGE_NEED_CONTEXT:
        case GST_MESSAGE_HAVE_CONTEXT:
            // Nothing to do: the position, the length and the state are asked for when needed.
            break;
        default:
            qCDebug(lcOutput) << "bus message left unhandled:" << GST_MESSAGE_TYPE_NAME(message) << "from"
                              << (GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : "?");
            break;
        }
        // Nobody pops the bus: dropping the message here keeps it from piling up.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
};

SoundStream::SoundStream(QString sinkDescription) : m_sinkDescription(std::move(sinkDescription))
{
}

SoundStream::~SoundStream()
{
    if (!m_thread)
        return;
    m_thread->post([this] { shutdown(); });
    m_thread->thread.join();
}

void SoundStream::prepare()
{
    std::lock_guard lock(m_mutex);
    wake();
    m_thread->post([this] {
        QString error;
        // A failure is said by the first play, which tries again.
        if (gstStart::startGStreamer().isEmpty())
            ensurePipeline(&error);
    });
}

void SoundStream::wake()
{
    if (!m_thread) {
        m_thread = std::make_unique<Thread>();
        m_thread->thread = std::thread([thread = m_thread.get()] {
            g_main_context_push_thread_default(thread->context);
            g_main_loop_run(thread->loop);
            g_main_context_pop_thread_default(thread->context);
        });
    }
    m_thread->post([this] { reconcile(); });
}

void SoundStream::loadLocked(const StreamTrackPtr &track, bool playing)
{
    m_active = track;
    m_wantPlaying = playing;
    ++m_loadSeq;
    track->needsLoad = false;
    track->speaks = true;
    m_protocolChanged.notify_all();
    wake();
}

void SoundStream::setPlayingLocked(bool playing)
{
    m_wantPlaying = playing;
    wake();
}

void SoundStream::seekLocked()
{
    wake();
}

void SoundStream::releaseLocked(const StreamTrack *track)
{
    if (m_active.get() != track)
        return;
    m_active.reset();
    m_wantPlaying = false;
    m_protocolChanged.notify_all();
    wake();
}

void SoundStream::takeOverLocked(const StreamTrackPtr &next)
{
    m_active = next;
    next->speaks = true;
    // The stream plays it already: it is what was carried out, not something to load.
    m_applied = next;
    m_appliedLoadSeq = m_loadSeq;
    m_protocolChanged.notify_all();
}

void SoundStream::nextChangedLocked(const StreamTrackPtr &track, const StreamTrackPtr &before,
                                    double position)
{
    track->nextAnswered = true;
    m_protocolChanged.notify_all();
    if (m_active != track || m_heard != track || m_reading == track || m_reading != before ||
        track->next == before)
        return;
    // playbin reads the file queued before already: unless it is still the one to follow, this
    // file goes on from where it is, read anew.
    qCDebug(lcOutput) << "next withdrawn after it was handed over: reading" << track->uri << "anew at"
                      << position;
    track->seekTarget = position;
    ++track->seekSeq;
    loadLocked(track, m_wantPlaying);
}

void SoundStream::measureSoon()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_measureAsked || !m_thread)
            return;
        m_measureAsked = true;
    }
    m_thread->post([this] { measure(); });
}

void SoundStream::setVolume(double volume)
{
    volume = std::isfinite(volume) ? std::clamp(volume, 0.0, maxVolume) : 0.0;
    m_volume = volume;
    // The volume element guards its property itself and touches no server: set here, at once.
    if (GstElement *gain = m_gain)
        g_object_set(gain, "volume", volume, nullptr);
}

// ---- the stream's thread ----

void SoundStream::reconcile()
{
    std::unique_lock lock(m_mutex);
    const StreamTrackPtr active = m_active;
    const bool playing = m_wantPlaying;
    const quint64 loadSeq = m_loadSeq;
    if (!active) {
        const bool wasApplied = m_applied != nullptr;
        m_applied.reset();
        lock.unlock();
        if (wasApplied)
            rest(GST_STATE_READY);
        return;
    }
    if (active != m_applied || loadSeq != m_appliedLoadSeq) {
        lock.unlock();
        load(active, loadSeq, playing);
        return;
    }
    if (active->needsLoad)
        return; // ended or failed: the next request loads it anew
    const quint64 seekSeq = active->seekSeq;
    const double target = active->seekTarget;
    const bool seek = seekSeq != active->landedSeq;
    const bool changePlaying = playing != m_appliedPlaying;
    if (seek && m_reading != m_heard) {
        // playbin reads the next file already: a seek within this one reads it anew.
        const quint64 reload = ++m_loadSeq;
        lock.unlock();
        load(active, reload, playing);
        return;
    }
    if (changePlaying && !playing && m_switchWait) {
        // The next file's start, already waited for on the clock, is waited for again on the next
        // play: what is left of this one is kept.
        lock.unlock();
        const GstClockTime now = clockTimeOf(m_pipeline.get());
        lock.lock();
        if (m_switchWait) {
            m_switchLeft = GST_CLOCK_TIME_IS_VALID(now) && m_switchAt > now ? m_switchAt - now : 0;
            unscheduleSwitchLocked();
        }
    }
    m_appliedPlaying = playing;
    lock.unlock();
    if (seek) {
        const auto position = gint64(std::llround(target * GST_SECOND));
        gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME,
                                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), position);
        lock.lock();
        active->landedSeq = seekSeq;
        active->ended = false;
        active->measuredValid = false;
        lock.unlock();
    }
    if (changePlaying)
        gst_element_set_state(m_pipeline.get(), playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    if (changePlaying && playing) {
        const GstClockTime now = clockTimeOf(m_pipeline.get());
        lock.lock();
        // Paused in the last moments, with the next file's data already at the sink: its start is
        // waited for again from now.
        if (GST_CLOCK_TIME_IS_VALID(m_switchLeft) && !m_switchWait) {
            const GstClockTime left = std::exchange(m_switchLeft, GST_CLOCK_TIME_NONE);
            scheduleSwitchLocked(GST_CLOCK_TIME_IS_VALID(now) ? now + left : GST_CLOCK_TIME_NONE);
        }
        lock.unlock();
    }
    measure();
}

GstElement *SoundStream::makeOutputSink(QString *error)
{
    if (!m_sinkDescription.isEmpty()) {
        GError *rawError = nullptr;
        GstElement *sink =
            gst_parse_bin_from_description(m_sinkDescription.toUtf8().constData(), TRUE, &rawError);
        GErrorPtr sinkError(rawError);
        if (!sink)
            *error = fromUtf8(sinkError ? sinkError->message : nullptr);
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
            GstStructure *properties = gst_structure_new(
                "properties", "application.name", G_TYPE_STRING, applicationName, "application.id",
                G_TYPE_STRING, applicationId, "application.icon_name", G_TYPE_STRING, applicationId,
                "media.role", G_TYPE_STRING, mediaRole, nullptr);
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
            qCDebug(lcOutput) << "sound goes to" << name;
            return sink;
        }
        QString reason = tr("no se pudo abrir");
        if (GstMessagePtr message{gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)}) {
            GError *rawError = nullptr;
            gst_message_parse_error(message.get(), &rawError, nullptr);
            GErrorPtr openError(rawError);
            if (openError && openError->message)
                reason = fromUtf8(openError->message);
        }
        reasons.append(label + QStringLiteral(": ") + reason);
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }
    *error = tr("No hay ninguna salida de sonido disponible (%1).").arg(reasons.join(QStringLiteral("; ")));
    return nullptr;
}

bool SoundStream::ensurePipeline(QString *error)
{
    if (m_pipeline)
        return true;
    GstElementPtr playbin(gst_element_factory_make("playbin", nullptr));
    GstElement *gain = gst_element_factory_make("volume", nullptr);
    GstElement *hold = gst_element_factory_make("capsfilter", nullptr);
    if (!playbin || !gain || !hold) {
        if (gain)
            gst_object_unref(gst_object_ref_sink(gain));
        if (hold)
            gst_object_unref(gst_object_ref_sink(hold));
        *error = tr("Falta el elemento playbin de GStreamer.");
        return false;
    }
    gst_object_ref_sink(playbin.get());
    GstElement *sink = makeOutputSink(error);
    if (!sink) {
        gst_object_unref(gst_object_ref_sink(gain));
        gst_object_unref(gst_object_ref_sink(hold));
        return false;
    }
    // The gain, then a caps filter that lets everything through until a next file is to follow,
    // then the sink: one bin, playbin's audio sink.
    GstElement *bin = gst_bin_new("output");
    gst_bin_add_many(GST_BIN(bin), gain, hold, sink, nullptr);
    gst_object_unref(sink); // our reference from makeOutputSink; the bin holds its own
    gst_element_link_many(gain, hold, sink, nullptr);
    GstPad *target = gst_element_get_static_pad(gain, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
    gst_object_unref(target);
    if (GstPad *pad = gst_element_get_static_pad(bin, "sink")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, boundTagEvent, nullptr, nullptr);
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, StreamCallbacks::endHoldAtFlush, this,
                          nullptr);
        gst_object_unref(pad);
    }
    m_renderingSink = findRenderingSink(sink);
    if (GstPad *pad = m_renderingSink ? gst_element_get_static_pad(m_renderingSink, "sink") : nullptr) {
        gst_pad_add_probe(pad,
                          GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER |
                                          GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          StreamCallbacks::watchForNextFile, this, nullptr);
        gst_object_unref(pad);
    }
    g_object_set(gain, "volume", double(m_volume), nullptr);
    g_object_set(playbin.get(), "audio-sink", bin, "flags", playFlagAudio, nullptr);
    g_signal_connect(playbin.get(), "about-to-finish", G_CALLBACK(StreamCallbacks::aboutToFinish), this);
    g_signal_connect(playbin.get(), "source-setup", G_CALLBACK(StreamCallbacks::sourceSetup), this);
    GstBusPtr bus(gst_element_get_bus(playbin.get()));
    gst_bus_set_sync_handler(bus.get(), StreamCallbacks::busMessage, this, nullptr);
    m_formatHold = hold;
    m_gain = gain;
    m_pipeline = std::move(playbin);
    return true;
}

void SoundStream::load(const StreamTrackPtr &track, quint64 loadSeq, bool playing)
{
    double target = 0;
    quint64 seekSeq = 0;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        unscheduleSwitchLocked();
        m_switchAt = GST_CLOCK_TIME_NONE;
        m_switchLeft = GST_CLOCK_TIME_NONE;
        m_reading = track;
        m_heard = track;
        m_handed = false;
        m_sinkOnNext = false;
        target = std::max(track->seekTarget, 0.0);
        seekSeq = track->seekSeq;
        // Held until the new file is read: playbin says the file it lets go of on the way down
        // is at its end.
        m_holdNext = true;
        track->ended = false;
        track->failed = false;
        track->measuredValid = false;
        m_applied = track;
        m_appliedLoadSeq = loadSeq;
        m_appliedPlaying = playing;
        // An about-to-finish waiting for an answer lets go: its run of the pipeline ends here.
        m_protocolChanged.notify_all();
    }
    QString error;
    if (!ensurePipeline(&error)) {
        fail(track, error);
        return;
    }
    GstElement *pipeline = m_pipeline.get();
    gst_element_set_state(pipeline, GST_STATE_READY);
    ++m_generation;
    g_object_set(m_formatHold, "caps", nullptr, nullptr);
    m_feed.reset();
    if (track->fed) {
        QString feedError;
        m_feed = GstFileFeed::pastRefusedTags(track->path, &feedError);
        if (!m_feed) {
            fail(track, feedError.isEmpty() ? tr("No se pudo abrir el flujo de audio.") : feedError);
            return;
        }
    }
    g_object_set(pipeline, "uri", track->fed ? GstFileFeed::uri : track->uri.constData(), nullptr);
    qCDebug(lcOutput) << "loading" << track->uri << "at" << target << (playing ? "playing" : "paused");
    if (target > 0) {
        // Prerolled first, then sought: playbin takes no position to start from.
        if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
            gst_element_get_state(pipeline, nullptr, nullptr, stateTimeout) == GST_STATE_CHANGE_FAILURE)
            return; // the error is on its way on the bus
        const bool sought = gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
            gint64(std::llround(target * GST_SECOND)));
        if (!sought) {
            // No flush will come to end the hold: it ends here.
            std::lock_guard lock(m_mutex);
            m_holdNext = false;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        if (track->seekSeq == seekSeq)
            track->landedSeq = seekSeq;
        // From the top: what it reads from now on hands the next file on. (At a position, the
        // seek's flush has ended the hold.)
        if (target <= 0)
            m_holdNext = false;
    }
    gst_element_set_state(pipeline, playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    // A seek asked for while this load ran goes now.
    reconcile();
}

void SoundStream::rest(GstState state)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        unscheduleSwitchLocked();
        m_switchAt = GST_CLOCK_TIME_NONE;
        m_switchLeft = GST_CLOCK_TIME_NONE;
        m_reading.reset();
        m_heard.reset();
        m_handed = false;
        m_sinkOnNext = false;
        m_holdNext = true;
        m_appliedPlaying = false;
        m_protocolChanged.notify_all();
    }
    if (m_pipeline) {
        qCDebug(lcOutput) << "stream rests at" << gst_element_state_get_name(state);
        gst_element_set_state(m_pipeline.get(), state);
    }
    // What the way down posted (a sink whose server is gone fails again as it stops) is about the
    // run that ended, not about the next.
    ++m_generation;
}

void SoundStream::fail(const StreamTrackPtr &track, const QString &error)
{
    {
        std::lock_guard lock(m_mutex);
        if (track->failed || track->ended)
            return;
        // The track stays the one carried out: it is loaded anew only when asked for again.
        track->failed = true;
        track->playing = false;
        track->needsLoad = true;
    }
    qCDebug(lcOutput) << "failed:" << track->uri << error;
    // The server connection goes with the pipeline's run: GStreamer's sinks share one connection
    // per server, and a new run would be handed the dead one.
    rest(GST_STATE_NULL);
    std::lock_guard lock(m_mutex);
    if (track->speaks && track->delegate)
        track->delegate->audioPlayerDecodeErrorDidOccur(track->owner, error);
}

void SoundStream::handleMessage(GstMessage *message, quint64 generation)
{
    if (generation != m_generation) {
        qCDebug(lcOutput) << "message of an earlier run left:" << GST_MESSAGE_TYPE_NAME(message);
        return;
    }
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: {
        std::unique_lock lock(m_mutex);
        // The next file's first sample was on its way when all of it had played: heard now.
        if (m_reading != m_heard && m_sinkOnNext) {
            unscheduleSwitchLocked();
            switchHeardLocked();
        }
        const StreamTrackPtr heard = m_heard;
        if (!heard)
            return;
        qCDebug(lcOutput) << "played to its end:" << heard->uri;
        heard->ended = true;
        heard->playing = false;
        heard->needsLoad = true;
        if (heard->speaks && heard->delegate)
            heard->delegate->audioPlayerDidFinishPlaying(heard->owner, true);
        else if (!heard->speaks)
            heard->endToSay = true;
        lock.unlock();
        // Rests with the server connection kept and the server's stream let go: the next start
        // makes a fresh one, whose clock starts then.
        rest(GST_STATE_READY);
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_error(message, &rawError, &rawDebug);
        GErrorPtr error(rawError);
        GCharPtr debug(rawDebug);
        StreamTrackPtr track;
        {
            std::lock_guard lock(m_mutex);
            track = m_reading != m_heard && m_sinkOnNext ? m_reading : m_heard;
        }
        qCDebug(lcOutput) << "error:" << fromUtf8(error ? error->message : nullptr) << fromUtf8(debug.get());
        // With no track in the stream, it rests already: what fails is the way down.
        if (track)
            fail(track, fromUtf8(error ? error->message : nullptr));
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError *rawError = nullptr;
        gst_message_parse_warning(message, &rawError, nullptr);
        GErrorPtr error(rawError);
        qCDebug(lcOutput) << "warning:" << fromUtf8(error ? error->message : nullptr);
        break;
    }
    case GST_MESSAGE_LATENCY:
        gst_bin_recalculate_latency(GST_BIN(m_pipeline.get()));
        break;
    case GST_MESSAGE_CLOCK_LOST: {
        // The clock's provider went (a sink made anew): a new clock is chosen on the way to playing.
        bool playing = false;
        {
            std::lock_guard lock(m_mutex);
            playing = m_appliedPlaying;
        }
        if (playing) {
            gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
            gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
        }
        break;
    }
    case GST_MESSAGE_REQUEST_STATE:
        qCDebug(lcOutput) << "a state asked for by an element left alone";
        break;
    default:
        break;
    }
}

void SoundStream::measure()
{
    std::unique_lock lock(m_mutex);
    m_measureAsked = false;
    const StreamTrackPtr heard = m_heard;
    if (!heard || !m_pipeline || heard->needsLoad || heard->landedSeq != heard->seekSeq)
        return;
    const quint64 generation = m_generation;
    const quint64 landed = heard->landedSeq;
    double position = -1;
    if (m_sinkOnNext && (m_switchWait || GST_CLOCK_TIME_IS_VALID(m_switchLeft))) {
        // The sink has the next file's stream, and answers from it; this file's last moments play
        // still: what is left of them is read from the clock.
        GstClockTime left = m_switchLeft;
        const GstClockTime at = m_switchAt;
        const bool waiting = m_switchWait != nullptr;
        lock.unlock();
        if (waiting) {
            const GstClockTime now = clockTimeOf(m_pipeline.get());
            left = GST_CLOCK_TIME_IS_VALID(now) && at > now ? at - now : 0;
        }
        position = std::max(0.0, heard->duration - double(left) / GST_SECOND);
    } else if (m_sinkOnNext) {
        position = heard->measuredValid ? heard->measured : -1;
        lock.unlock();
    } else {
        lock.unlock();
        // The sink that renders the sound answers from its clock and the segment it plays.
        gint64 at = 0;
        if ((m_renderingSink && gst_element_query_position(m_renderingSink, GST_FORMAT_TIME, &at)) ||
            gst_element_query_position(m_pipeline.get(), GST_FORMAT_TIME, &at))
            position = at >= 0 ? double(at) / GST_SECOND : -1;
    }
    if (position < 0)
        return;
    lock.lock();
    if (generation != m_generation || heard != m_heard || landed != heard->landedSeq)
        return;
    heard->advancing = heard->measuredValid && position > heard->measured + 1e-4;
    heard->measured = heard->duration > 0 ? std::min(position, heard->duration) : position;
    heard->measuredAt = StreamTrack::Clock::now();
    heard->measuredValid = true;
}

void SoundStream::shutdown()
{
    rest(GST_STATE_NULL);
    if (m_pipeline) {
        GstBusPtr bus(gst_element_get_bus(m_pipeline.get()));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
    m_gain = nullptr;
    m_pipeline.reset();
    g_main_loop_quit(m_thread->loop);
}

// ---- with the lock ----

void SoundStream::switchHeardLocked()
{
    m_switchAt = GST_CLOCK_TIME_NONE;
    m_switchLeft = GST_CLOCK_TIME_NONE;
    const StreamTrackPtr previous = m_heard;
    const StreamTrackPtr next = m_reading;
    m_heard = next;
    m_sinkOnNext = false;
    m_handed = false;
    if (next) {
        next->playing = m_appliedPlaying;
        next->ended = false;
        next->needsLoad = false;
        next->measuredValid = false;
    }
    if (!previous)
        return;
    qCDebug(lcOutput) << "heard the change from" << previous->uri;
    previous->movedOn = true;
    previous->ended = true;
    previous->playing = false;
    if (previous->speaks && previous->delegate)
        previous->delegate->audioPlayerDidFinishPlaying(previous->owner, true);
}

void SoundStream::scheduleSwitchLocked(GstClockTime at)
{
    m_switchAt = at;
    GstClock *clock = m_pipeline ? gst_element_get_clock(m_pipeline.get()) : nullptr;
    if (!clock || !GST_CLOCK_TIME_IS_VALID(at)) {
        // Nothing to wait on: said now rather than never.
        if (clock)
            gst_object_unref(clock);
        switchHeardLocked();
        return;
    }
    m_switchWait = gst_clock_new_single_shot_id(clock, at);
    gst_clock_id_wait_async(m_switchWait, StreamCallbacks::switchHeard, this, nullptr);
    gst_object_unref(clock);
}

void SoundStream::unscheduleSwitchLocked()
{
    if (!m_switchWait)
        return;
    gst_clock_id_unschedule(m_switchWait);
    gst_clock_id_unref(m_switchWait);
    m_switchWait = nullptr;
}
