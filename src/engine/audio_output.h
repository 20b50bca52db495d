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
    // The output has read its file to the end and its last moments are playing: the time to say,
    // on the main thread, what follows through the output's queueNext(). Sent only by an output
    // that can go on into another without a break; every such notice must be answered (with
    // nullptr when nothing follows), and until it is, the output holds back its end for a while.
    virtual void audioPlayerWillFinishPlaying(AudioOutput *output) { (void)output; }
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

    // Going on into the next file without a break in the sound. `next` is an output of the same
    // factory, prepared and never played, that the caller keeps alive; when this output's file
    // ends, the sound goes straight on into the file of `next` (the finished notification comes as
    // the last sample of this one is heard) and hasMovedOn() turns true: `next` then takes the
    // running sound over with takeOver(). nullptr withdraws a queued output; this output then ends
    // as if none had been queued, even when the sound of the next had already been started. False
    // when this output cannot go on into `next`: it then ends as usual.
    virtual bool queueNext(AudioOutput *next)
    {
        (void)next;
        return false;
    }
    // Whether the file ended and the sound went on into the queued output.
    virtual bool hasMovedOn() const { return false; }
    // Takes over the sound that `previous` (which has moved on into this output) is making: from
    // then on this output plays, pauses and seeks it, and `previous` is silent and can go. False
    // when `previous` has not moved on into this output.
    virtual bool takeOver(AudioOutput &previous)
    {
        (void)previous;
        return false;
    }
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
