#pragma once

#include "engine/audio_output.h"
#include "engine/gst/sound_stream.h"

#include <memory>

// One opened file as the engine sees it: a track of the one sound stream. Its own state is the
// main thread's (what it answers while a command is on its way to the stream); everything else is
// read from what the stream's thread publishes, so no call waits on GStreamer.
class GstAudioOutput final : public AudioOutput
{
public:
    GstAudioOutput(std::shared_ptr<SoundStream> stream, TrackPtr track);
    ~GstAudioOutput() override;

    void setDelegate(AudioOutputDelegate *delegate) override;
    void setVolume(float volume) override;
    bool prepareToPlay() override { return true; }
    bool play() override;
    void pause() override;
    void stop() override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    double duration() const override;
    bool isPlaying() const override;
    bool queueNext(AudioOutput *next) override;
    bool hasMovedOn() const override;
    bool takeOver(AudioOutput &previous) override;

private:
    std::shared_ptr<SoundStream> m_stream;
    TrackPtr m_track;
    double m_seekTarget = 0;
    int m_seekGeneration = 0;
    // Paused: the position shown stays where the pause was asked, while the stream comes to rest.
    bool m_holding = false;
    double m_held = 0;
};
