#pragma once

#include "engine/audio_output.h"
#include "engine/gstreamer/gst_track_source.h"

#include <QUrl>

#include <memory>

class GstSoundStream;
class GstTeardown;

// One opened file as the engine sees it: its decoder, and its place in the player's one sound
// stream. Playing it makes it the stream's source; going on into the next file happens inside the
// stream, and the next output only takes the name of what is already sounding.
//
// Threads: everything on the main thread. The stream's threads reach the output only through its
// source (flags, and the delegate under the source's link lock).
class GstTrackOutput final : public AudioOutput
{
public:
    GstTrackOutput(QUrl url, std::shared_ptr<GstSoundStream> stream, std::shared_ptr<GstTeardown> teardown);
    ~GstTrackOutput() override;

    // Opens and prerolls the decoder: empty on success, else the reason. Any thread, once.
    QString open();

    void setDelegate(AudioOutputDelegate *delegate) override;
    void setVolume(float volume) override;
    bool prepareToPlay() override;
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
    // A decoder that failed is of no more use: the next play opens the file anew.
    bool reopenDecoder();

    QUrl m_url;
    std::shared_ptr<GstSoundStream> m_stream;
    std::shared_ptr<GstTeardown> m_teardown;
    GstTrackSourcePtr m_source;
    GstTrackOutput *m_next = nullptr; // queued to follow; not owned, only compared
    AudioOutputDelegate *m_delegate = nullptr;
    double m_duration = 0;
    mutable double m_position = 0; // the last position answered, or the one asked for
};
