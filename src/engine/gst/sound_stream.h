#pragma once

#include "engine/audio_output.h"
#include "engine/gst/next_track.h"
#include "engine/gst_handles.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class PipelineReaper;
class TrackDecoder;

// One opened file as the sound stream and its output share it.
struct TrackState
{
    // Makes the state of a decoder just opened; its decoding errors are told to the delegate.
    static std::shared_ptr<TrackState> make(std::unique_ptr<TrackDecoder> decoder);
    ~TrackState();

    void notifyFinished();
    void notifyError(const QString &text);
    void notifyWillFinish();

    // Fixed at creation. The decoder belongs to the stream's thread from then on, and is handed
    // to the reaper by it when the output goes.
    std::unique_ptr<TrackDecoder> decoder;
    double durationSeconds = 0;
    int rate = 0;

    // Who hears of the track: guarded by `notifyMutex`, which a notification holds while it is
    // given, so that none reaches a delegate after the output has let go of it.
    std::mutex notifyMutex;
    AudioOutput *owner = nullptr;
    AudioOutputDelegate *delegate = nullptr;

    // The position heard in the file, in seconds: as the stream's thread last read it from the
    // sink, going on by the clock from then while the sound plays (up to `runsTo`), so that the
    // thread need not wake to tell it. Written by the stream's thread only.
    double heardPosition() const;
    void setPosition(double seconds, double runsTo = -1);

    // Published by the stream's thread, read by the main thread; `playing`, `ended` and `failed`
    // are also written by the main thread (a play, a seek, a play after a failure).
    std::atomic<bool> playing{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> failed{false};
    std::atomic<int> seekLanded{0}; // the last seek the position answers for
    std::atomic<float> volume{1.0f};
    // An end heard before the take-over, said on a later turn of the main thread unless a seek or
    // a new start comes first.
    std::atomic<bool> endToSay{false};

    // Guarded by SoundStream's mutex.
    NextTrack next;

    // Guarded by `positionMutex`.
    mutable std::mutex positionMutex;
    double positionAt = 0;
    std::chrono::steady_clock::time_point positionSince;
    double positionRunsTo = -1; // below `positionAt`: it stands still

    // The stream's thread only.
    gint64 startAtNs = 0;  // where the next reading from the top starts
    bool readFrom = false; // the decoder delivered something since it was last moved
    gint64 readNs = 0;     // how far the file has been read
};
using TrackPtr = std::shared_ptr<TrackState>;

// The one sound stream of the player: appsrc → volume (the player's gain) → audioconvert →
// audioresample → the sink (the sound server through pulsesink, named "Orvella" with the desktop
// entry's icon and the media role "music"; else ALSA; or a test's sink), fed by the decoders of the
// tracks, one after another, with continuous timestamps.
//
// Threads: one thread of its own owns the pipeline and the server connection, and makes every
// GStreamer call on the stream and on the decoders once they are opened. The main thread only
// queues commands and reads what the thread publishes (TrackState's atomics), so nothing it calls
// waits on the sound server or a decoder. The stream is never flushed: a new start (another
// track, a seek, a play after the end) takes the stream to READY, which lets the server stream go
// (and with it every sample queued in it) while keeping the connection; a pause pauses it; a
// change into the next track is only the thread reading on from another decoder.
class SoundStream
{
public:
    // Starts the stream's thread, which connects to the sink at once.
    static std::shared_ptr<SoundStream> start(QString sinkDescription,
                                              std::shared_ptr<PipelineReaper> reaper);
    // Ends the thread: waits a few seconds at most for it (a stalled server may hold it longer;
    // it then ends with the process).
    ~SoundStream();
    SoundStream(const SoundStream &) = delete;
    SoundStream &operator=(const SoundStream &) = delete;

    // The main thread's calls: each returns at once.
    void play(const TrackPtr &track);
    void pause(const TrackPtr &track);
    // Stops the sound of `track` and puts it back at its start.
    void stop(const TrackPtr &track, int seekGeneration);
    void seek(const TrackPtr &track, double seconds, int seekGeneration);
    // The output of `track` is gone: its sound ends, its decoder is ended off this thread.
    void release(const TrackPtr &track);
    void volumeChanged();
    // The answer to what follows `track`: `next`, or nothing.
    void queueNext(const TrackPtr &track, const TrackPtr &next);
    bool hasMovedOn(const TrackPtr &track);
    // `track` takes over from `previous`, which has moved on into it. `endedAlready`: it played
    // to its end meanwhile.
    bool takeOver(const TrackPtr &track, const TrackPtr &previous, bool *endedAlready);

private:
    struct Core;
    explicit SoundStream(std::shared_ptr<Core> core);

    std::shared_ptr<Core> m_core;
    std::thread m_thread;
};
