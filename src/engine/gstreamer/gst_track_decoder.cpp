#include "engine/gstreamer/gst_track_decoder.h"

#include "engine/gst_file_feed.h"
#include "engine/gstreamer/gst_startup.h"
#include "engine/gstreamer/gst_teardown.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// playbin's GstPlayFlags: audio only. Leaving out video and text keeps cover-art video streams from
// ever opening a window; no soft volume, since the gain is the sound stream's.
constexpr guint playFlagAudio = 0x2;
// A file on which GStreamer stays silent for this long is given up.
constexpr auto prerollTimeout = std::chrono::seconds(5);
// How often an open that GStreamer has not answered yet looks whether any of its streaming
// threads is still at work, and how many looks in a row must find none before it gives up.
constexpr auto stallLookInterval = std::chrono::milliseconds(50);
constexpr int stallLooks = 3;
// What a decoder may run ahead of the stream: a few seconds of the longest buffers decoders make.
constexpr guint queuedSamples = 48;

QString tr(const char *text)
{
    return QCoreApplication::translate("GstAudioOutput", text);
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

GstTrackDecoder::GstTrackDecoder(QUrl url, std::shared_ptr<GstTeardown> teardown)
    : m_url(std::move(url)), m_teardown(std::move(teardown))
{
}

GstTrackDecoder::~GstTrackDecoder()
{
    if (m_pipeline)
        m_teardown->add(release());
}

GstElementPtr GstTrackDecoder::release()
{
    {
        std::lock_guard lock(m_bus->mutex);
        m_bus->onError = nullptr;
        m_bus->pipeline = nullptr;
    }
    m_appsink = nullptr;
    return std::move(m_pipeline);
}

void GstTrackDecoder::setOnError(std::function<void(const QString &)> onError)
{
    std::lock_guard lock(m_bus->mutex);
    m_bus->onError = std::move(onError);
}

GstBusSyncReply GstTrackDecoder::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    Bus &bus = **static_cast<std::shared_ptr<Bus> *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_error(message, &rawError, &rawDebug);
        GErrorPtr error(rawError);
        GCharPtr debug(rawDebug);
        const QString text = QString::fromUtf8(error && error->message ? error->message : "");
        qCDebug(lcOutput) << "decoder error:" << text << (debug ? debug.get() : "");
        std::unique_lock lock(bus.mutex);
        if (!bus.prerolled) {
            // The opening thread waits for this: GStreamer has answered, with a refusal.
            if (bus.error.isEmpty())
                bus.error = text;
            bus.hasAnswer = true;
            bus.answered.notify_all();
        } else if (!bus.failed.exchange(true)) {
            bus.error = text;
            if (bus.onError)
                bus.onError(text);
        }
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        if (std::lock_guard lock(bus.mutex); GST_MESSAGE_SRC(message) == GST_OBJECT(bus.pipeline)) {
            bus.hasAnswer = true;
            bus.answered.notify_all();
        }
        break;
    case GST_MESSAGE_EOS:
        // Nothing to play at all: the file opens, and ends as soon as it is pulled.
        if (std::lock_guard lock(bus.mutex); !bus.prerolled) {
            bus.hasAnswer = true;
            bus.answered.notify_all();
        }
        break;
    default:
        qCDebug(lcOutput) << "decoder bus: dropped" << GST_MESSAGE_TYPE_NAME(message) << "from"
                          << GST_MESSAGE_SRC_NAME(message);
        break;
    }
    // Nobody pops the bus: dropping the message here keeps it from piling up.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

QString GstTrackDecoder::open()
{
    m_pipeline.reset(gst_element_factory_make("playbin", nullptr));
    if (!m_pipeline)
        return tr("Falta el elemento playbin de GStreamer.");
    gst_object_ref_sink(m_pipeline.get());
    GstStartup::countPipeline();
    GstElement *appsink = gst_element_factory_make("appsink", nullptr);
    if (!appsink) {
        m_pipeline.reset();
        return tr("Falta el elemento appsink de GStreamer.");
    }
    GstCaps *caps = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved");
    // Decoding runs ahead of the stream by a bounded queue, never as fast as it can.
    g_object_set(appsink, "caps", caps, "sync", FALSE, "max-buffers", queuedSamples, "drop", FALSE,
                 "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);

    // GStreamer takes absolute URIs only; a relative local path is taken from the working folder.
    const QUrl absolute =
        m_url.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(m_url.toLocalFile()).absoluteFilePath()) : m_url;
    QByteArray uri = absolute.toString(QUrl::FullyEncoded).toUtf8();
    // A tag in front that the tag reader refuses is left out of what GStreamer reads too.
    if (absolute.isLocalFile()) {
        QString feedError;
        std::shared_ptr<GstFileFeed> feed = GstFileFeed::pastRefusedTags(absolute.toLocalFile(), &feedError);
        if (!feedError.isEmpty()) {
            gst_object_unref(gst_object_ref_sink(appsink));
            m_pipeline.reset();
            return feedError;
        }
        m_mp3 = Mp3GaplessInfo::read(absolute.toLocalFile(), feed ? feed->start() : 0);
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
    }
    g_object_set(m_pipeline.get(), "uri", uri.constData(), "audio-sink", appsink, "flags", playFlagAudio,
                 nullptr);
    m_appsink = appsink; // playbin holds it now

    m_bus->pipeline = m_pipeline.get();
    GstBusPtr bus(gst_element_get_bus(m_pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), onBusMessage, new std::shared_ptr<Bus>(m_bus),
                             [](gpointer data) { delete static_cast<std::shared_ptr<Bus> *>(data); });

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
        // fails on its first page within that moment leaves a pipeline whose streaming threads
        // have all stopped, and no message will ever come. That is looked for while waiting.
        const auto deadline = std::chrono::steady_clock::now() + prerollTimeout;
        int stoppedLooks = 0;
        std::unique_lock lock(m_bus->mutex);
        while (!answered) {
            const auto slice = std::min<std::chrono::steady_clock::duration>(
                stallLookInterval, deadline - std::chrono::steady_clock::now());
            answered = m_bus->answered.wait_for(lock, slice, [this] { return m_bus->hasAnswer; });
            if (answered || std::chrono::steady_clock::now() >= deadline)
                break;
            // Not under the lock: the streaming threads take it to deliver their messages.
            lock.unlock();
            const bool stopped = streamingOf(m_pipeline.get()) == Streaming::stopped;
            lock.lock();
            stoppedLooks = stopped && !m_bus->hasAnswer ? stoppedLooks + 1 : 0;
            if (stoppedLooks >= stallLooks) {
                stalled = true;
                break;
            }
        }
        if (change == GST_STATE_CHANGE_FAILURE && m_bus->error.isEmpty()) {
            // The failing element may be posting its message from a streaming thread right now.
            m_bus->answered.wait_for(lock, std::chrono::milliseconds(200),
                                     [this] { return !m_bus->error.isEmpty(); });
        }
        error = m_bus->error;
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
    if (error.isEmpty()) {
        gint64 length = 0;
        if (m_mp3)
            m_duration = double(m_mp3->soundFrames) / m_mp3->rate;
        else if (gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &length) && length >= 0)
            m_duration = double(length) / GST_SECOND;
        // An error that came after the answer still belongs to the opening.
        std::lock_guard lock(m_bus->mutex);
        error = m_bus->error;
        if (error.isEmpty())
            m_bus->prerolled = true;
    }
    return error;
}

void GstTrackDecoder::setPlaying()
{
    if (!m_pipeline || m_playing.exchange(true))
        return;
    gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
}

void GstTrackDecoder::seek(double seconds)
{
    if (!m_pipeline)
        return;
    const double target = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    // The decoder's timeline has the encoder's delay in front of the sound.
    const double lead = m_mp3 ? double(m_mp3->leadingFrames()) / m_mp3->rate : 0.0;
    const auto position = gint64(std::llround((target + lead) * GST_SECOND));
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, flags, position);
    m_untouchedAt = target;
}

GstSample *GstTrackDecoder::pull(GstClockTime timeoutNs)
{
    if (!m_appsink)
        return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeoutNs);
    for (;;) {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_appsink), timeoutNs);
        if (!sample)
            return nullptr;
        m_untouchedAt = -1;
        if (!m_mp3)
            return sample;
        if (GstSample *sound = trimmed(sample))
            return sound;
        // All of it was the encoder's silence: the next one, within what is left of the time.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return nullptr;
        timeoutNs = GstClockTime(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    }
}

GstSample *GstTrackDecoder::trimmed(GstSample *sample) const
{
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstCaps *caps = gst_sample_get_caps(sample);
    int rate = 0;
    int channels = 0;
    if (!buffer || !caps || !GST_BUFFER_PTS_IS_VALID(buffer) ||
        !gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate) ||
        !gst_structure_get_int(gst_caps_get_structure(caps, 0), "channels", &channels) ||
        rate != m_mp3->rate || channels <= 0)
        return sample; // not what the header describes: played as it is
    const gsize frameBytes = sizeof(float) * gsize(channels);
    const auto frames = qint64(gst_buffer_get_size(buffer) / frameBytes);
    const auto first = qint64(gst_util_uint64_scale_round(GST_BUFFER_PTS(buffer), guint64(rate), GST_SECOND));
    const qint64 soundStart = m_mp3->leadingFrames();
    const qint64 soundEnd = soundStart + m_mp3->soundFrames;
    const qint64 from = std::max(first, soundStart);
    const qint64 to = std::min(first + frames, soundEnd);
    if (to <= from) {
        gst_sample_unref(sample);
        return nullptr;
    }
    GstBuffer *sound = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, gsize(from - first) * frameBytes,
                                              gsize(to - from) * frameBytes);
    GST_BUFFER_PTS(sound) =
        gst_util_uint64_scale_round(guint64(from - soundStart), GST_SECOND, guint64(rate));
    GST_BUFFER_DURATION(sound) = gst_util_uint64_scale_round(guint64(to - from), GST_SECOND, guint64(rate));
    // On the sound's own timeline, where 0 is its first sample.
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    GstSample *result = gst_sample_new(sound, caps, &segment, nullptr);
    gst_buffer_unref(sound);
    gst_sample_unref(sample);
    return result;
}

bool GstTrackDecoder::atEnd() const
{
    return m_appsink && gst_app_sink_is_eos(GST_APP_SINK(m_appsink));
}
