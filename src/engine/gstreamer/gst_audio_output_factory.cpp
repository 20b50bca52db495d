#include "engine/gst_audio_output.h"
#include "engine/gst_handles.h"

#include "engine/gstreamer/gst_sound_stream.h"
#include "engine/gstreamer/gst_startup.h"
#include "engine/gstreamer/gst_teardown.h"
#include "engine/gstreamer/gst_track_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("GstAudioOutput", text);
}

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

// One file opened ahead, on a thread of its own, its output handed over through a future. An open
// the factory no longer wants is let go of on that thread.
struct GstAudioOutputFactory::Ahead
{
    QString path;
    FileStamp stamp;
    bool spent = false;
    std::shared_ptr<std::atomic<bool>> unwanted = std::make_shared<std::atomic<bool>>(false);
    std::future<std::unique_ptr<GstTrackOutput>> opened;
    std::thread thread;

    ~Ahead()
    {
        throwAway();
        if (thread.joinable())
            thread.join();
    }

    void throwAway()
    {
        *unwanted = true;
        // Taken from the future only when it is ready; one still opening is let go by its thread.
        if (opened.valid() && opened.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            opened.get().reset();
    }
};

GstAudioOutputFactory::GstAudioOutputFactory(QString sinkDescription)
    : m_sinkDescription(std::move(sinkDescription))
{
}

GstAudioOutputFactory::~GstAudioOutputFactory()
{
    // An open ahead still under way is waited for; its output goes with it.
    m_ahead.reset();
    // Outputs still alive keep the stream and the teardown; those go with the last of them.
    m_stream.reset();
    m_teardown.reset();
}

void GstAudioOutputFactory::startInBackground()
{
    GstStartup::startInBackground();
}

bool GstAudioOutputFactory::ensureStarted()
{
    // GStreamer loads its plugin registry when it starts, which takes a while: it starts when the
    // first file is opened, or earlier in the background when the program asks for it.
    if (!m_started) {
        m_started = true;
        m_initError = GstStartup::start();
    }
    return m_initError.isEmpty();
}

void GstAudioOutputFactory::ensureStream()
{
    if (!m_teardown)
        m_teardown = std::make_shared<GstTeardown>();
    if (!m_stream)
        m_stream = std::make_shared<GstSoundStream>(m_sinkDescription, m_teardown);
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
        // A file that is not there fails as the decoder would fail on it, with its words, without
        // building one: a long run of vanished entries is passed over at once.
        if (!info.exists()) {
            GCharPtr message(gst_error_get_message(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND));
            return {nullptr, QString::fromUtf8(message.get())};
        }
    }
    ensureStream();
    if (!m_warm) {
        // The connection to the sound server is made on the stream's thread while this file opens.
        m_warm = true;
        m_stream->warmUp();
    }
    if (std::unique_ptr<AudioOutput> ready = takeAhead(url))
        return {std::move(ready), {}};
    auto output = std::make_unique<GstTrackOutput>(url, m_stream, m_teardown);
    QString error = output->open();
    if (!error.isEmpty())
        return {nullptr, error};
    return {std::move(output), {}};
}

int GstAudioOutputFactory::pipelinesBuilt()
{
    return GstStartup::pipelinesBuilt();
}

void GstAudioOutputFactory::openAhead(const QUrl &url)
{
    const QString path = localPathOf(url);
    const std::optional<FileStamp> stamp = path.isEmpty() ? std::nullopt : FileStamp::ofRegularFile(path);
    if (!stamp)
        return;
    ensureStream();
    m_ahead.reset();
    m_ahead = std::make_unique<Ahead>();
    m_ahead->path = path;
    m_ahead->stamp = *stamp;
    std::promise<std::unique_ptr<GstTrackOutput>> promise;
    m_ahead->opened = promise.get_future();
    m_ahead->thread = std::thread([promise = std::move(promise), unwanted = m_ahead->unwanted, url,
                                   stream = m_stream, teardown = m_teardown]() mutable {
        std::unique_ptr<GstTrackOutput> output;
        if (GstStartup::start().isEmpty()) {
            output = std::make_unique<GstTrackOutput>(url, stream, teardown);
            if (!output->open().isEmpty())
                output.reset();
        }
        // Ended here, off the thread that gave it up.
        if (*unwanted)
            output.reset();
        promise.set_value(std::move(output));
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
    std::unique_ptr<GstTrackOutput> output = m_ahead->opened.get();
    if (output && FileStamp::ofRegularFile(m_ahead->path) != m_ahead->stamp) {
        // Written or replaced since: what was opened is not the file asked for now.
        output.reset();
    }
    return output;
}
