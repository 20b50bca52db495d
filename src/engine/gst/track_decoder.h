#pragma once

#include "engine/gst_handles.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

struct DecoderBusState;

// One file decoded to the stream's sample format (32-bit float, two channels, interleaved, at the
// file's own rate) into an appsink: file → decodebin → audioconvert → audioresample → appsink. Never
// touches a sound server.
//
// Threads: open() runs on the thread that asks (the main thread for an output's create()); from
// then on the decoder belongs to the sound stream's thread (start, seek, pull) and is ended on the
// reaper's thread (the destructor). Errors after the open come on GStreamer's streaming threads.
class TrackDecoder
{
public:
    // Builds the pipeline and prerolls it. Returns as soon as GStreamer has answered, and gives up
    // on a file on which it stays silent for a few seconds. Null with GStreamer's own readable
    // message on failure (the failed pipeline is handed to `reap` to end it).
    static std::unique_ptr<TrackDecoder> open(const QUrl &url, QString *error,
                                              const std::function<void(std::function<void()>)> &reap);
    // Blocks until every streaming thread of the pipeline has stopped.
    ~TrackDecoder();
    TrackDecoder(const TrackDecoder &) = delete;
    TrackDecoder &operator=(const TrackDecoder &) = delete;

    double durationSeconds() const { return m_duration; }
    // The rate the decoder delivers at (the file's own); 0 when it delivers nothing at all.
    int rate() const { return m_rate; }
    // The decoded samples that are the file's own: from `trimStartSamples()` on, `keptSamples()`
    // of them (-1: all to the end). An MP3's encoder delay and padding are left out this way.
    qint64 trimStartSamples() const { return m_trimStart; }
    qint64 keptSamples() const { return m_kept; }

    // Told of a decoding error once the file is open, on a streaming thread; replaces the one
    // before. Empty: told nobody.
    void setErrorHandler(std::function<void(const QString &)> handler);

    // The stream thread's calls.
    // Lets the decoder run (it runs ahead only as far as the appsink holds).
    void start();
    // Moves to `positionNs` of the file's own samples, dropping what was decoded. Waits for the
    // decoder's flush.
    bool seek(gint64 positionNs);
    // The next decoded sample, waiting up to `timeout`; null when none came (see atEnd()).
    GstSamplePtr pull(GstClockTime timeout);
    bool atEnd() const;

    // How many decoders this process has built: how tests tell a file opened once from one
    // opened twice.
    static int built();

private:
    TrackDecoder() = default;
    QString preroll();

    GstElementPtr m_pipeline;
    GstElement *m_appsink = nullptr; // inside m_pipeline
    GstBusPtr m_bus;
    std::shared_ptr<DecoderBusState> m_state;
    double m_duration = 0;
    int m_rate = 0;
    qint64 m_trimStart = 0;
    qint64 m_kept = -1;
    bool m_started = false;
};
