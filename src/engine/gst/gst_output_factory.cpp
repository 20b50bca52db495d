// The factory of outputs on GStreamer: opening files (now or ahead) and the one sound stream.
#include "engine/gst_audio_output.h"

#include "engine/gst/gst_output.h"
#include "engine/gst/gst_start.h"
#include "engine/gst/pipeline_reaper.h"
#include "engine/gst/sound_stream.h"
#include "engine/gst/track_decoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <future>
#include <optional>

#include <sys/stat.h>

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

using Reap = std::function<void(std::function<void()>)>;

Reap reapingOn(const std::shared_ptr<PipelineReaper> &reaper)
{
    return [reaper](std::function<void()> job) { reaper->add(std::move(job)); };
}

} // namespace

// One file opened ahead: its decoder, in the future.
struct GstAudioOutputFactory::Ahead
{
    QString path;
    FileStamp stamp;
    std::shared_ptr<std::future<std::unique_ptr<TrackDecoder>>> decoder;
};

GstAudioOutputFactory::GstAudioOutputFactory(QString sinkDescription)
    : m_sinkDescription(std::move(sinkDescription)), m_reaper(std::make_shared<PipelineReaper>())
{
}

GstAudioOutputFactory::~GstAudioOutputFactory()
{
    // An open ahead still under way ends on the reaper, and its decoder with it.
    if (m_ahead && m_ahead->decoder)
        m_reaper->add([decoder = std::move(m_ahead->decoder)] { decoder->wait(); });
    m_ahead.reset();
    m_stream.reset();
    m_reaper->waitIdle(std::chrono::seconds(3));
}

void GstAudioOutputFactory::startInBackground()
{
    gstStart::startInBackground();
}

bool GstAudioOutputFactory::ensureStarted()
{
    // GStreamer loads its plugin registry when it starts, which takes a while: it starts when the
    // first file is opened, or earlier in the background when the program asks for it.
    if (!m_started) {
        m_started = true;
        m_initError = gstStart::start();
    }
    return m_initError.isEmpty();
}

bool GstAudioOutputFactory::isAvailable()
{
    return ensureStarted();
}

int GstAudioOutputFactory::pipelinesBuilt()
{
    return TrackDecoder::built();
}

std::shared_ptr<SoundStream> GstAudioOutputFactory::stream()
{
    if (!m_stream)
        m_stream = SoundStream::start(m_sinkDescription, m_reaper);
    return m_stream;
}

AudioOutputResult GstAudioOutputFactory::create(const QUrl &url)
{
    if (!ensureStarted())
        return {nullptr, m_initError};
    if (url.isLocalFile()) {
        // GStreamer would open a FIFO and wait for a writer for ever, on this thread.
        const QFileInfo info(url.toLocalFile());
        if (info.exists() && !info.isFile() && !info.isDir())
            return {nullptr, gstStart::tr("No es un archivo normal.")};
        // A file that is not there fails as the pipeline would fail on it, with its words, without
        // building one: a long run of vanished entries is passed over at once.
        if (!info.exists()) {
            GCharPtr message(gst_error_get_message(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND));
            return {nullptr, QString::fromUtf8(message.get())};
        }
    }
    // The stream connects to its sink on its own thread meanwhile.
    std::shared_ptr<SoundStream> sound = stream();
    std::unique_ptr<TrackDecoder> decoder;
    if (m_ahead) {
        const std::unique_ptr<Ahead> ahead = std::move(m_ahead);
        if (localPathOf(url) == ahead->path) {
            decoder = ahead->decoder->get();
            if (decoder && FileStamp::ofRegularFile(ahead->path) != ahead->stamp) {
                // Written or replaced since: what was opened is not the file asked for now.
                m_reaper->add(
                    [stale = std::shared_ptr<TrackDecoder>(std::move(decoder))]() mutable { stale.reset(); });
            }
        } else {
            m_reaper->add([unwanted = std::move(ahead->decoder)] { unwanted->wait(); });
        }
    }
    if (!decoder) {
        QString error;
        decoder = TrackDecoder::open(url, &error, reapingOn(m_reaper));
        if (!decoder)
            return {nullptr, error};
    }
    return {std::make_unique<GstAudioOutput>(std::move(sound), TrackState::make(std::move(decoder))), {}};
}

void GstAudioOutputFactory::openAhead(const QUrl &url)
{
    const QString path = localPathOf(url);
    const std::optional<FileStamp> stamp = path.isEmpty() ? std::nullopt : FileStamp::ofRegularFile(path);
    if (!stamp)
        return;
    if (m_ahead)
        m_reaper->add([unwanted = std::move(m_ahead->decoder)] { unwanted->wait(); });
    m_ahead = std::make_unique<Ahead>();
    m_ahead->path = path;
    m_ahead->stamp = *stamp;
    // The stream connects to its sink meanwhile, on its own thread.
    stream();
    m_ahead->decoder = std::make_shared<std::future<std::unique_ptr<TrackDecoder>>>(
        std::async(std::launch::async, [url, reap = reapingOn(m_reaper)]() -> std::unique_ptr<TrackDecoder> {
            if (!gstStart::start().isEmpty())
                return nullptr;
            QString error;
            return TrackDecoder::open(url, &error, reap);
        }));
}
