#include "engine/gst_audio_output.h"

#include "engine/gst/gst_start.h"
#include "engine/gst/pipeline_reaper.h"
#include "engine/gst/sound_stream.h"
#include "engine/gst/stream_output.h"
#include "engine/gst/track_probe.h"
#include "engine/gst_handles.h"

#include <QDir>
#include <QFileInfo>

#include <future>
#include <optional>
#include <thread>

#include <sys/stat.h>

using gstStart::tr;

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

// One file opened ahead: its probe runs on a thread of its own and answers through a future.
struct GstAudioOutputFactory::Ahead
{
    QString path;
    FileStamp stamp;
    bool spent = false;
    std::future<TrackProbe> probe;
    std::thread thread;

    ~Ahead()
    {
        // An open ahead still under way is waited for (a few seconds at most: the probe's limit).
        if (thread.joinable())
            thread.join();
    }
};

GstAudioOutputFactory::GstAudioOutputFactory(QString sinkDescription)
    : m_sinkDescription(std::move(sinkDescription)), m_reaper(std::make_shared<PipelineReaper>()),
      m_stream(std::make_shared<SoundStream>(m_sinkDescription))
{
}

GstAudioOutputFactory::~GstAudioOutputFactory()
{
    m_ahead.reset();
    // Outputs still alive share the stream; it goes with the last of them.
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
        m_initError = gstStart::startGStreamer();
    }
    return m_initError.isEmpty();
}

bool GstAudioOutputFactory::isAvailable()
{
    return ensureStarted();
}

int GstAudioOutputFactory::pipelinesBuilt()
{
    return TrackProbe::pipelinesBuilt();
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
    TrackProbe probe = TrackProbe::open(url, *m_reaper);
    if (!probe.error.isEmpty())
        return {nullptr, probe.error};
    auto track = std::make_shared<StreamTrack>(probe.uri, probe.path, probe.fed, probe.duration);
    return {std::make_unique<StreamOutput>(m_stream, std::move(track)), {}};
}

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
    std::promise<TrackProbe> promise;
    m_ahead->probe = promise.get_future();
    m_ahead->thread = std::thread([promise = std::move(promise), url, reaper = m_reaper]() mutable {
        TrackProbe probe;
        probe.error = gstStart::startGStreamer();
        if (probe.error.isEmpty())
            probe = TrackProbe::open(url, *reaper);
        promise.set_value(std::move(probe));
    });
    // The sound server is connected to meanwhile, on the stream's own thread.
    m_stream->prepare();
}

std::unique_ptr<AudioOutput> GstAudioOutputFactory::takeAhead(const QUrl &url)
{
    if (!m_ahead || std::exchange(m_ahead->spent, true))
        return nullptr;
    // Another file: what was opened ahead is thrown away (its thread ends by itself).
    if (localPathOf(url) != m_ahead->path)
        return nullptr;
    TrackProbe probe = m_ahead->probe.get();
    // Written or replaced since: what was opened is not the file asked for now.
    if (!probe.error.isEmpty() || FileStamp::ofRegularFile(m_ahead->path) != m_ahead->stamp)
        return nullptr;
    auto track = std::make_shared<StreamTrack>(probe.uri, probe.path, probe.fed, probe.duration);
    return std::make_unique<StreamOutput>(m_stream, std::move(track));
}
