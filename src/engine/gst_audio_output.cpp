#include "engine/gst_audio_output.h"

#include "engine/gst_file_feed.h"
#include "engine/gst_handles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace {

// playbin's GstPlayFlags: audio only, with its own volume element. Leaving out video and text
// keeps cover-art video streams from ever opening a window.
constexpr guint playFlagAudio = 0x2;
constexpr guint playFlagSoftVolume = 0x10;
// A file on which GStreamer stays silent for this long is given up.
constexpr auto prerollTimeout = std::chrono::seconds(5);
// How often an open that GStreamer has not answered yet looks whether any of its streaming
// threads is still at work, and how many looks in a row must find none before it gives up.
constexpr auto stallLookInterval = std::chrono::milliseconds(50);
constexpr int stallLooks = 3;
// How long after its open a never-played stream is still played as it is. Its first sound comes
// about as much later as it sat; making the stream anew costs a few milliseconds, so past this it
// is made anew (an output opened ahead of a launch's first frame may wait that long for it).
constexpr auto freshStreamTime = std::chrono::milliseconds(10);
// How long the end of a file waits for the answer to what follows it. The sound already decoded
// plays on meanwhile; a main thread busier than this gets the usual end and its break.
constexpr auto nextAnswerTimeout = std::chrono::milliseconds(500);
// How long a next file read to its end before its output took it over waits for that output; past
// it, that file ends with a break.
constexpr auto takeOverTimeout = std::chrono::seconds(3);
// playbin's volume property stops at 10.
constexpr double maxVolume = 10.0;
// Tag text that goes on to the sink (PulseAudio shows it as the stream's media properties). A
// 64-KB title is more than the sound server takes in one message: it drops the whole connection.
constexpr gsize maxTagTextBytes = 1024;

std::atomic<int> builtPipelines{0};

QString fromUtf8(const char *text)
{
    return QString::fromUtf8(text ? text : "");
}

QString tr(const char *text)
{
    return QCoreApplication::translate("GstAudioOutput", text);
}

// What the bus sync handler of one pipeline shares with its output. Lives as long as the longer of
// the two: a pipeline torn down in the background still delivers messages until it is gone.
struct PipelineState
{
    std::mutex mutex;
    std::condition_variable answered;
    // Guarded by `mutex`.
    AudioOutput *owner = nullptr;
    AudioOutputDelegate *delegate = nullptr;
    bool hasAnswer = false;
    QString prerollError;
    GstElement *pipeline = nullptr; // not owned
    // In front of the sink, in the pipeline: holds the sink's format once a next file follows.
    GstElement *formatHold = nullptr;
    GstElement *renderingSink = nullptr;

    // Going on into the next file in the same pipeline, without a break. Guarded by `mutex`.
    QByteArray nextUri;          // what follows this file; empty: nothing
    bool nextAnswered = false;   // the owner answered the question of what follows
    bool closing = false;        // the pipeline is being let go: nobody will answer any more
    bool endAfterMove = false;   // the next file played to its end before it was taken over
    bool endReadUnasked = false; // read to its end while nobody could be asked what follows
    // A rebuilt pipeline's first reading, before its seek: nothing follows. Set before the pipeline
    // starts; ended by the seek's flush on its way to the sink (endHoldAtFlush).
    bool holdNext = false;
    GstClockTime switchAt = GST_CLOCK_TIME_NONE;   // the clock time at which the next file is heard
    GstClockTime switchLeft = GST_CLOCK_TIME_NONE; // while paused: how much of this file was left
    GstClockID switchWait = nullptr;
    std::condition_variable nextChosen;

    // Written on GStreamer's threads, read on the main thread.
    std::atomic<bool> nextHanded{false}; // playbin took the next file: its data follows this one's
    std::atomic<bool> sinkOnNext{false}; // the sink has the next file's stream
    std::atomic<bool> movedOn{false};    // the last sample of this file has been heard
    GstSegment nextSegment{};            // the sink's streaming thread only
    std::atomic<bool> prerolled{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> seeking{false};
    // Taken over after its end: that end is said on the next turn, unless a seek came first.
    std::atomic<bool> endToSay{false};

    void notifyFinished()
    {
        std::lock_guard lock(mutex);
        if (delegate)
            delegate->audioPlayerDidFinishPlaying(owner, true);
    }

    void notifyError(const QString &text)
    {
        std::lock_guard lock(mutex);
        if (delegate)
            delegate->audioPlayerDecodeErrorDidOccur(owner, text);
    }
};

using PipelineStatePtr = std::shared_ptr<PipelineState>;

void switchHeard(PipelineState &state);

GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    PipelineState &state = **static_cast<PipelineStatePtr *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: {
        std::unique_lock lock(state.mutex);
        if (state.movedOn) {
            // The next file ended before its output took it over: that output says so then.
            state.endAfterMove = true;
        } else if (state.sinkOnNext) {
            // The sink has the next file's stream, so the end is the next file's: it was read and
            // sent before its output took the pipeline over (a main thread busier than the wait for
            // that). This file still ends when its last sample is heard; with nothing of the next
            // file to wait for on the clock, that is now.
            state.endAfterMove = true;
            if (!state.switchWait && !GST_CLOCK_TIME_IS_VALID(state.switchLeft))
                switchHeard(state);
        } else if (!state.prerolled) {
            // Nothing to play at all: the file opens, and ends as soon as it plays.
            state.ended = true;
            state.hasAnswer = true;
            state.answered.notify_all();
        } else if (!state.failed && !state.ended.exchange(true)) {
            // After an error the stream ends too: that end is the error's, not the file's.
            state.playing = false;
            lock.unlock();
            state.notifyFinished();
        }
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_error(message, &rawError, &rawDebug);
        GErrorPtr error(rawError);
        GCharPtr debug(rawDebug);
        const QString text = fromUtf8(error ? error->message : nullptr);
        std::unique_lock lock(state.mutex);
        if (!state.prerolled) {
            // The opening thread waits for this: GStreamer has answered, with a refusal.
            if (state.prerollError.isEmpty())
                state.prerollError = text;
            state.hasAnswer = true;
            state.answered.notify_all();
        } else if (!state.failed.exchange(true)) {
            state.playing = false;
            lock.unlock();
            state.notifyError(text);
        }
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        state.seeking = false;
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(state.pipeline)) {
            std::lock_guard lock(state.mutex);
            state.hasAnswer = true;
            state.answered.notify_all();
        }
        break;
    default:
        break;
    }
    // Nobody pops the bus: dropping the message here keeps it from piling up.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The next file is heard now: this file has ended. Called with the state's mutex held.
void switchHeard(PipelineState &state)
{
    state.switchAt = GST_CLOCK_TIME_NONE;
    state.switchLeft = GST_CLOCK_TIME_NONE;
    state.movedOn = true;
    state.ended = true;
    state.playing = false;
    if (state.delegate)
        state.delegate->audioPlayerDidFinishPlaying(state.owner, true);
}

// The clock of the pipeline reached the next file's start.
gboolean onSwitchHeard(GstClock *, GstClockTime, GstClockID id, gpointer data)
{
    PipelineState &state = **static_cast<PipelineStatePtr *>(data);
    std::lock_guard lock(state.mutex);
    if (state.switchWait != id)
        return TRUE; // unscheduled meanwhile (a pause), or a pipeline being let go
    gst_clock_id_unref(state.switchWait);
    state.switchWait = nullptr;
    switchHeard(state);
    return TRUE;
}

// Waits on the pipeline's clock for `at`, its clock time at which the next file is heard. Called
// with the state's mutex held.
void scheduleSwitch(const PipelineStatePtr &state, GstClockTime at)
{
    state->switchAt = at;
    GstClock *clock = gst_element_get_clock(state->pipeline);
    if (!clock || !GST_CLOCK_TIME_IS_VALID(at)) {
        // Nothing to wait on: said now rather than never.
        if (clock)
            gst_object_unref(clock);
        switchHeard(*state);
        return;
    }
    state->switchWait = gst_clock_new_single_shot_id(clock, at);
    gst_clock_id_wait_async(state->switchWait, onSwitchHeard, new PipelineStatePtr(state),
                            [](gpointer data) { delete static_cast<PipelineStatePtr *>(data); });
    gst_object_unref(clock);
}

// Called with the state's mutex held.
void unscheduleSwitch(PipelineState &state)
{
    if (!state.switchWait)
        return;
    gst_clock_id_unschedule(state.switchWait);
    gst_clock_id_unref(state.switchWait);
    state.switchWait = nullptr;
}

// The pipeline's clock time now, or GST_CLOCK_TIME_NONE.
GstClockTime clockTimeOf(GstElement *pipeline)
{
    GstClock *clock = gst_element_get_clock(pipeline);
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    return now;
}

// playbin has read this file to its end: the owner is asked what follows, on its thread, and the
// file that follows is handed to playbin, whose data then comes right after this file's.
void onAboutToFinish(GstElement *playbin, gpointer data)
{
    PipelineState &state = **static_cast<PipelineStatePtr *>(data);
    std::unique_lock lock(state.mutex);
    // A short next file read to its end while this one's last moments still play: what follows it
    // is asked once its output has taken the pipeline over.
    if (state.nextHanded)
        state.nextChosen.wait_for(lock, takeOverTimeout, [&] { return !state.nextHanded || state.closing; });
    if (state.nextHanded || state.closing || state.holdNext)
        return;
    if (state.nextUri.isEmpty() && !state.delegate) {
        // A short file is read to its end while it opens, before anybody can be asked: it is read
        // again when it plays.
        state.endReadUnasked = true;
        return;
    }
    if (state.nextUri.isEmpty()) {
        state.nextAnswered = false;
        state.delegate->audioPlayerWillFinishPlaying(state.owner);
        state.nextChosen.wait_for(lock, nextAnswerTimeout,
                                  [&] { return state.nextAnswered || state.closing; });
    }
    if (state.closing || state.nextUri.isEmpty())
        return;
    state.nextHanded = true;
    const QByteArray uri = state.nextUri;
    lock.unlock();
    // A sink whose format changes starts a stream anew, with a break; the next file is converted
    // to the format of this one instead.
    if (state.formatHold && state.renderingSink) {
        if (GstPad *pad = gst_element_get_static_pad(state.renderingSink, "sink")) {
            if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
                g_object_set(state.formatHold, "caps", caps, nullptr);
                gst_caps_unref(caps);
            }
            gst_object_unref(pad);
        }
    }
    g_object_set(playbin, "uri", uri.constData(), nullptr);
}

// The flush of a rebuilt pipeline's seek reaches the sink before any data read after that seek:
// from here on, a reading that reaches the end of the file hands the next file on. Ended here, on
// the way of the data, rather than once the seek has returned: the rest after a seek close to the
// end is read to its end, and asks what follows, before the thread that seeked goes on.
GstPadProbeReturn endHoldAtFlush(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    PipelineState &state = **static_cast<PipelineStatePtr *>(data);
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
        std::lock_guard lock(state.mutex);
        state.holdNext = false;
    }
    return GST_PAD_PROBE_OK;
}

// Watches the rendering sink for the first data of the next file: the clock time at which its
// first sample is heard is when this file ends.
GstPadProbeReturn watchForNextFile(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const PipelineStatePtr &state = *static_cast<PipelineStatePtr *>(data);
    if (!state->nextHanded)
        return GST_PAD_PROBE_OK;
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START && !state->sinkOnNext) {
            gst_segment_init(&state->nextSegment, GST_FORMAT_UNDEFINED);
            state->sinkOnNext = true;
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && state->sinkOnNext) {
            const GstSegment *segment = nullptr;
            gst_event_parse_segment(event, &segment);
            gst_segment_copy_into(segment, &state->nextSegment);
        }
        return GST_PAD_PROBE_OK;
    }
    if (!state->sinkOnNext || state->nextSegment.format != GST_FORMAT_TIME)
        return GST_PAD_PROBE_OK;
    GstBuffer *buffer = (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                            ? gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(info), 0)
                            : GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    const GstClockTime running =
        gst_segment_to_running_time(&state->nextSegment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    // Once: the next file's output takes the watch over with the pipeline.
    gst_segment_init(&state->nextSegment, GST_FORMAT_UNDEFINED);
    if (!GST_CLOCK_TIME_IS_VALID(running))
        return GST_PAD_PROBE_OK;
    std::lock_guard lock(state->mutex);
    if (state->closing || state->switchWait || GST_CLOCK_TIME_IS_VALID(state->switchAt))
        return GST_PAD_PROBE_OK;
    if (state->playing) {
        scheduleSwitch(state, gst_element_get_base_time(state->pipeline) + running);
    } else {
        // Paused meanwhile: what is left is counted from the running time it paused at, and waited
        // for on the clock when it plays again.
        const GstClockTime pausedAt = gst_element_get_start_time(state->pipeline);
        state->switchLeft = GST_CLOCK_TIME_IS_VALID(pausedAt) && running > pausedAt ? running - pausedAt : 0;
    }
    return GST_PAD_PROBE_OK;
}

// Whether any streaming thread of `pipeline` is at work: a pad task that runs. All data and every
// answer during an open come from those threads; once each of them has paused for good (a
// demuxer that gave up, a source at its end) and nothing was answered, nothing ever will be.
enum class Streaming { notStarted, working, stopped };

Streaming streamingOf(GstElement *pipeline)
{
    bool anyTask = false;
    bool working = false;
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue element = G_VALUE_INIT;
    bool done = false;
    while (!done && !working) {
        switch (gst_iterator_next(elements, &element)) {
        case GST_ITERATOR_OK: {
            GstIterator *pads = gst_element_iterate_pads(GST_ELEMENT(g_value_get_object(&element)));
            GValue pad = G_VALUE_INIT;
            while (!working && gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
                auto *padObject = GST_PAD(g_value_get_object(&pad));
                GST_OBJECT_LOCK(padObject);
                GstTask *task = GST_PAD_TASK(padObject);
                if (task)
                    gst_object_ref(task);
                GST_OBJECT_UNLOCK(padObject);
                if (task) {
                    anyTask = true;
                    working = gst_task_get_state(task) == GST_TASK_STARTED;
                    gst_object_unref(task);
                }
                g_value_reset(&pad);
            }
            g_value_unset(&pad);
            gst_iterator_free(pads);
            g_value_reset(&element);
            break;
        }
        case GST_ITERATOR_RESYNC:
            // Elements came or went meanwhile: the pipeline is still being built.
            anyTask = false;
            gst_iterator_resync(elements);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&element);
    gst_iterator_free(elements);
    if (working)
        return Streaming::working;
    return anyTask ? Streaming::stopped : Streaming::notStarted;
}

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

// The first pulsesink in `element`, itself included; nullptr when there is none.
GstElement *findPulseSink(GstElement *element)
{
    if (GstElementFactory *factory = gst_element_get_factory(element);
        factory && g_strcmp0(GST_OBJECT_NAME(factory), "pulsesink") == 0)
        return element;
    if (!GST_IS_BIN(element))
        return nullptr;
    GstElement *found = nullptr;
    GstIterator *children = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        auto *child = GST_ELEMENT(g_value_get_object(&item));
        if (GstElementFactory *factory = gst_element_get_factory(child);
            factory && g_strcmp0(GST_OBJECT_NAME(factory), "pulsesink") == 0)
            found = child;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return found;
}

// AAC (most .m4a files) would otherwise be decoded by libav's avdec_aac, and loading it loads the
// whole of libav: libavcodec, libavformat and through them some 120 libraries (librsvg, x265,
// gnutls ...), some 30 MiB more resident memory while a track plays. fdkaac and faad decode AAC
// with a library of their own; where one is installed (faad comes with gstreamer1.0-plugins-bad)
// and the desktop has not turned it off (GST_PLUGIN_FEATURE_RANK=faad:0, say), it goes first.
void preferLeanAacDecoder()
{
    GstRegistry *registry = gst_registry_get();
    guint libavRank = GST_RANK_PRIMARY;
    if (GstPluginFeature *libav = gst_registry_lookup_feature(registry, "avdec_aac")) {
        libavRank = gst_plugin_feature_get_rank(libav);
        gst_object_unref(libav);
    }
    for (const char *name : {"fdkaacdec", "faad"}) {
        GstPluginFeature *lean = gst_registry_lookup_feature(registry, name);
        if (!lean)
            continue;
        const guint rank = gst_plugin_feature_get_rank(lean);
        const bool turnedOff = rank < GST_RANK_MARGINAL;
        if (!turnedOff && rank <= libavRank)
            gst_plugin_feature_set_rank(lean, libavRank + 1);
        gst_object_unref(lean);
        if (!turnedOff)
            return;
    }
}

// The player shows no video, yet playbin tries every sink that takes a stream's raw caps, video
// sinks too, and a file with a video stream would load them: DirectFB's starts threads of its own
// that crash without a screen, KMS's opens the graphics card. Left at rank none, they are never
// tried.
void keepVideoSinksOut()
{
    GList *sinks = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_NONE);
    for (GList *item = sinks; item; item = item->next) {
        auto *feature = GST_PLUGIN_FEATURE(item->data);
        if (gst_plugin_feature_get_rank(feature) != GST_RANK_NONE)
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
    gst_plugin_feature_list_free(sinks);
}

// The element at the end of `sink` that renders the sound: `sink` itself when it is no bin, else
// the first sink element inside it (the pulsesink in an autoaudiosink, the fakesink behind a
// description's ghost pad); nullptr when there is none.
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

} // namespace

// Pipelines that failed or timed out are shut down here, away from the main thread: shutting one
// down waits for its streaming threads, and a thread stuck in a demuxer can take minutes.
class PipelineReaper : public std::enable_shared_from_this<PipelineReaper>
{
public:
    void add(GstElementPtr pipeline, GstBusPtr bus)
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_running;
        }
        std::thread([self = shared_from_this(), pipeline = pipeline.release(), bus = bus.release()] {
            GstElementPtr ownedPipeline(pipeline);
            GstBusPtr ownedBus(bus);
            gst_element_set_state(ownedPipeline.get(), GST_STATE_NULL);
            if (ownedBus)
                gst_bus_set_sync_handler(ownedBus.get(), nullptr, nullptr, nullptr);
            ownedPipeline.reset();
            ownedBus.reset();
            std::lock_guard lock(self->m_mutex);
            --self->m_running;
            self->m_idle.notify_all();
        }).detach();
    }

    // Waits a bounded time for the shutdowns under way; a pipeline stuck for longer is left to the
    // end of the process.
    bool waitIdle(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_idle.wait_for(lock, limit, [this] { return m_running == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0;
};

namespace {

class GstAudioOutput final : public AudioOutput
{
public:
    GstAudioOutput(QUrl url, QString sinkDescription, std::shared_ptr<PipelineReaper> reaper)
        : m_url(std::move(url)), m_sinkDescription(std::move(sinkDescription)), m_reaper(std::move(reaper))
    {
    }
    ~GstAudioOutput() override;

    // Builds and prerolls the pipeline. Returns an empty text on success, the reason otherwise.
    QString open();

    void setDelegate(AudioOutputDelegate *delegate) override;
    void setVolume(float volume) override;
    bool prepareToPlay() override { return m_pipeline != nullptr; }
    bool play() override;
    void pause() override;
    void stop() override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    double duration() const override;
    bool isPlaying() const override;
    bool queueNext(AudioOutput *next) override;
    bool hasMovedOn() const override;
    bool takeOver(AudioOutput &previous) override;

    // Ends the output's pipeline on the reaper's thread rather than wait for it here.
    void releaseInBackground() { releasePipeline(true); }

private:
    GstElement *makeSink(QString *error);
    void releasePipeline(bool inBackground);
    bool reopenAt(double seconds);
    // True when a flushing seek went to the pipeline.
    bool seekTo(double seconds);
    void giveBackUnplayedStream();
    // Sets the pipeline playing, and waits on its clock for a next file's start that came to the
    // sink while it was not.
    bool startPlaying();
    bool queryPosition(gint64 *position) const;
    // Builds the pipeline anew at `seconds`, playing or paused as the old one was: for a pipeline
    // whose data already went on into a next file that is not to follow after all.
    void rebuildAt(double seconds);

    QUrl m_url;
    QByteArray m_uri;                 // what playbin was given
    bool m_fed = false;               // read through a GstFileFeed: cannot go on into another file
    GstAudioOutput *m_next = nullptr; // queued to follow; not owned
    QString m_sinkDescription;
    std::shared_ptr<PipelineReaper> m_reaper;
    GstElementPtr m_pipeline;
    GstBusPtr m_bus;
    bool m_holdNext = false;               // while rebuildAt() opens
    GstElement *m_pulseSink = nullptr;     // inside m_pipeline
    GstElement *m_renderingSink = nullptr; // inside m_pipeline, answers the position
    PipelineStatePtr m_state;

    AudioOutputDelegate *m_delegate = nullptr;
    double m_volume = 1.0;
    double m_seekTarget = 0;
    mutable double m_knownDuration = -1;
    mutable double m_lastPosition = 0;
    bool m_streamHasPlayed = false;
    std::chrono::steady_clock::time_point m_openedAt;
};

GstAudioOutput::~GstAudioOutput()
{
    releasePipeline(false);
}

void GstAudioOutput::releasePipeline(bool inBackground)
{
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        m_state->delegate = nullptr;
        // An end waiting for what follows would keep its streaming thread, and the shutdown, waiting.
        m_state->closing = true;
        m_state->nextChosen.notify_all();
        unscheduleSwitch(*m_state);
    }
    m_state.reset();
    m_pulseSink = nullptr;
    m_renderingSink = nullptr;
    if (!m_pipeline)
        return;
    if (inBackground && m_reaper) {
        m_reaper->add(std::move(m_pipeline), std::move(m_bus));
        return;
    }
    // Blocks until every streaming thread has stopped: no bus message comes after this.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    if (m_bus)
        gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
    m_pipeline.reset();
    m_bus.reset();
}

GstElement *GstAudioOutput::makeSink(QString *error)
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
        const QString label =
            qstrcmp(name, "pulsesink") == 0 ? tr("servidor de sonido") : QStringLiteral("ALSA");
        GstElement *sink = gst_element_factory_make(name, nullptr);
        if (!sink) {
            reasons.append(label + QStringLiteral(": ") +
                           tr("falta el elemento %1 de GStreamer").arg(QLatin1String(name)));
            continue;
        }
        gst_object_ref_sink(sink);
        // Opening the device (NULL to READY) is what fails without a server or a card; its message
        // goes to a bus of its own, since the sink is in no pipeline yet.
        GstBusPtr bus(gst_bus_new());
        gst_element_set_bus(sink, bus.get());
        const bool opened = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        gst_element_set_bus(sink, nullptr);
        if (opened)
            return sink;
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

QString GstAudioOutput::open()
{
    m_pipeline.reset(gst_element_factory_make("playbin", nullptr));
    if (!m_pipeline)
        return tr("Falta el elemento playbin de GStreamer.");
    gst_object_ref_sink(m_pipeline.get());
    ++builtPipelines;

    // GStreamer takes absolute URIs only; a relative local path is taken from the working folder.
    const QUrl absolute =
        m_url.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(m_url.toLocalFile()).absoluteFilePath()) : m_url;
    QByteArray uri = absolute.toString(QUrl::FullyEncoded).toUtf8();
    // A tag in front that the tag reader refuses is left out of what GStreamer reads too.
    std::shared_ptr<GstFileFeed> feed;
    if (absolute.isLocalFile()) {
        QString feedError;
        feed = GstFileFeed::pastRefusedTags(absolute.toLocalFile(), &feedError);
        if (!feedError.isEmpty()) {
            m_pipeline.reset();
            return feedError;
        }
    }

    QString sinkError;
    GstElement *sink = makeSink(&sinkError);
    if (!sink) {
        m_pipeline.reset();
        return sinkError;
    }
    // A caps filter that lets everything through until a next file is to follow this one.
    GstElement *formatHold = nullptr;
    if (!feed) {
        GstElement *hold = gst_element_factory_make("capsfilter", nullptr);
        GstElement *bin = hold ? gst_bin_new(nullptr) : nullptr;
        if (bin) {
            gst_bin_add_many(GST_BIN(bin), hold, sink, nullptr);
            gst_element_link(hold, sink);
            GstPad *target = gst_element_get_static_pad(hold, "sink");
            gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
            gst_object_unref(target);
            gst_object_unref(sink); // the bin holds it now
            sink = GST_ELEMENT(gst_object_ref_sink(bin));
            formatHold = hold;
        } else if (hold) {
            gst_object_unref(gst_object_ref_sink(hold));
        }
    }
    if (GstPad *pad = gst_element_get_static_pad(sink, "sink")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, boundTagEvent, nullptr, nullptr);
        gst_object_unref(pad);
    }

    if (feed) {
        uri = GstFileFeed::uri;
        g_signal_connect_data(
            m_pipeline.get(), "source-setup",
            G_CALLBACK(+[](GstElement *, GstElement *source, gpointer data) {
                GstFileFeed::attach(*static_cast<std::shared_ptr<GstFileFeed> *>(data), source);
            }),
            new std::shared_ptr<GstFileFeed>(std::move(feed)),
            [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<GstFileFeed> *>(data); },
            GConnectFlags(0));
    }
    m_uri = uri;
    m_fed = feed != nullptr;
    g_object_set(m_pipeline.get(), "uri", uri.constData(), "audio-sink", sink, "flags",
                 playFlagAudio | playFlagSoftVolume, "volume", m_volume, nullptr);
    // playbin holds the sink now; `sink` stays valid as long as the pipeline.
    gst_object_unref(sink);

    m_state = std::make_shared<PipelineState>();
    m_state->owner = this;
    m_state->delegate = m_delegate;
    m_state->pipeline = m_pipeline.get();
    m_state->formatHold = formatHold;
    m_state->holdNext = m_holdNext;
    if (m_next && !m_holdNext)
        m_state->nextUri = m_next->m_uri;
    // A fed file's source-setup would take the next file's source for its feed's.
    if (!m_fed)
        g_signal_connect_data(
            m_pipeline.get(), "about-to-finish", G_CALLBACK(onAboutToFinish), new PipelineStatePtr(m_state),
            [](gpointer data, GClosure *) { delete static_cast<PipelineStatePtr *>(data); },
            GConnectFlags(0));
    m_bus.reset(gst_element_get_bus(m_pipeline.get()));
    gst_bus_set_sync_handler(m_bus.get(), onBusMessage, new PipelineStatePtr(m_state),
                             [](gpointer data) { delete static_cast<PipelineStatePtr *>(data); });

    const GstStateChangeReturn change = gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    bool answered = change != GST_STATE_CHANGE_ASYNC;
    bool stalled = false;
    QString error;
    {
        // Ends as soon as GStreamer answers: prerolled, or an error on the bus. A refused file
        // then fails in the time GStreamer took to refuse it, not after the whole limit.
        //
        // GStreamer may also stay silent about a refusal: decodebin holds back the errors of an
        // element while it brings that element up, and drops them once it is up. A demuxer that
        // fails on its first page within that moment (more often on a loaded machine, or with
        // another pipeline at work) leaves a pipeline whose streaming threads have all stopped,
        // and no message will ever come. That is looked for while waiting, and fails at once.
        const auto deadline = std::chrono::steady_clock::now() + prerollTimeout;
        int stoppedLooks = 0;
        std::unique_lock lock(m_state->mutex);
        while (!answered) {
            const auto slice = std::min<std::chrono::steady_clock::duration>(
                stallLookInterval, deadline - std::chrono::steady_clock::now());
            answered = m_state->answered.wait_for(lock, slice, [this] { return m_state->hasAnswer; });
            if (answered || std::chrono::steady_clock::now() >= deadline)
                break;
            // Not under the lock: the streaming threads take it to deliver their messages.
            lock.unlock();
            const bool stopped = streamingOf(m_pipeline.get()) == Streaming::stopped;
            lock.lock();
            stoppedLooks = stopped && !m_state->hasAnswer ? stoppedLooks + 1 : 0;
            if (stoppedLooks >= stallLooks) {
                stalled = true;
                break;
            }
        }
        if (change == GST_STATE_CHANGE_FAILURE && m_state->prerollError.isEmpty()) {
            // The failing element may be posting its message from a streaming thread right now.
            m_state->answered.wait_for(lock, std::chrono::milliseconds(200),
                                       [this] { return !m_state->prerollError.isEmpty(); });
        }
        error = m_state->prerollError;
    }
    GstStateChangeReturn result = change;
    if (change == GST_STATE_CHANGE_ASYNC && answered && error.isEmpty())
        result = gst_element_get_state(m_pipeline.get(), nullptr, nullptr, 0);

    if (error.isEmpty() && stalled)
        error = tr("GStreamer dejó de leer el archivo sin poder abrirlo.");
    if (error.isEmpty() && (result == GST_STATE_CHANGE_FAILURE || !answered))
        error = !answered ? tr("El archivo tardó demasiado en abrirse.")
                          : tr("No se pudo abrir el flujo de audio.");
    if (error.isEmpty() && result == GST_STATE_CHANGE_ASYNC)
        error = tr("El archivo tardó demasiado en abrirse.");
    if (!error.isEmpty()) {
        releasePipeline(true);
        return error;
    }

    gint64 length = 0;
    if (m_knownDuration < 0 && gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &length) &&
        length >= 0)
        m_knownDuration = double(length) / GST_SECOND;
    {
        // An error that came after the answer still belongs to the opening.
        std::lock_guard lock(m_state->mutex);
        error = m_state->prerollError;
        if (error.isEmpty())
            m_state->prerolled = true;
    }
    if (!error.isEmpty()) {
        releasePipeline(true);
        return error;
    }
    if (m_holdNext) {
        if (GstPad *pad = gst_element_get_static_pad(sink, "sink")) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, endHoldAtFlush,
                              new PipelineStatePtr(m_state),
                              [](gpointer data) { delete static_cast<PipelineStatePtr *>(data); });
            gst_object_unref(pad);
        }
    }
    m_pulseSink = findPulseSink(sink);
    m_renderingSink = findRenderingSink(sink);
    m_state->renderingSink = m_renderingSink;
    if (GstPad *pad =
            m_renderingSink && !m_fed ? gst_element_get_static_pad(m_renderingSink, "sink") : nullptr) {
        gst_pad_add_probe(pad,
                          GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER |
                                          GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          watchForNextFile, new PipelineStatePtr(m_state),
                          [](gpointer data) { delete static_cast<PipelineStatePtr *>(data); });
        gst_object_unref(pad);
    }
    m_streamHasPlayed = false;
    m_openedAt = std::chrono::steady_clock::now();
    return {};
}

void GstAudioOutput::setDelegate(AudioOutputDelegate *delegate)
{
    m_delegate = delegate;
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        m_state->delegate = delegate;
    }
}

void GstAudioOutput::setVolume(float volume)
{
    m_volume = std::isfinite(volume) ? std::clamp(double(volume), 0.0, maxVolume) : 0.0;
    if (m_pipeline)
        g_object_set(m_pipeline.get(), "volume", m_volume, nullptr);
}

void GstAudioOutput::giveBackUnplayedStream()
{
    // A sound-server stream that has never played keeps its clock running from the moment it was
    // made, and the sink's clock is that clock: the first play would then be scheduled as far
    // ahead as the track sat loaded, and sound silence first. Handing the stream back and letting
    // the sink make a new one right now starts the clock now. A stream that has played stops its
    // clock while paused, so this is needed before the first play only.
    const double at = currentTime();
    gst_element_set_state(m_pulseSink, GST_STATE_READY);
    gst_element_set_state(m_pulseSink, GST_STATE_PAUSED);
    // The sink refused the data in between: a flushing seek sends it again from the same place.
    seekTo(at);
}

bool GstAudioOutput::play()
{
    if ((!m_pipeline || m_state->failed) && !reopenAt(m_lastPosition))
        return false;
    // A short file read to its end while it opened asked nobody what follows: once a flush makes
    // playbin read it again, it asks. The seeks below flush; otherwise one from where it is does.
    bool readAgain = false;
    {
        std::lock_guard lock(m_state->mutex);
        readAgain = std::exchange(m_state->endReadUnasked, false) && m_state->delegate;
    }
    // A file that played to its end starts again from the top, as a music player's play does.
    if (m_state->ended) {
        seekTo(0);
        readAgain = false;
    }
    // A play right after the open (a file opened to play) finds its stream just made: handing it
    // back would only prepare the track a second time.
    if (m_pulseSink && !m_streamHasPlayed &&
        std::chrono::steady_clock::now() - m_openedAt > freshStreamTime) {
        giveBackUnplayedStream();
        readAgain = false;
    }
    if (readAgain)
        seekTo(currentTime());
    return startPlaying();
}

bool GstAudioOutput::startPlaying()
{
    m_streamHasPlayed = true;
    const bool ok = gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    std::lock_guard lock(m_state->mutex);
    m_state->playing = ok;
    // Paused in the last moments, with the next file's data already at the sink: its start is
    // waited for again from now. So is a start that came to the sink as the pipeline went to
    // playing, before it was marked as playing here.
    if (ok && GST_CLOCK_TIME_IS_VALID(m_state->switchLeft) && !m_state->switchWait) {
        const GstClockTime now = clockTimeOf(m_pipeline.get());
        const GstClockTime left = std::exchange(m_state->switchLeft, GST_CLOCK_TIME_NONE);
        scheduleSwitch(m_state, GST_CLOCK_TIME_IS_VALID(now) ? now + left : GST_CLOCK_TIME_NONE);
    }
    return ok;
}

void GstAudioOutput::rebuildAt(double seconds)
{
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(m_pipeline.get(), &current, &pending, 0);
    const bool running = (pending != GST_STATE_VOID_PENDING ? pending : current) == GST_STATE_PLAYING;
    // The new pipeline may read a short file to its end while it opens, before the seek: that
    // reading hands nothing on. The seek's flush makes playbin read it again, and that one does.
    // The old one is shut down off this thread: its streaming thread may be waiting in preroll on a
    // pad lock that its shutdown needs (seen with a short WAV on a stop after clearing the list),
    // which would hold the main thread for good.
    releasePipeline(true);
    m_holdNext = true;
    const QString error = open();
    m_holdNext = false;
    if (!error.isEmpty()) {
        if (m_delegate)
            m_delegate->audioPlayerDecodeErrorDidOccur(this, error);
        return;
    }
    {
        // What follows is known before the seek; the seek's flush lets it be handed on.
        std::lock_guard lock(m_state->mutex);
        m_state->nextUri = m_next ? m_next->m_uri : QByteArray();
    }
    if (!seekTo(seconds)) {
        // No flush will come to end the hold: it ends here.
        std::lock_guard lock(m_state->mutex);
        m_state->holdNext = false;
    }
    if (running)
        startPlaying();
}

bool GstAudioOutput::queueNext(AudioOutput *next)
{
    auto *follower = dynamic_cast<GstAudioOutput *>(next);
    const bool fits =
        follower && follower != this && follower->m_pipeline && !follower->m_fed && !m_fed && m_pipeline;
    GstAudioOutput *const before = m_next;
    m_next = fits ? follower : nullptr;
    if (!m_state)
        return fits || !next;
    bool rebuild = false;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->nextHanded)
            m_state->nextUri = fits ? follower->m_uri : QByteArray();
        else
            // playbin already reads the file queued before: unless it is still the one to follow,
            // this file goes on from where it is in a pipeline of its own.
            rebuild = m_next != before && !m_state->movedOn;
        m_state->nextAnswered = true;
        m_state->nextChosen.notify_all();
    }
    if (rebuild)
        rebuildAt(currentTime());
    return fits || !next;
}

bool GstAudioOutput::hasMovedOn() const
{
    return m_next && m_state && m_state->movedOn;
}

bool GstAudioOutput::takeOver(AudioOutput &previous)
{
    auto *from = dynamic_cast<GstAudioOutput *>(&previous);
    if (!from || from == this || from->m_next != this || !from->hasMovedOn())
        return false;
    // This output's own pipeline only proved the file opens; the running one plays it already.
    releasePipeline(true);
    m_pipeline = std::move(from->m_pipeline);
    m_bus = std::move(from->m_bus);
    m_state = std::move(from->m_state);
    m_pulseSink = std::exchange(from->m_pulseSink, nullptr);
    m_renderingSink = std::exchange(from->m_renderingSink, nullptr);
    from->m_next = nullptr;
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(m_pipeline.get(), &current, &pending, 0);
    const bool running = (pending != GST_STATE_VOID_PENDING ? pending : current) == GST_STATE_PLAYING;
    m_streamHasPlayed = true;
    m_lastPosition = 0;
    m_seekTarget = 0;
    g_object_set(m_pipeline.get(), "volume", m_volume, nullptr);
    bool endedAlready = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->owner = this;
        m_state->delegate = m_delegate;
        m_state->nextUri.clear();
        m_state->nextAnswered = false;
        m_state->nextHanded = false;
        m_state->sinkOnNext = false;
        m_state->movedOn = false;
        m_state->switchAt = GST_CLOCK_TIME_NONE;
        m_state->switchLeft = GST_CLOCK_TIME_NONE;
        m_state->nextChosen.notify_all();
        m_state->ended = false;
        m_state->playing = running;
        endedAlready = std::exchange(m_state->endAfterMove, false);
        m_state->endToSay = endedAlready;
    }
    if (!endedAlready)
        return true;
    // A file shorter than the moment it took to get here has played to its end already. That end
    // is said on a later turn, as an end from the streaming threads would be: said here, it would
    // reach the delegate before the caller has made this output its own, and a play() in between
    // would start the file again.
    auto sayEnded = [state = m_state] {
        std::unique_lock lock(state->mutex);
        if (!state->endToSay.exchange(false) || state->failed || state->ended.exchange(true))
            return;
        state->playing = false;
        lock.unlock();
        state->notifyFinished();
    };
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, sayEnded, Qt::QueuedConnection);
    else
        sayEnded();
    return true;
}

bool GstAudioOutput::reopenAt(double seconds)
{
    // The pipeline failed under way, most often because the sound server went away (it restarts on
    // updates). Once it is back, a new pipeline plays on from where the old one stopped. The old
    // one goes first, and at once: GStreamer's sinks share one connection per server, and while
    // the old sink holds the dead one, a new sink would be handed it too.
    releasePipeline(false);
    const QString error = open();
    if (!error.isEmpty()) {
        if (m_delegate)
            m_delegate->audioPlayerDecodeErrorDidOccur(this, error);
        return false;
    }
    if (seconds > 0)
        seekTo(seconds);
    return true;
}

void GstAudioOutput::pause()
{
    if (!m_pipeline)
        return;
    m_lastPosition = currentTime();
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    std::lock_guard lock(m_state->mutex);
    m_state->playing = false;
    // The next file's start, already waited for on the clock, is waited for again on the next
    // play: what is left of this one is kept.
    if (m_state->switchWait) {
        const GstClockTime now = clockTimeOf(m_pipeline.get());
        m_state->switchLeft =
            GST_CLOCK_TIME_IS_VALID(now) && m_state->switchAt > now ? m_state->switchAt - now : 0;
        unscheduleSwitch(*m_state);
    }
}

void GstAudioOutput::stop()
{
    if (!m_pipeline)
        return;
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    m_state->playing = false;
    seekTo(0);
}

double GstAudioOutput::currentTime() const
{
    if (!m_pipeline || m_state->failed)
        return m_lastPosition;
    if (m_state->seeking)
        return m_seekTarget;
    if (m_state->ended)
        return duration();
    if (m_state->sinkOnNext) {
        // The sink has the next file's stream, and answers from it; this file's last moments play
        // still: what is left of them is read from the clock.
        std::lock_guard lock(m_state->mutex);
        GstClockTime left = m_state->switchLeft;
        if (m_state->switchWait) {
            const GstClockTime now = clockTimeOf(m_pipeline.get());
            left = GST_CLOCK_TIME_IS_VALID(now) && m_state->switchAt > now ? m_state->switchAt - now : 0;
        }
        if (GST_CLOCK_TIME_IS_VALID(left))
            m_lastPosition = std::max(0.0, duration() - double(left) / GST_SECOND);
        return m_lastPosition;
    }
    gint64 position = 0;
    if (!queryPosition(&position) || position < 0)
        return m_seekTarget;
    m_lastPosition = double(position) / GST_SECOND;
    return m_lastPosition;
}

bool GstAudioOutput::queryPosition(gint64 *position) const
{
    // The sink that renders the sound answers from its clock and the segment it plays. Asking the
    // pipeline gives the same answer, from the same sink, but walks every bin of playbin to find
    // it, several times a second while a track plays.
    if (m_renderingSink && gst_element_query_position(m_renderingSink, GST_FORMAT_TIME, position))
        return true;
    return gst_element_query_position(m_pipeline.get(), GST_FORMAT_TIME, position);
}

void GstAudioOutput::setCurrentTime(double seconds)
{
    seekTo(seconds);
}

bool GstAudioOutput::seekTo(double seconds)
{
    const double target = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    m_seekTarget = target;
    m_lastPosition = target;
    if (!m_pipeline || m_state->failed)
        return false;
    // playbin's data went on into the next file already: a seek within this one needs a pipeline
    // that plays this one alone.
    if (m_state->nextHanded) {
        rebuildAt(target);
        return false;
    }
    m_state->seeking = true;
    m_state->ended = false;
    m_state->endToSay = false;
    const auto position = gint64(std::llround(target * GST_SECOND));
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, flags, position))
        return true;
    m_state->seeking = false;
    return false;
}

double GstAudioOutput::duration() const
{
    if (m_knownDuration < 0 && m_pipeline) {
        gint64 length = 0;
        if (gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &length) && length >= 0)
            m_knownDuration = double(length) / GST_SECOND;
    }
    return std::max(m_knownDuration, 0.0);
}

bool GstAudioOutput::isPlaying() const
{
    return m_state && m_state->playing && !m_state->ended && !m_state->failed;
}

} // namespace

GstAudioOutputFactory::GstAudioOutputFactory(QString sinkDescription)
    : m_sinkDescription(std::move(sinkDescription)), m_reaper(std::make_shared<PipelineReaper>())
{
}

GstAudioOutputFactory::~GstAudioOutputFactory()
{
    // An open ahead still under way is waited for; its output goes with it.
    m_ahead.reset();
    // Outputs that are still alive share the reaper; this only bounds the wait for failed
    // pipelines that are still shutting down.
    m_reaper->waitIdle(std::chrono::seconds(3));
}

namespace {

// GStreamer starts once per process, on whichever thread asks first; later askers wait for it.
// Empty when it started, else why not.
QString startGStreamer()
{
    static std::once_flag once;
    static QString error;
    std::call_once(once, [] {
        GError *rawError = nullptr;
        if (!gst_init_check(nullptr, nullptr, &rawError)) {
            GErrorPtr failure(rawError);
            error = fromUtf8(failure ? failure->message : "GStreamer could not start");
            return;
        }
        // libav's MP3 decoder and mpg123 share a rank and libav wins by name; mpg123 is the cheaper
        // of the two per frame, which is most of what playing an MP3 costs.
        if (GstPluginFeature *mpg123 = gst_registry_lookup_feature(gst_registry_get(), "mpg123audiodec")) {
            gst_plugin_feature_set_rank(mpg123, GST_RANK_PRIMARY + 1);
            gst_object_unref(mpg123);
        }
        preferLeanAacDecoder();
        keepVideoSinksOut();
    });
    return error;
}

// The thread of startInBackground(); the process waits for it on its way out.
struct BackgroundStart
{
    std::thread thread;
    ~BackgroundStart()
    {
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

void GstAudioOutputFactory::startInBackground()
{
    static BackgroundStart start;
    static std::once_flag once;
    std::call_once(once, [] { start.thread = std::thread([] { startGStreamer(); }); });
}

bool GstAudioOutputFactory::ensureStarted()
{
    // GStreamer loads its plugin registry when it starts, which takes a while: it starts when the
    // first file is opened, or earlier in the background when the program asks for it.
    if (!m_started) {
        m_started = true;
        m_initError = startGStreamer();
    }
    return m_initError.isEmpty();
}

bool GstAudioOutputFactory::isAvailable()
{
    return ensureStarted();
}

AudioOutputResult GstAudioOutputFactory::create(const QUrl &url)
{
    if (!ensureStarted())
        return {nullptr, m_initError};
    if (url.isLocalFile()) {
        // GStreamer would open a FIFO and wait for a writer for ever, on this thread.
        const QFileInfo info(url.toLocalFile());
        if (info.exists() && !info.isFile() && !info.isDir())
            return {nullptr, tr("No es un archivo normal.")};
        // A file that is not there fails as the pipeline would fail on it, with its words, without
        // building one: a long run of vanished entries is passed over at once.
        if (!info.exists()) {
            GCharPtr message(gst_error_get_message(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND));
            return {nullptr, QString::fromUtf8(message.get())};
        }
    }
    if (std::unique_ptr<AudioOutput> ready = takeAhead(url))
        return {std::move(ready), {}};
    auto output = std::make_unique<GstAudioOutput>(url, m_sinkDescription, m_reaper);
    QString error = output->open();
    if (!error.isEmpty())
        return {nullptr, error};
    return {std::move(output), {}};
}

int GstAudioOutputFactory::pipelinesBuilt()
{
    return builtPipelines;
}

namespace {

// What tells a file apart from what it was a moment ago: another file in its place, other contents.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified = {};
    timespec changed = {};

    static std::optional<FileStamp> ofRegularFile(const QString &path)
    {
        struct stat st = {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }

    bool operator==(const FileStamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

QString localPathOf(const QUrl &url)
{
    return url.isLocalFile() ? QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()) : QString();
}

} // namespace

// One file opened ahead, on a thread of its own. The thread hands its output over under the lock;
// an open the factory no longer wants is ended by the thread itself.
struct GstAudioOutputFactory::Ahead
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool unwanted = false;
        std::unique_ptr<GstAudioOutput> output; // when it opened
    };

    QString path;
    FileStamp stamp;
    bool spent = false;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread thread;

    ~Ahead()
    {
        throwAway();
        if (thread.joinable())
            thread.join();
    }

    // Waits for the open to end; its output, or nullptr when it failed.
    std::unique_ptr<GstAudioOutput> take()
    {
        std::unique_lock lock(shared->mutex);
        shared->finished.wait(lock, [this] { return shared->done; });
        return std::move(shared->output);
    }

    void throwAway()
    {
        std::unique_ptr<GstAudioOutput> output;
        {
            std::lock_guard lock(shared->mutex);
            shared->unwanted = true;
            output = std::move(shared->output);
        }
        if (output)
            output->releaseInBackground();
    }
};

void GstAudioOutputFactory::openAhead(const QUrl &url)
{
    const QString path = localPathOf(url);
    const std::optional<FileStamp> stamp = path.isEmpty() ? std::nullopt : FileStamp::ofRegularFile(path);
    if (!stamp)
        return;
    m_ahead.reset();
    m_ahead = std::make_unique<Ahead>();
    m_ahead->path = path;
    m_ahead->stamp = *stamp;
    m_ahead->thread =
        std::thread([shared = m_ahead->shared, url, sink = m_sinkDescription, reaper = m_reaper] {
            std::unique_ptr<GstAudioOutput> output;
            if (startGStreamer().isEmpty()) {
                output = std::make_unique<GstAudioOutput>(url, sink, reaper);
                if (!output->open().isEmpty())
                    output.reset();
            }
            std::unique_lock lock(shared->mutex);
            shared->done = true;
            if (shared->unwanted) {
                lock.unlock();
                // Ended here, off the thread that gave it up.
                output.reset();
                return;
            }
            shared->output = std::move(output);
            shared->finished.notify_all();
        });
}

std::unique_ptr<AudioOutput> GstAudioOutputFactory::takeAhead(const QUrl &url)
{
    if (!m_ahead || std::exchange(m_ahead->spent, true))
        return nullptr;
    if (localPathOf(url) != m_ahead->path) {
        m_ahead->throwAway();
        return nullptr;
    }
    std::unique_ptr<GstAudioOutput> output = m_ahead->take();
    if (output && FileStamp::ofRegularFile(m_ahead->path) != m_ahead->stamp) {
        // Written or replaced since: what was opened is not the file asked for now.
        output->releaseInBackground();
        output.reset();
    }
    return output;
}
