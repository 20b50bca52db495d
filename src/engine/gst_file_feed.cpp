#include "engine/gst_file_feed.h"

#include "model/bounded_file_stream.h"

#include <QCoreApplication>
#include <QFile>

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most one read hands on: demuxers ask for a few kilobytes at a time, and a request past this
// is answered in part, as a file source answers at the end of a file.
constexpr qint64 maxReadBytes = 4 * 1024 * 1024;

} // namespace

GstFileFeed::GstFileFeed(int fd, qint64 start, qint64 size) : m_fd(fd), m_start(start), m_size(size)
{
}

GstFileFeed::~GstFileFeed()
{
    ::close(m_fd);
}

std::shared_ptr<GstFileFeed> GstFileFeed::pastRefusedTags(const QString &path, QString *error)
{
    // Without blocking: a FIFO opened for reading would wait for a writer for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const std::optional<qint64> start = BoundedFileStream::startPastRefusedTags(fd, status.st_size);
    if (!start) {
        ::close(fd);
        *error =
            QCoreApplication::translate("GstAudioOutput", "Las etiquetas del archivo no terminan nunca.");
        return nullptr;
    }
    if (*start == 0) {
        ::close(fd);
        return nullptr;
    }
    // A tag may claim more than the file holds: then nothing is left to play, which GStreamer says.
    const qint64 begin = std::min<qint64>(*start, status.st_size);
    return std::shared_ptr<GstFileFeed>(new GstFileFeed(fd, begin, status.st_size - begin));
}

void GstFileFeed::attach(const std::shared_ptr<GstFileFeed> &feed, GstElement *appsrc)
{
    auto *source = GST_APP_SRC(appsrc);
    gst_app_src_set_stream_type(source, GST_APP_STREAM_TYPE_RANDOM_ACCESS);
    gst_app_src_set_size(source, feed->m_size);
    g_object_set(appsrc, "format", GST_FORMAT_BYTES, nullptr);
    GstAppSrcCallbacks callbacks = {};
    callbacks.need_data = needData;
    callbacks.seek_data = seekData;
    gst_app_src_set_callbacks(source, &callbacks, new std::shared_ptr<GstFileFeed>(feed), [](gpointer data) {
        delete static_cast<std::shared_ptr<GstFileFeed> *>(data);
    });
}

void GstFileFeed::needData(GstAppSrc *source, guint length, gpointer data)
{
    // Called on the streaming thread that asked for the bytes, which waits for this buffer.
    GstFileFeed &feed = **static_cast<std::shared_ptr<GstFileFeed> *>(data);
    const qint64 wanted =
        std::min({qint64(length ? length : 4096), feed.m_size - feed.m_position, maxReadBytes});
    if (wanted <= 0) {
        gst_app_src_end_of_stream(source);
        return;
    }
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, gsize(wanted), nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer)
            gst_buffer_unref(buffer);
        gst_app_src_end_of_stream(source);
        return;
    }
    qint64 done = 0;
    while (done < wanted) {
        const ssize_t got = ::pread(feed.m_fd, map.data + done, size_t(wanted - done),
                                    off_t(feed.m_start + feed.m_position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    gst_buffer_unmap(buffer, &map);
    if (done == 0) {
        // The file shrank under us, or cannot be read any more: its end, as for a file source.
        gst_buffer_unref(buffer);
        gst_app_src_end_of_stream(source);
        return;
    }
    gst_buffer_set_size(buffer, gssize(done));
    GST_BUFFER_OFFSET(buffer) = guint64(feed.m_position);
    GST_BUFFER_OFFSET_END(buffer) = guint64(feed.m_position + done);
    feed.m_position += done;
    gst_app_src_push_buffer(source, buffer); // takes the buffer
}

gboolean GstFileFeed::seekData(GstAppSrc *, guint64 offset, gpointer data)
{
    GstFileFeed &feed = **static_cast<std::shared_ptr<GstFileFeed> *>(data);
    if (offset > guint64(feed.m_size))
        return FALSE;
    feed.m_position = qint64(offset);
    return TRUE;
}
