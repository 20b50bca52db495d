#include "engine/gst/track_probe.h"

#include "engine/gst/gst_start.h"
#include "engine/gst/pipeline_reaper.h"
#include "engine/gst_file_feed.h"
#include "engine/gst_handles.h"

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using gstStart::fromUtf8;
using gstStart::tr;

namespace {

// playbin's GstPlayFlags: audio only.
constexpr guint playFlagAudio = 0x2;
// A file on which GStreamer stays silent for this long is given up.
constexpr auto prerollTimeout = std::chrono::seconds(5);
// How often an open that GStreamer has not answered yet looks whether any of its streaming
// threads is still at work, and how many looks in a row must find none before it gives up.
constexpr auto stallLookInterval = std::chrono::milliseconds(50);
constexpr int stallLooks = 3;

std::atomic<int> builtPipelines{0};

// What the probe's bus sync handler shares with the opening thread.
struct ProbeState
{
    std::mutex mutex;
    std::condition_variable answered;
    // Guarded by `mutex`.
    bool hasAnswer = false;
    QString error;
    GstElement *pipeline = nullptr; // not owned
};
using ProbeStatePtr = std::shared_ptr<ProbeState>;

GstBusSyncReply onProbeMessage(GstBus *, GstMessage *message, gpointer data)
{
    ProbeState &state = **static_cast<ProbeStatePtr *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: {
        // Nothing to play at all: the file opens, and ends as soon as it plays.
        std::lock_guard lock(state.mutex);
        state.hasAnswer = true;
        state.answered.notify_all();
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_error(message, &rawError, &rawDebug);
        GErrorPtr error(rawError);
        GCharPtr debug(rawDebug);
        std::lock_guard lock(state.mutex);
        if (state.error.isEmpty())
            state.error = fromUtf8(error ? error->message : nullptr);
        state.hasAnswer = true;
        state.answered.notify_all();
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(state.pipeline)) {
            std::lock_guard lock(state.mutex);
            state.hasAnswer = true;
            state.answered.notify_all();
        }
        break;
    default:
        break;
    }
    // Nobody pops the probe's bus: dropping the message here keeps it from piling up.
    gst_message_unref(message);
    return GST_BUS_DROP;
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

} // namespace

int TrackProbe::pipelinesBuilt()
{
    return builtPipelines;
}

TrackProbe TrackProbe::open(const QUrl &url, PipelineReaper &reaper)
{
    TrackProbe probe;
    // GStreamer takes absolute URIs only; a relative local path is taken from the working folder.
    const QUrl absolute =
        url.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath()) : url;
    probe.uri = absolute.toString(QUrl::FullyEncoded).toUtf8();
    // A tag in front that the tag reader refuses is left out of what GStreamer reads too.
    std::shared_ptr<GstFileFeed> feed;
    if (absolute.isLocalFile()) {
        probe.path = absolute.toLocalFile();
        QString feedError;
        feed = GstFileFeed::pastRefusedTags(probe.path, &feedError);
        if (!feedError.isEmpty()) {
            probe.error = feedError;
            return probe;
        }
    }
    probe.fed = feed != nullptr;

    GstElementPtr pipeline(gst_element_factory_make("playbin", nullptr));
    if (!pipeline) {
        probe.error = tr("Falta el elemento playbin de GStreamer.");
        return probe;
    }
    gst_object_ref_sink(pipeline.get());
    ++builtPipelines;
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink) {
        probe.error = tr("Falta el elemento fakesink de GStreamer.");
        return probe;
    }
    g_object_set(sink, "sync", FALSE, nullptr);
    if (feed) {
        g_signal_connect_data(
            pipeline.get(), "source-setup", G_CALLBACK(+[](GstElement *, GstElement *source, gpointer data) {
                GstFileFeed::attach(*static_cast<std::shared_ptr<GstFileFeed> *>(data), source);
            }),
            new std::shared_ptr<GstFileFeed>(std::move(feed)),
            [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<GstFileFeed> *>(data); },
            GConnectFlags(0));
    }
    g_object_set(pipeline.get(), "uri", probe.fed ? GstFileFeed::uri : probe.uri.constData(), "audio-sink",
                 sink, "flags", playFlagAudio, nullptr);

    auto state = std::make_shared<ProbeState>();
    state->pipeline = pipeline.get();
    GstBusPtr bus(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), onProbeMessage, new ProbeStatePtr(state),
                             [](gpointer data) { delete static_cast<ProbeStatePtr *>(data); });

    const GstStateChangeReturn change = gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    bool answered = change != GST_STATE_CHANGE_ASYNC;
    bool stalled = false;
    QString error;
    {
        // Ends as soon as GStreamer answers: prerolled, or an error on the bus.
        //
        // GStreamer may also stay silent about a refusal: decodebin holds back the errors of an
        // element while it brings that element up, and drops them once it is up. A demuxer that
        // fails on its first page within that moment (more often on a loaded machine, or with
        // another pipeline at work) leaves a pipeline whose streaming threads have all stopped,
        // and no message will ever come. That is looked for while waiting, and fails at once.
        const auto deadline = std::chrono::steady_clock::now() + prerollTimeout;
        int stoppedLooks = 0;
        std::unique_lock lock(state->mutex);
        while (!answered) {
            const auto slice = std::min<std::chrono::steady_clock::duration>(
                stallLookInterval, deadline - std::chrono::steady_clock::now());
            answered = state->answered.wait_for(lock, slice, [&] { return state->hasAnswer; });
            if (answered || std::chrono::steady_clock::now() >= deadline)
                break;
            // Not under the lock: the streaming threads take it to deliver their messages.
            lock.unlock();
            const bool stopped = streamingOf(pipeline.get()) == Streaming::stopped;
            lock.lock();
            stoppedLooks = stopped && !state->hasAnswer ? stoppedLooks + 1 : 0;
            if (stoppedLooks >= stallLooks) {
                stalled = true;
                break;
            }
        }
        if (change == GST_STATE_CHANGE_FAILURE && state->error.isEmpty()) {
            // The failing element may be posting its message from a streaming thread right now.
            state->answered.wait_for(lock, std::chrono::milliseconds(200),
                                     [&] { return !state->error.isEmpty(); });
        }
        error = state->error;
    }
    GstStateChangeReturn result = change;
    if (change == GST_STATE_CHANGE_ASYNC && answered && error.isEmpty())
        result = gst_element_get_state(pipeline.get(), nullptr, nullptr, 0);
    if (error.isEmpty() && stalled)
        error = tr("GStreamer dejó de leer el archivo sin poder abrirlo.");
    if (error.isEmpty() && (result == GST_STATE_CHANGE_FAILURE || !answered))
        error = !answered ? tr("El archivo tardó demasiado en abrirse.")
                          : tr("No se pudo abrir el flujo de audio.");
    if (error.isEmpty() && result == GST_STATE_CHANGE_ASYNC)
        error = tr("El archivo tardó demasiado en abrirse.");
    if (error.isEmpty()) {
        gint64 length = 0;
        if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &length) && length >= 0)
            probe.duration = double(length) / GST_SECOND;
        // An error that came after the answer still belongs to the opening.
        std::lock_guard lock(state->mutex);
        error = state->error;
    }
    probe.error = error;
    reaper.add(std::move(pipeline), std::move(bus));
    return probe;
}
