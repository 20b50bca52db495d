#include "gst_audio_output.h"

#include "gst_handles.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// playbin's GstPlayFlags: audio only, with its own volume element. Leaving out video and text
// keeps cover-art video streams from ever opening a window.
constexpr guint playFlagAudio = 0x2;
constexpr guint playFlagSoftVolume = 0x10;
constexpr GstClockTime prerollTimeout = 5 * GST_SECOND;
// playbin's volume property stops at 10.
constexpr double maxVolume = 10.0;

QString fromUtf8(const char *text)
{
    return QString::fromUtf8(text ? text : "");
}

class GstAudioOutput final : public AudioOutput
{
public:
    GstAudioOutput() = default;
    ~GstAudioOutput() override;

    // Returns an empty text on success, GStreamer's message otherwise.
    QString open(const QUrl &url, const QString &sinkDescription);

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

private:
    static GstBusSyncReply onBusMessage(GstBus *bus, GstMessage *message, gpointer self);
    void handleMessage(GstMessage *message);
    void notifyFinished();
    void notifyError(const QString &text);
    void seekTo(double seconds);

    GstElementPtr m_pipeline;
    GstBusPtr m_bus;

    // Written on GStreamer's threads, read on the main thread.
    std::atomic<bool> m_prerolled{false};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_seeking{false};
    double m_seekTarget = 0;
    mutable double m_knownDuration = -1;

    // Guards the delegate against the destructor, and the first error seen while prerolling.
    std::mutex m_mutex;
    AudioOutputDelegate *m_delegate = nullptr;
    QString m_prerollError;
};

GstAudioOutput::~GstAudioOutput()
{
    {
        std::lock_guard lock(m_mutex);
        m_delegate = nullptr;
    }
    if (m_pipeline) {
        // Blocks until every streaming thread has stopped: no bus message, and so no notification,
        // can come after this.
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }
    if (m_bus)
        gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
}

QString GstAudioOutput::open(const QUrl &url, const QString &sinkDescription)
{
    m_pipeline.reset(gst_element_factory_make("playbin", nullptr));
    if (!m_pipeline)
        return QCoreApplication::translate("GstAudioOutput", "Falta el elemento playbin de GStreamer.");
    gst_object_ref_sink(m_pipeline.get());

    GError *rawError = nullptr;
    GstElement *sink = gst_parse_bin_from_description(sinkDescription.toUtf8().constData(), TRUE, &rawError);
    GErrorPtr sinkError(rawError);
    if (!sink)
        return fromUtf8(sinkError ? sinkError->message : nullptr);

    // GStreamer takes absolute URIs only; a relative local path is taken from the working folder.
    const QUrl absolute =
        url.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath()) : url;
    const QByteArray uri = absolute.toString(QUrl::FullyEncoded).toUtf8();
    g_object_set(m_pipeline.get(), "uri", uri.constData(), "audio-sink", sink, "flags",
                 playFlagAudio | playFlagSoftVolume, nullptr);

    m_bus.reset(gst_element_get_bus(m_pipeline.get()));
    gst_bus_set_sync_handler(m_bus.get(), &GstAudioOutput::onBusMessage, this, nullptr);

    const GstStateChangeReturn change = gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    GstStateChangeReturn result = change;
    if (change == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(m_pipeline.get(), nullptr, nullptr, prerollTimeout);

    auto prerollError = [this] {
        std::lock_guard lock(m_mutex);
        return m_prerollError;
    };
    QString error = prerollError();
    if (result == GST_STATE_CHANGE_FAILURE && error.isEmpty()) {
        // The failing element may still be posting its message from a streaming thread; shutting
        // the pipeline down waits for those threads.
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        error = prerollError();
    }
    if (result == GST_STATE_CHANGE_FAILURE || !error.isEmpty()) {
        if (error.isEmpty())
            error = QCoreApplication::translate("GstAudioOutput", "No se pudo abrir el flujo de audio.");
        return error;
    }
    if (result == GST_STATE_CHANGE_ASYNC)
        return QCoreApplication::translate("GstAudioOutput", "El archivo tardó demasiado en abrirse.");

    gint64 length = 0;
    if (gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &length) && length >= 0)
        m_knownDuration = double(length) / GST_SECOND;
    m_prerolled = true;
    return {};
}

GstBusSyncReply GstAudioOutput::onBusMessage(GstBus *, GstMessage *message, gpointer self)
{
    static_cast<GstAudioOutput *>(self)->handleMessage(message);
    // Nobody pops the bus: dropping the message here keeps it from piling up.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void GstAudioOutput::handleMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        if (m_prerolled && !m_ended.exchange(true)) {
            m_playing = false;
            notifyFinished();
        }
        break;
    case GST_MESSAGE_ERROR: {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        gst_message_parse_error(message, &rawError, &rawDebug);
        GErrorPtr error(rawError);
        GCharPtr debug(rawDebug);
        const QString text = fromUtf8(error ? error->message : nullptr);
        if (!m_prerolled) {
            std::lock_guard lock(m_mutex);
            if (m_prerollError.isEmpty())
                m_prerollError = text;
        } else if (!m_failed.exchange(true)) {
            m_playing = false;
            notifyError(text);
        }
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        m_seeking = false;
        break;
    default:
        break;
    }
}

void GstAudioOutput::notifyFinished()
{
    std::lock_guard lock(m_mutex);
    if (m_delegate)
        m_delegate->audioPlayerDidFinishPlaying(this, true);
}

void GstAudioOutput::notifyError(const QString &text)
{
    std::lock_guard lock(m_mutex);
    if (m_delegate)
        m_delegate->audioPlayerDecodeErrorDidOccur(this, text);
}

void GstAudioOutput::setDelegate(AudioOutputDelegate *delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

void GstAudioOutput::setVolume(float volume)
{
    const double value = std::isfinite(volume) ? std::clamp(double(volume), 0.0, maxVolume) : 0.0;
    g_object_set(m_pipeline.get(), "volume", value, nullptr);
}

bool GstAudioOutput::play()
{
    // A file that played to its end starts again from the top, as a music player's play does.
    if (m_ended)
        seekTo(0);
    m_failed = false;
    const bool ok = gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    m_playing = ok;
    return ok;
}

void GstAudioOutput::pause()
{
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    m_playing = false;
}

void GstAudioOutput::stop()
{
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    m_playing = false;
    seekTo(0);
}

double GstAudioOutput::currentTime() const
{
    if (m_seeking)
        return m_seekTarget;
    if (m_ended)
        return duration();
    gint64 position = 0;
    if (!gst_element_query_position(m_pipeline.get(), GST_FORMAT_TIME, &position) || position < 0)
        return m_seekTarget;
    return double(position) / GST_SECOND;
}

void GstAudioOutput::setCurrentTime(double seconds)
{
    seekTo(seconds);
}

void GstAudioOutput::seekTo(double seconds)
{
    const double target = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    m_seekTarget = target;
    m_seeking = true;
    m_ended = false;
    const auto position = gint64(std::llround(target * GST_SECOND));
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (!gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, flags, position))
        m_seeking = false;
}

double GstAudioOutput::duration() const
{
    if (m_knownDuration < 0) {
        gint64 length = 0;
        if (gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &length) && length >= 0)
            m_knownDuration = double(length) / GST_SECOND;
    }
    return std::max(m_knownDuration, 0.0);
}

bool GstAudioOutput::isPlaying() const
{
    return m_playing && !m_ended && !m_failed;
}

} // namespace

GstAudioOutputFactory::GstAudioOutputFactory(QString sinkDescription)
    : m_sinkDescription(std::move(sinkDescription))
{
}

bool GstAudioOutputFactory::ensureStarted()
{
    // GStreamer loads its plugin registry when it starts, which takes a while: it starts when the
    // first file is opened, not when the player does.
    if (m_started)
        return m_initError.isEmpty();
    m_started = true;
    GError *rawError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &rawError)) {
        GErrorPtr error(rawError);
        m_initError = fromUtf8(error ? error->message : "GStreamer could not start");
        return false;
    }
    // libav's MP3 decoder and mpg123 share a rank and libav wins by name; mpg123 is the cheaper of
    // the two per frame, which is most of what playing an MP3 costs.
    if (GstPluginFeature *mpg123 = gst_registry_lookup_feature(gst_registry_get(), "mpg123audiodec")) {
        gst_plugin_feature_set_rank(mpg123, GST_RANK_PRIMARY + 1);
        gst_object_unref(mpg123);
    }
    return true;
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
            return {nullptr, QCoreApplication::translate("GstAudioOutput", "No es un archivo normal.")};
    }
    auto output = std::make_unique<GstAudioOutput>();
    QString error = output->open(url, m_sinkDescription);
    if (!error.isEmpty())
        return {nullptr, error};
    return {std::move(output), {}};
}
