#pragma once

#include "engine/audio_output.h"
#include "engine/gst/stream_track.h"

#include <memory>

class SoundStream;

// The engine's handle on one track of the sound stream: what it asks for goes to the stream when
// the track is the stream's active one, and is kept for when it becomes so. Used on the main
// thread only; it never waits for the stream. Its own fields (the shown position, the gain) are
// the main thread's; the track's shared ones are guarded by the stream's mutex.
class StreamOutput final : public AudioOutput
{
public:
    StreamOutput(std::shared_ptr<SoundStream> stream, StreamTrackPtr track);
    ~StreamOutput() override;

    void setDelegate(AudioOutputDelegate *delegate) override;
    void setVolume(float volume) override;
    bool prepareToPlay() override { return true; }
    bool play() override;
    void pause() override;
    void stop() override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    double duration() const override { return m_track->duration; }
    bool isPlaying() const override;
    bool queueNext(AudioOutput *next) override;
    bool hasMovedOn() const override;
    bool takeOver(AudioOutput &previous) override;

private:
    // With the stream's mutex held. `measure` is set when a fresh measure should be asked for.
    double currentTimeLocked(bool *measure) const;
    void seekLocked(double seconds);

    const std::shared_ptr<SoundStream> m_stream;
    const StreamTrackPtr m_track;
    double m_volume = 1.0;
    // The position shown last: what a paused output answers, and below which a playing one never
    // goes back until a seek or a load.
    mutable double m_lastShown = 0;
    bool m_frozen = false; // paused or stopped: the position stays where it was shown
};
