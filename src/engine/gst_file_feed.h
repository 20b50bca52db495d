#pragma once

#include <gst/app/gstappsrc.h>

#include <QString>

#include <memory>
#include <optional>

// A local file handed to GStreamer from an offset on, through an appsrc in random-access mode:
// the demuxers read and seek in it as in the file itself, and never see the bytes in front.
class GstFileFeed
{
public:
    ~GstFileFeed();
    GstFileFeed(const GstFileFeed &) = delete;
    GstFileFeed &operator=(const GstFileFeed &) = delete;

    // A feed of the file at `path` past the ID3v2 tags at its front that the tag reader refuses:
    // GStreamer parses such a tag as well, and one made to hurt keeps it busy for minutes or
    // takes gigabytes. Null when the file starts with no such tag (or cannot be read: GStreamer
    // then says why when it opens it itself); `error` is set when the tags never end.
    static std::shared_ptr<GstFileFeed> pastRefusedTags(const QString &path, QString *error);

    // The uri that makes playbin ask for the source through its "source-setup" signal.
    static constexpr const char *uri = "appsrc://";

    // Makes `appsrc` (playbin's source) read this feed; keeps the feed alive as long as it.
    static void attach(const std::shared_ptr<GstFileFeed> &feed, GstElement *appsrc);

    qint64 start() const { return m_start; }
    qint64 size() const { return m_size; }

private:
    GstFileFeed(int fd, qint64 start, qint64 size);

    static void needData(GstAppSrc *appsrc, guint length, gpointer feed);
    static gboolean seekData(GstAppSrc *appsrc, guint64 offset, gpointer feed);

    int m_fd;
    qint64 m_start;
    qint64 m_size;
    qint64 m_position = 0; // on the streaming thread only
};
