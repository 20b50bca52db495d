#include "engine/gst/track_decoder.h"

#include "engine/gst/gst_start.h"
#include "engine/gst/mp3_gapless.h"
#include "engine/gst_file_feed.h"

#include <QFileInfo>

#include <gst/app/gstappsink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// A file on which GStreamer stays silent for this long is given up.
constexpr auto prerollTimeout = std::chrono::seconds(5);
// How often an open that GStreamer has not answered yet looks whether any of its streaming threads
// is still at work, and how many looks in a row must find none before it gives up.
constexpr auto stallLookInterval = std::chrono::milliseconds(50);
constexpr int stallLooks = 3;
// How many decoded buffers the decoder runs ahead of the stream: some tens of ms each (up to about
// a tenth of a second for FLAC), a second or more of sound, a few MB at most.
constexpr guint aheadBuffers = 48;

constexpr const char *sampleFormat = "audio/x-raw, format=(string)F32LE, layout=(string)interleaved, "
                                     "channels=(int)2";

std::atomic<int> builtDecoders{0};

} // namespace

// What the bus sync handler of one decoder shares with it. Lives as long as the longer of the two.
struct DecoderBusState
{
    std::mutex mutex;
    std::condition_variable answered;
    // Guarded by `mutex`.
    bool hasAnswer = false;
    bool prerolled = false;
    QString prerollError;
    std::function<void(const QString &)> onError;
    GstElement *pipeline = nullptr; // not owned
    std::atomic<bool> failed{false};
};

namespace {

GstBusSyncReply onDecoderMessage(GstBus *, GstMessage *message, gpointer data)
{
    DecoderBusState &state = **static_cast<std::shared_ptr<DecoderBusState> *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_error(message, &rawError, &rawDebug);
        GErrorPtr error(rawError);
        GCharPtr debug(rawDebug);
        const QString text = gstStart::fromUtf8(error ? error->message : nullptr);
        qCDebug(lcOutput) << "decoder error:" << text << gstStart::fromUtf8(debug.get());
        std::unique_lock lock(state.mutex);
        if (!state.prerolled) {
            // The opening thread waits for this: GStreamer has answered, with a refusal.
            if (state.prerollError.isEmpty())
                state.prerollError = text;
            state.hasAnswer = true;
            state.answered.notify_all();
        } else if (!state.failed.exchange(true) && state.onError) {
            state.onError(text);
        }
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(state.pipeline)) {
            std::lock_guard lock(state.mutex);
            state.hasAnswer = true;
            state.answered.notify_all();
        }
        break;
    case GST_MESSAGE_STATE_CHANGED:
    case GST_MESSAGE_STREAM_STATUS:
    case GST_MESSAGE_STREAM_START:
    case GST_MESSAGE_TAG:
    case GST_MESSAGE_DURATION_CHANGED:
    case GST_MESSAGE_LATENCY:
    case GST_MESSAGE_NEW_CLOCK:
    case GST_MESSAGE_EOS: // the appsink tells the stream thread itself
        break;
    default:
        qCDebug(lcOutput) << "decoder message not handled:" << GST_MESSAGE_TYPE_NAME(message) << "from"
                          << GST_MESSAGE_SRC_NAME(message);
        break;
    }
    // Nobody pops the bus: dropping the message here keeps it from piling up.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Whether any streaming thread of `pipeline` is at work: a pad task that runs. All data and every
// answer during an open come from those threads; once each of them has paused for good (a demuxer
// that gave up, a source at its end) and nothing was answered, nothing ever will be.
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

// decodebin found a stream: its first raw audio goes on to the conversion; anything else (a
// cover picture's stream, a video) is left unlinked.
void onPadAdded(GstElement *, GstPad *pad, gpointer convert)
{
    GstPadPtr target(gst_element_get_static_pad(static_cast<GstElement *>(convert), "sink"));
    if (!target || gst_pad_is_linked(target.get()))
        return;
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure *structure =
        caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    if (!structure || !g_str_has_prefix(gst_structure_get_name(structure), "audio/"))
        return;
    if (gst_pad_link(pad, target.get()) != GST_PAD_LINK_OK)
        qCDebug(lcOutput) << "could not link the decoded audio";
}

// Pictures are never decoded: the player shows covers from the tags, not from a stream.
gboolean onAutoplugContinue(GstElement *, GstPad *, GstCaps *caps, gpointer)
{
    const GstStructure *structure = gst_caps_is_empty(caps) ? nullptr : gst_caps_get_structure(caps, 0);
    return !(structure && g_str_has_prefix(gst_structure_get_name(structure), "image/"));
}

} // namespace

int TrackDecoder::built()
{
    return builtDecoders;
}

std::unique_ptr<TrackDecoder> TrackDecoder::open(const QUrl &url, QString *error,
                                                 const std::function<void(std::function<void()>)> &reap)
{
    std::unique_ptr<TrackDecoder> decoder(new TrackDecoder);
    GstElementPtr pipeline(gst_pipeline_new(nullptr));
    GstElementPtr source = makeElement("uridecodebin");
    GstElementPtr convert = makeElement("audioconvert");
    GstElementPtr resample = makeElement("audioresample");
    GstElementPtr sink = makeElement("appsink");
    if (!pipeline || !source || !convert || !resample || !sink) {
        *error = gstStart::tr("Faltan elementos básicos de GStreamer (uridecodebin, audioconvert, "
                              "audioresample o appsink).");
        return nullptr;
    }
    gst_object_ref_sink(pipeline.get());
    ++builtDecoders;

    // GStreamer takes absolute URIs only; a relative local path is taken from the working folder.
    const QUrl absolute =
        url.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath()) : url;
    QByteArray uri = absolute.toString(QUrl::FullyEncoded).toUtf8();
    // A tag in front that the tag reader refuses is left out of what GStreamer reads too.
    if (absolute.isLocalFile()) {
        QString feedError;
        std::shared_ptr<GstFileFeed> feed = GstFileFeed::pastRefusedTags(absolute.toLocalFile(), &feedError);
        if (!feedError.isEmpty()) {
            *error = feedError;
            return nullptr;
        }
        if (feed) {
            uri = GstFileFeed::uri;
            g_signal_connect_data(
                source.get(), "source-setup",
                G_CALLBACK(+[](GstElement *, GstElement *appsrc, gpointer data) {
                    GstFileFeed::attach(*static_cast<std::shared_ptr<GstFileFeed> *>(data), appsrc);
                }),
                new std::shared_ptr<GstFileFeed>(std::move(feed)),
                [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<GstFileFeed> *>(data); },
                GConnectFlags(0));
        }
    }
    g_object_set(source.get(), "uri", uri.constData(), nullptr);
    g_signal_connect(source.get(), "autoplug-continue", G_CALLBACK(onAutoplugContinue), nullptr);
    g_signal_connect(source.get(), "pad-added", G_CALLBACK(onPadAdded), convert.get());

    GstCapsPtr caps(gst_caps_from_string(sampleFormat));
    g_object_set(sink.get(), "caps", caps.get(), "sync", FALSE, "max-buffers", aheadBuffers, "drop", FALSE,
                 "enable-last-sample", FALSE, "emit-signals", FALSE, nullptr);

    gst_bin_add_many(GST_BIN(pipeline.get()), source.get(), convert.get(), resample.get(), sink.get(),
                     nullptr);
    gst_element_link_many(convert.get(), resample.get(), sink.get(), nullptr);
    decoder->m_appsink = sink.get();
    decoder->m_pipeline = std::move(pipeline);

    decoder->m_state = std::make_shared<DecoderBusState>();
    decoder->m_state->pipeline = decoder->m_pipeline.get();
    decoder->m_bus.reset(gst_element_get_bus(decoder->m_pipeline.get()));
    gst_bus_set_sync_handler(
        decoder->m_bus.get(), onDecoderMessage, new std::shared_ptr<DecoderBusState>(decoder->m_state),
        [](gpointer data) { delete static_cast<std::shared_ptr<DecoderBusState> *>(data); });

    if (absolute.isLocalFile()) {
        if (const std::optional<Mp3Gapless> gapless = Mp3Gapless::ofFile(absolute.toLocalFile())) {
            decoder->m_trimStart = gapless->skipSamples;
            decoder->m_kept = gapless->keptSamples;
        }
    }
    *error = decoder->preroll();
    if (!error->isEmpty()) {
        // Shutting it down waits for its streaming threads: not here.
        reap([failed = std::shared_ptr<TrackDecoder>(std::move(decoder))]() mutable { failed.reset(); });
        return nullptr;
    }
    return decoder;
}

QString TrackDecoder::preroll()
{
    const GstStateChangeReturn change = gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    bool answered = change != GST_STATE_CHANGE_ASYNC;
    bool stalled = false;
    QString error;
    {
        // Ends as soon as GStreamer answers: prerolled, or an error on the bus. A refused file then
        // fails in the time GStreamer took to refuse it, not after the whole limit.
        //
        // GStreamer may also stay silent about a refusal: decodebin holds back the errors of an
        // element while it brings that element up, and drops them once it is up. A demuxer that
        // fails on its first page within that moment leaves a pipeline whose streaming threads have
        // all stopped, and no message will ever come. That is looked for while waiting.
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
        error = gstStart::tr("GStreamer dejó de leer el archivo sin poder abrirlo.");
    if (error.isEmpty() && (result == GST_STATE_CHANGE_FAILURE || !answered))
        error = !answered ? gstStart::tr("El archivo tardó demasiado en abrirse.")
                          : gstStart::tr("No se pudo abrir el flujo de audio.");
    if (error.isEmpty() && result == GST_STATE_CHANGE_ASYNC)
        error = gstStart::tr("El archivo tardó demasiado en abrirse.");
    if (!error.isEmpty())
        return error;

    gint64 length = 0;
    if (gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &length) && length >= 0)
        m_duration = double(length) / GST_SECOND;
    GstPadPtr pad(gst_element_get_static_pad(m_appsink, "sink"));
    if (GstCapsPtr caps{pad ? gst_pad_get_current_caps(pad.get()) : nullptr}) {
        int rate = 0;
        if (gst_structure_get_int(gst_caps_get_structure(caps.get(), 0), "rate", &rate))
            m_rate = rate;
    }
    if (m_kept >= 0 && m_rate > 0)
        m_duration = double(m_kept) / m_rate;
    else
        m_trimStart = 0;
    // An error that came after the answer still belongs to the opening.
    std::lock_guard lock(m_state->mutex);
    if (m_state->prerollError.isEmpty())
        m_state->prerolled = true;
    return m_state->prerollError;
}

TrackDecoder::~TrackDecoder()
{
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        m_state->onError = nullptr;
    }
    if (!m_pipeline)
        return;
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    if (m_bus)
        gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
}

void TrackDecoder::setErrorHandler(std::function<void(const QString &)> handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->onError = std::move(handler);
}

void TrackDecoder::start()
{
    if (std::exchange(m_started, true))
        return;
    gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
}

bool TrackDecoder::seek(gint64 positionNs)
{
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    const gint64 skipNs =
        m_rate > 0 ? gint64(gst_util_uint64_scale(guint64(m_trimStart), GST_SECOND, guint64(m_rate))) : 0;
    return gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, flags,
                                   std::max<gint64>(positionNs, 0) + skipNs);
}

GstSamplePtr TrackDecoder::pull(GstClockTime timeout)
{
    return GstSamplePtr(gst_app_sink_try_pull_sample(GST_APP_SINK(m_appsink), timeout));
}

bool TrackDecoder::atEnd() const
{
    return gst_app_sink_is_eos(GST_APP_SINK(m_appsink)) || m_state->failed;
}
