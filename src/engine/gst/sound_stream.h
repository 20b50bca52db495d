#pragma once

#include "engine/gst/stream_track.h"
#include "engine/gst_handles.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The one sound stream of the player: one playbin, audio only, for the whole run, with the sink
// (the desktop's sound server through pulsesink, else ALSA, or a sink description for tests), the
// player's own gain stage in front of it (a volume element, linear as the slider; the server's
// per-stream volume is the desktop mixer's and is never written) and the stream's identity.
//
// Threads:
// - the stream's own thread runs a GLib main loop. It alone builds the pipeline, connects to the
//   sound server and makes every state change, seek and uri change; it handles the bus and
//   measures the position. It carries out what the outputs asked for (reconcile()), taking only
//   the last of many requests that came meanwhile.
// - the main thread (the outputs) writes requests under `m_mutex` and wakes the stream's thread;
//   it never calls into the pipeline, except the gain, a property GStreamer guards itself.
// - GStreamer's streaming threads run about-to-finish and the pad probes, the clock's thread the
//   heard switch to the next track; they touch only the protocol state under `m_mutex`.
//
// `m_mutex` guards every StreamTrack's shared fields and the protocol state below. No GStreamer
// element is called while it is held (the sink's calls take the sound server's lock, and that
// server's thread posts messages), except the clock entries of the switch.
class SoundStream : public std::enable_shared_from_this<SoundStream>
{
public:
    // Cheap: the thread and the pipeline start with the first request.
    explicit SoundStream(QString sinkDescription);
    // Waits a few seconds at most for the stream's thread to let the pipeline go.
    ~SoundStream();
    SoundStream(const SoundStream &) = delete;
    SoundStream &operator=(const SoundStream &) = delete;

    std::mutex &mutex() { return m_mutex; }

    // Requests from the outputs, on the main thread, with mutex() held; each returns at once.
    // The stream plays `track` from its seek target (its file loaded anew), playing or paused.
    void loadLocked(const StreamTrackPtr &track, bool playing);
    // Plays or pauses the active track; a seek of its own (its seekSeq) goes with it.
    void setPlayingLocked(bool playing);
    void seekLocked();
    // The active track goes: the stream falls silent and rests.
    void releaseLocked(const StreamTrack *track);
    // `next` has followed `previous` in the stream and takes its place as the active track.
    void takeOverLocked(const StreamTrackPtr &next);
    // Whether `track` is the one the outputs' requests go to.
    bool isActiveLocked(const StreamTrack *track) const { return m_active.get() == track; }
    // The active track's next changed: if playbin reads another one already, the active track is
    // loaded anew at `position` (playing as it was) so that what follows is read after it.
    void nextChangedLocked(const StreamTrackPtr &track, const StreamTrackPtr &before, double position);
    // Asks for a fresh measure of the position, without the lock.
    void measureSoon();
    // The player's gain, applied at once.
    void setVolume(double volume);
    // Builds the pipeline and connects to the sound server on the stream's thread, ahead of the
    // first play (a launch that is about to play a file). Returns at once, without the lock.
    void prepare();

    // Notifies every waiter of the protocol (about-to-finish waiting for an answer). With the lock.
    void wakeProtocolLocked() { m_protocolChanged.notify_all(); }

private:
    struct Thread;
    friend struct StreamCallbacks;

    void wake();
    // On the stream's thread.
    void reconcile();
    bool ensurePipeline(QString *error);
    GstElement *makeOutputSink(QString *error);
    void load(const StreamTrackPtr &track, quint64 loadSeq, bool playing);
    void rest(GstState state);
    void measure();
    void fail(const StreamTrackPtr &track, const QString &error);
    void handleMessage(GstMessage *message, quint64 generation);
    void shutdown();

    // Called with m_mutex held.
    void switchHeardLocked();
    void scheduleSwitchLocked(GstClockTime at);
    void unscheduleSwitchLocked();

    const QString m_sinkDescription;
    std::unique_ptr<Thread> m_thread;

    std::mutex m_mutex;
    std::condition_variable m_protocolChanged;
    // The requests. Guarded by m_mutex.
    StreamTrackPtr m_active; // the track the outputs' requests go to; null: silent
    bool m_wantPlaying = false;
    quint64 m_loadSeq = 0;
    bool m_measureAsked = false;
    // What the stream's thread has carried out. Guarded by m_mutex (the take-over writes it too).
    StreamTrackPtr m_applied;
    quint64 m_appliedLoadSeq = 0;
    bool m_appliedPlaying = false;

    // The next-track protocol. Guarded by m_mutex.
    //  m_reading: the track playbin reads (its uri); about-to-finish moves it to the next one.
    //  m_heard: the track heard now; the switch moves it on once the next one's first sample is
    //           heard (the clock reaches it), or at the end of the stream.
    //  m_sinkOnNext: the sink has the next track's data (its stream-start came).
    //  m_holdNext: a load at a position is prerolling before its seek; what it reads then hands
    //              nothing on. The seek's flush at the sink ends it.
    //  m_switchAt / m_switchWait: the clock time the next track is heard at, waited for on the
    //              clock; m_switchLeft: while paused, how much of the heard track was left.
    StreamTrackPtr m_reading;
    StreamTrackPtr m_heard;
    bool m_sinkOnNext = false;
    bool m_holdNext = false;
    GstClockTime m_switchAt = GST_CLOCK_TIME_NONE;
    GstClockTime m_switchLeft = GST_CLOCK_TIME_NONE;
    GstClockID m_switchWait = nullptr;
    // Counts the loads and rests of the stream's thread: what a streaming thread, the clock or the
    // bus began under another count is about a run of the pipeline that is gone.
    std::atomic<quint64> m_generation{0};
    // Read without the lock on every buffer at the sink: whether a next track was handed over.
    std::atomic<bool> m_handed{false};
    GstSegment m_nextSegment{}; // the sink's streaming thread only

    // The stream's thread only, once built (read by the others while the stream lives).
    GstElementPtr m_pipeline;
    GstElement *m_renderingSink = nullptr;
    GstElement *m_formatHold = nullptr;
    std::atomic<GstElement *> m_gain{nullptr};
    std::atomic<double> m_volume{1.0};
    std::shared_ptr<void> m_feed; // the reading track's GstFileFeed, while fed
};
