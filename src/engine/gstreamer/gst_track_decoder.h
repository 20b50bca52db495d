#pragma once

#include "engine/gst_handles.h"
#include "engine/gstreamer/mp3_gapless_info.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Decodes one file into raw samples (32-bit float, interleaved, at the file's own rate and
// channels) that the sound stream pulls. No sink, no sound server: opening a file depends on the
// file and its decoder alone.
//
// Threads: open() on the thread that creates the output (it blocks until GStreamer has answered,
// within a time limit). setPlaying(), seek() and pull() on the sound stream's threads only. The bus
// handler runs on GStreamer's threads and touches `Bus` alone. duration() and failed() from any
// thread.
class GstTeardown;

class GstTrackDecoder
{
public:
    GstTrackDecoder(QUrl url, std::shared_ptr<GstTeardown> teardown);
    // Hands the pipeline to the teardown: never waits for it here.
    ~GstTrackDecoder();
    GstTrackDecoder(const GstTrackDecoder &) = delete;
    GstTrackDecoder &operator=(const GstTrackDecoder &) = delete;

    // Builds the decoding pipeline and prerolls it. Empty on success, else the readable reason:
    // a missing or unreadable file, a file that is no audio, a format without a plugin, a file on
    // which GStreamer stays silent.
    QString open();
    double duration() const { return m_duration; }
    // Decoding failed after the open; the text says why.
    bool failed() const { return m_bus->failed; }
    // Called once, on a GStreamer thread, when decoding fails after the open.
    void setOnError(std::function<void(const QString &)> onError);

    // Lets the decoder run ahead of what is pulled (up to a bounded queue of samples).
    void setPlaying();
    // Moves the decoding to `seconds`; what was decoded ahead is thrown away.
    void seek(double seconds);
    // The next decoded sample, waiting `timeoutNs` at most; nullptr at the end (atEnd()) or when
    // nothing came in time.
    GstSample *pull(GstClockTime timeoutNs);
    bool atEnd() const;
    // Where the next pulled sample starts when nothing was pulled since the open or the last seek;
    // negative once samples have been pulled.
    double untouchedAt() const { return m_untouchedAt; }

private:
    struct Bus
    {
        std::mutex mutex;
        std::condition_variable answered;
        // Guarded by mutex.
        bool hasAnswer = false;
        bool prerolled = false;
        QString error;
        std::function<void(const QString &)> onError;
        GstElement *pipeline = nullptr; // not owned
        std::atomic<bool> failed{false};
    };
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data);

    GstElementPtr release();
    // The part of `sample` that is the file's sound, on the file's own timeline; nullptr when none
    // of it is. Takes `sample` over.
    GstSample *trimmed(GstSample *sample) const;

    QUrl m_url;
    std::shared_ptr<GstTeardown> m_teardown;
    GstElementPtr m_pipeline;
    GstElement *m_appsink = nullptr; // inside m_pipeline
    std::shared_ptr<Bus> m_bus = std::make_shared<Bus>();
    double m_duration = 0;
    // An MP3's encoder delay and padding, cut off what the decoder gives.
    std::optional<Mp3GaplessInfo> m_mp3;
    std::atomic<double> m_untouchedAt{0};
    std::atomic<bool> m_playing{false};
};
