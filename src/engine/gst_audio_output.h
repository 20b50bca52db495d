#pragma once

#include "engine/audio_output.h"

#include <QString>

#include <memory>

class PipelineReaper;
class SoundStream;

// Real outputs on GStreamer: one sound stream for the whole run of the factory (one playbin,
// audio only, on a thread of its own), each output a handle on one track of it. `sinkDescription`
// is a gst-launch style description of the audio sink, for tests and benchmarks (a fakesink, say).
// Left empty, as in the application, the stream takes the desktop's sound server (PulseAudio, or
// PipeWire through its PulseAudio service), else the sound card through ALSA, and never a sink
// that throws the sound away: with neither, playing fails with a decoding error that says why.
class GstAudioOutputFactory final : public AudioOutputFactory
{
public:
    // Cheap: GStreamer itself starts with the first create(), the stream with the first play.
    explicit GstAudioOutputFactory(QString sinkDescription = {});
    // Waits a few seconds at most for the stream and the probes still shutting down.
    ~GstAudioOutputFactory() override;

    // Opens the file with its decoder alone (never the sound server): prerolls it into a sink that
    // throws the sound away, and returns as soon as GStreamer has answered, giving up on a file on
    // which it stays silent for a few seconds. Fails with GStreamer's own readable message: a
    // missing or unreadable file, a file that is no audio, a format without a plugin. An output
    // whose sound fails while playing (the sound server went away) is played again from where it
    // stopped by the next play(); if that fails too, play() reports the reason as a decoding error.
    AudioOutputResult create(const QUrl &url) override;

    // Opens a local file ahead on a thread of its own while the caller goes on. The next create()
    // takes it when it asks for that same file, unchanged since (same file, size and times); any
    // other create() throws it away and opens as it always does, and so does a create() of that
    // file when the open ahead failed or the file changed. Anything but a regular local file is
    // not opened ahead.
    void openAhead(const QUrl &url) override;

    // How many files this process has opened with their decoder (every create that did not take
    // an open ahead, every open ahead): how tests tell a file opened once from one opened twice.
    static int pipelinesBuilt();

    // Starts GStreamer if it has not started yet. False when it cannot start; every create then
    // fails with its reason.
    bool isAvailable();

    // Starts GStreamer (loading, or on a first run building, its plugin registry) on a thread of
    // its own and returns at once: for a program that knows it will open a file soon. The first
    // create() or isAvailable() of any factory waits for that start to end.
    static void startInBackground();

private:
    struct Ahead;

    bool ensureStarted();
    std::unique_ptr<AudioOutput> takeAhead(const QUrl &url);

    QString m_sinkDescription;
    std::shared_ptr<PipelineReaper> m_reaper;
    std::shared_ptr<SoundStream> m_stream;
    bool m_started = false;
    QString m_initError;
    std::unique_ptr<Ahead> m_ahead;
};
