#pragma once

#include "engine/audio_output.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

// One file's part in the sound stream: what its output (the engine's handle on it) and the stream
// share. Every field below the constants is guarded by the stream's mutex (SoundStream::mutex());
// the output writes the requests, the stream's threads write what became of them.
struct StreamTrack
{
    using Clock = std::chrono::steady_clock;

    StreamTrack(QByteArray uri_, QString path_, bool fed_, double duration_)
        : uri(std::move(uri_)), path(std::move(path_)), fed(fed_), duration(duration_)
    {
    }

    const QByteArray uri;
    const QString path;
    const bool fed; // read through a GstFileFeed, past refused tags: never goes on into another
    const double duration;

    // Who hears of it: the output, and its delegate while the output speaks for the sound (it
    // played the track itself, or took it over).
    AudioOutput *owner = nullptr;
    AudioOutputDelegate *delegate = nullptr;
    bool speaks = false;

    // The next-track protocol, from this track's side.
    std::shared_ptr<StreamTrack> next; // what follows it, as its output queued it
    bool nextAnswered = false;         // the question of what follows has been answered
    bool movedOn = false;              // its last sample was heard and the next one's followed
    bool endToSay = false;             // ended before its output took it over: said after that

    // What its output asked for, and what came of it.
    bool playing = false;  // asked to play and not stopped by itself
    bool ended = false;    // played to its end
    bool failed = false;   // a decoding error or a lost sound server stopped it
    bool needsLoad = true; // the stream no longer holds its file (never played, ended, failed)
    quint64 seekSeq = 0;   // asks for a seek, counted
    double seekTarget = 0; // where the last asked seek goes
    quint64 landedSeq = 0; // the seek the stream has carried out last

    // The position the stream measured last, and when. `advancing`: the sound moved between the
    // last two measures, so the position may be read on from the moment of the measure.
    double measured = 0;
    Clock::time_point measuredAt{};
    bool advancing = false;
    bool measuredValid = false;
};

using StreamTrackPtr = std::shared_ptr<StreamTrack>;
