#pragma once

#include "engine/audio_output.h"
#include "engine/gstreamer/gst_track_decoder.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// What one output puts into the sound stream: its decoder, the way back to its delegate, and the
// state both sides read. Shared by the output and the stream, so that a stream thread still holding
// it after the output went finds it silent.
struct GstTrackSource
{
    explicit GstTrackSource(std::shared_ptr<GstTrackDecoder> trackDecoder) : decoder(std::move(trackDecoder))
    {
    }

    // Replaced only on the main thread while the source is out of the stream (a decoder that failed
    // is opened anew); read by the stream's threads under the stream's lock.
    std::shared_ptr<GstTrackDecoder> decoder;

    // Guarded by `linkMutex`; the notifications are sent under it, so none reaches a delegate after
    // unlink() has returned.
    std::mutex linkMutex;
    AudioOutputDelegate *delegate = nullptr;
    AudioOutput *owner = nullptr;

    // Guarded by the stream's mutex: the next-track protocol of this source.
    std::shared_ptr<GstTrackSource> next; // what follows this file, if anything
    bool asked = false;                   // the delegate was asked what follows, since the last start
    bool answered = false;                // ... and answered
    std::chrono::steady_clock::time_point askedAt;

    // Written by the stream's threads and the main thread, read anywhere.
    std::atomic<bool> playing{false};
    std::atomic<bool> ended{false};   // the last sample of the file was heard
    std::atomic<bool> movedOn{false}; // ... and the sound went on into `next`
    std::atomic<bool> failed{false};  // decoding failed
    std::atomic<bool> lost{false};    // the sound stream failed under it (the server went away)
    std::atomic<double> resumeAt{0};  // where it was heard last when the stream failed
    std::atomic<double> volume{1.0};

    void link(AudioOutputDelegate *toDelegate, AudioOutput *ofOwner)
    {
        std::lock_guard lock(linkMutex);
        delegate = toDelegate;
        owner = ofOwner;
    }
    void finished()
    {
        std::lock_guard lock(linkMutex);
        if (delegate)
            delegate->audioPlayerDidFinishPlaying(owner, true);
    }
    void decodeError(const QString &text)
    {
        std::lock_guard lock(linkMutex);
        if (delegate)
            delegate->audioPlayerDecodeErrorDidOccur(owner, text);
    }
    void willFinish()
    {
        std::lock_guard lock(linkMutex);
        if (delegate)
            delegate->audioPlayerWillFinishPlaying(owner);
    }
};

using GstTrackSourcePtr = std::shared_ptr<GstTrackSource>;
