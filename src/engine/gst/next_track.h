#pragma once

#include <chrono>
#include <memory>

struct TrackState;

// The next-track protocol of one track: what follows it, and how far the change into it has come.
//
// Threads: every field is guarded by the sound stream's mutex (SoundStream::m_mutex), and that
// mutex is held only to read or write these fields, never across a GStreamer call or a
// notification. The stream's thread owns the moves forward (asks, hands on, hears the change); the
// main thread answers (AudioOutput::queueNext) and takes over (AudioOutput::takeOver). Moving back
// (a withdrawn answer, a seek within the track, a new start) is done by the stream's thread, on a
// command from the main thread, so the phase only ever changes under one owner's rules:
//
//   reading ──ask──▶ asked ──answer──▶ answered ──hand on──▶ handedOn ──heard──▶ movedOn
//      └──────────answer early──────────▲ ▲─────withdraw / seek / new start──────┘
struct NextTrack
{
    enum class Phase {
        reading,  // nobody asked yet what follows
        asked,    // the delegate was asked; the answer is still to come
        answered, // `queued` follows, or (expired or empty) nothing does
        handedOn, // the data of `queued` follows this track's in the stream; its last sample is still to play
        movedOn,  // this track's last sample has been heard; `queued` sounds now
    };
    Phase phase = Phase::reading;
    std::weak_ptr<TrackState> queued;
    // When the delegate was asked: the end of the file waits a while for the answer from then.
    std::chrono::steady_clock::time_point askedAt;
    // The engine's own track: played directly, or taken over from the one before. Only such a
    // track asks what follows it (a next one asks once taken over).
    bool takenOver = false;
    // A next track that played to its end before it was taken over: its end is said then.
    bool endBeforeTakeOver = false;
    // Its output is gone: it is never handed on to.
    bool released = false;
};
