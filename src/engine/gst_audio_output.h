#pragma once

#include "engine/audio_output.h"

#include <QString>

#include <memory>

class PipelineReaper;
class SoundStream;

// Real outputs on GStreamer: one sound stream for the life of the factory, which every output of
// it plays into; each output is one file's decoder. `sinkDescription` is a gst-launch style
// description of the audio sink, for tests and benchmarks (a fakesink, say). Left empty, as in the
// application, the stream takes the desktop's sound server (PulseAudio, or PipeWire through its
// PulseAudio service), else the sound card through ALSA, and never a sink that throws the sound
// away: with neither, play() reports why as a decoding error.
class GstAudioOutputFactory final : public AudioOutputFactory
{
public:
    // Cheap: GStreamer itself starts with the first create().
    explicit GstAudioOutputFactory(QString sinkDescription = {});
    // Waits a few seconds at most for the stream and for pipelines still shutting down.
    ~GstAudioOutputFactory() override;

    // Opens the file's decoder and prerolls it; never touches the sound server. Returns as soon
    // as GStreamer has answered, and gives up on a file on which it stays silent for a few
    // seconds. Fails with GStreamer's own readable message: a missing or unreadable file, a file
    // that is no audio, a format without a plugin. A decoder that failed is shut down off the
    // calling thread. An output whose stream fails while playing (the sound server went away)
    // reports it as a decoding error; its next play() connects anew and goes on from where it
    // stopped.
    AudioOutputResult create(const QUrl &url) override;

    // Opens the decoder of a local file on a thread of its own (GStreamer started first if need
    // be) while the caller goes on. The next create() takes it when it asks for that same file,
    // unchanged since (same file, size and times); any other create() throws it away and opens as
    // it always does, and so does a create() of that file when the open ahead failed or the file
    // changed. Anything but a regular local file is not opened ahead.
    void openAhead(const QUrl &url) override;

    // How many decoders this process has built (every open): how tests tell a file opened once
    // from one opened twice.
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
    std::shared_ptr<SoundStream> stream();

    QString m_sinkDescription;
    std::shared_ptr<PipelineReaper> m_reaper;
    std::shared_ptr<SoundStream> m_stream;
    bool m_started = false;
    QString m_initError;
    std::unique_ptr<Ahead> m_ahead;
};
