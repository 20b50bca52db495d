#pragma once

#include "engine/gst_handles.h"
#include "engine/gstreamer/gst_track_source.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class GstTeardown;

// The one sound stream of the player, kept for its whole run: the connection to the sound server
// (or the sound card), the player's gain, the stream's name, icon and media role. Tracks are
// decoders feeding it; a change of track happens inside it, sample after sample, so a file that
// goes on into the next one does so with no break, whatever their formats.
//
//   appsrc ! audioconvert ! audioresample ! capsfilter ! volume ! sink
//
// The caps filter holds the format of the file the stream started with, so that a next file of
// another rate or channel count is converted rather than starting a new server stream.
//
// Threads
// - Main thread: the commands below. They only take `m_mutex` for moments and post jobs; nothing
//   the main thread calls waits on the sound server, a decoder or a state change.
// - Control thread (one for the stream's life): runs the jobs in order: every state change and
//   seek of the stream, every state change and seek of a decoder while it is in the stream, the
//   building and ending of the stream's pipeline, and the reading of what the sink has played
//   (every `pollInterval` while playing). It alone touches m_pipeline and its elements, except the
//   gain, which is set under `m_mutex`.
// - Feed thread (one for the stream's life): pulls samples from the decoder of the segment being
//   fed, stamps them on the stream's timeline and pushes them into the appsrc, never blocking on
//   it; decides, at a decoder's end, whether the next file follows.
// - GStreamer's threads: the bus handler posts jobs; the appsrc's need-data only wakes the feed.
// Delegates are always called with no lock of the stream held.
class GstSoundStream
{
public:
    // `sinkDescription`: a gst-launch description of the sink, for tests and benchmarks; empty:
    // the sound server (PulseAudio, or PipeWire through its PulseAudio service), else ALSA.
    GstSoundStream(QString sinkDescription, std::shared_ptr<GstTeardown> teardown);
    ~GstSoundStream();
    GstSoundStream(const GstSoundStream &) = delete;
    GstSoundStream &operator=(const GstSoundStream &) = delete;

    // Connects to the sound server on the control thread, ahead of the first play.
    void warmUp();

    // Makes `source` the one the stream plays, from `seconds`, playing or paused there: whatever
    // played before is cut off at once.
    void start(const GstTrackSourcePtr &source, double seconds, bool playing);
    // Pauses or resumes `source` where it is, when it is the one the stream plays.
    void pause(const GstTrackSourcePtr &source);
    void resume(const GstTrackSourcePtr &source);
    // The output of `source` is going: its sound ends, and it is nobody's next any more.
    void detach(const GstTrackSourcePtr &source);
    // What follows `source` (nullptr: nothing). When the stream already feeds another next into
    // the sound, `source` goes on from where it is heard, alone.
    void queueNext(const GstTrackSourcePtr &source, const GstTrackSourcePtr &next);
    void setVolume(const GstTrackSourcePtr &source, double volume);
    // `source` was asked what follows before it was heard (a short next file, read whole while
    // the one before still sounded), and nobody could answer then: it asks again now.
    void askAgainIfUnanswered(const GstTrackSourcePtr &source);
    // Swaps the decoder of a source that is out of the stream.
    void replaceDecoder(const GstTrackSourcePtr &source, std::shared_ptr<GstTrackDecoder> decoder);

    // Whether `source` is the one the stream plays (or is about to).
    bool isActive(const GstTrackSourcePtr &source) const;
    // Where in its file `source` is heard now; nullopt when it is not heard, or a command for it is
    // still on its way.
    std::optional<double> heardPosition(const GstTrackSourcePtr &source) const;

private:
    // One file's stretch of the stream's timeline. Guarded by m_mutex.
    struct Segment
    {
        GstTrackSourcePtr source;
        GstClockTime streamStart = 0; // where its first sample sits on the stream's timeline
        double fileStart = 0;         // where in its file that sample is
        guint64 frames = 0;           // frames pushed
        int rate = 0;                 // of what was pushed
        bool sawSample = false;
    };
    using Notice = std::function<void()>;

    void post(std::function<void()> job);
    void runControl();
    void runFeed();
    // Control jobs.
    void doStart(const GstTrackSourcePtr &source, double seconds, bool playing, quint64 serial,
                 quint64 generation);
    void doSetPlaying(const GstTrackSourcePtr &source, bool playing, quint64 serial);
    void waitForPreroll(quint64 generation);
    void doStop();
    void doPrepare(const GstTrackSourcePtr &source);
    void onEnd(GstElement *pipeline);
    void onError(GstElement *pipeline, const QString &text);
    void poll();
    QString ensurePipeline();
    void endPipeline();
    GstElement *makeSink(QString *error);
    // Feed helpers, with m_mutex held.
    void pushSample(Segment &segment, GstSample *sample, std::vector<Notice> &notices);
    bool followOrEnd(std::unique_lock<std::mutex> &lock, std::vector<Notice> &notices);
    GstClockTime endOf(const Segment &segment) const;
    void promoteUpTo(GstClockTime heard, std::vector<Notice> &notices);
    static void fire(std::vector<Notice> &notices);

    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data);

    const QString m_sinkDescription;
    const std::shared_ptr<GstTeardown> m_teardown;

    // The stream's state, guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_feedWake;
    GstTrackSourcePtr m_active;     // what the stream plays, or is told to
    std::deque<Segment> m_segments; // front: heard now; back: being fed
    quint64 m_feedGeneration = 0;   // a start, a stop or a failure cuts the feed off
    bool m_feedHeld = true;         // while the control thread sets up a start
    bool m_drained = false;         // the end of the stream was pushed
    quint64 m_eosGeneration = 0;    // ... in this feed generation
    bool m_quit = false;
    GstClockTime m_heard = GST_CLOCK_TIME_NONE; // the stream position the sink played last
    std::chrono::steady_clock::time_point m_heardAt;
    bool m_heardMoving = false;     // the last reading was past the one before
    bool m_running = false;         // the stream is set to play
    quint64 m_commandSerial = 0;    // commands the main thread gave
    quint64 m_appliedSerial = 0;    // ... and the control thread carried out
    GstElement *m_appsrc = nullptr; // inside m_pipeline; pushed to by the feed
    GstElement *m_capsHold = nullptr;
    GstElement *m_gain = nullptr;
    GstCaps *m_pushedCaps = nullptr; // owned; the caps of the last sample pushed
    gsize m_lowWaterBytes = 16384;

    // The control thread's.
    GstElementPtr m_pipeline;
    // What the bus handler reaches the stream through; cut when the stream goes, so that a message
    // posted meanwhile from a streaming thread finds nobody.
    struct BusLink
    {
        std::mutex mutex;
        GstSoundStream *stream = nullptr; // guarded by mutex
    };
    std::shared_ptr<BusLink> m_busLink = std::make_shared<BusLink>();
    bool m_streamStarted = false;       // the pipeline went past READY since it was built
    std::atomic<bool> m_polling{false}; // read what the sink played, every pollInterval

    // The job queue, guarded by m_jobMutex.
    std::mutex m_jobMutex;
    std::condition_variable m_jobWake;
    std::deque<std::function<void()>> m_jobs;
    bool m_jobsQuit = false;

    std::thread m_control;
    std::thread m_feed;
};
