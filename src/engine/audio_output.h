#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class AudioOutput;

// Receives the two notifications of an output. Both may arrive on any thread (GStreamer's streaming
// or bus threads included) at any time after play(); a receiver must not touch main-thread state
// from them directly.
class AudioOutputDelegate
{
public:
    virtual ~AudioOutputDelegate() = default;

    // Playback reached the end of the file.
    virtual void audioPlayerDidFinishPlaying(AudioOutput *output, bool successfully) = 0;
    // Decoding failed while playing; `error` is a readable description when one is known.
    virtual void audioPlayerDecodeErrorDidOccur(AudioOutput *output, std::optional<QString> error) = 0;
};

// Decodes and plays one audio file. Created through an AudioOutputFactory, used and destroyed on the
// main thread. Destroying an output ends its sound at once, and no notification reaches its delegate
// after the destructor has returned.
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    // The delegate is not owned; nullptr stops the notifications.
    virtual void setDelegate(AudioOutputDelegate *delegate) = 0;
    // Applies at once, also while playing. Not clamped: values above 1 amplify.
    virtual void setVolume(float volume) = 0;
    // Preloads so that play() starts without delay. Does not block for long.
    virtual bool prepareToPlay() = 0;
    // Starts, or resumes from the current position.
    virtual bool play() = 0;
    // Stops the sound and keeps the position.
    virtual void pause() = 0;
    // Stops the sound; the caller sets the position afterwards if it wants one.
    virtual void stop() = 0;
    // Position in seconds. A get right after a set answers the set value.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    // Length in seconds, known as soon as the output exists.
    virtual double duration() const = 0;
    // Turns false by itself when playback stops on its own (end of file, decoding error).
    virtual bool isPlaying() const = 0;
};

// An output, or the readable reason why none could be made.
struct AudioOutputResult
{
    std::unique_ptr<AudioOutput> output;
    QString error;
};

class AudioOutputFactory
{
public:
    virtual ~AudioOutputFactory() = default;

    // Opens `url` synchronously, on the calling (main) thread. Either returns a ready output or
    // fails at once with a readable error text; never both.
    virtual AudioOutputResult create(const QUrl &url) = 0;

    // Says that `url` is about to be opened (the file a launch plays first). A factory may open it
    // ahead, off the calling thread, and hand that output to the create() of the same file if the
    // file has not changed meanwhile; create() of any other file throws it away. What create()
    // answers is the same either way. Returns at once; by default does nothing.
    virtual void openAhead(const QUrl &url) { Q_UNUSED(url) }
};
