#pragma once

#include "engine/audio_output.h"

#include <QString>

#include <memory>

class GstSoundStream;
class GstTeardown;

// Real outputs on GStreamer. Every output of one factory plays through the factory's one sound
// stream, kept for the whole run (src/engine/gstreamer): each opened file is a decoder that feeds
// it, and a change of track happens inside it. `sinkDescription` is a gst-launch style description
// of the audio sink, for tests and benchmarks (a fakesink, say). Left empty, as in the application,
// the stream takes the desktop's sound server (PulseAudio, or PipeWire through its PulseAudio
// service), else the sound card through ALSA, and never a sink that throws the sound away: with
// neither, play() reports why as a decoding error.
class GstAudioOutputFactory final : public AudioOutputFactory
{
public:
    // Cheap: GStreamer itself starts with the first create().
    explicit GstAudioOutputFactory(QString sinkDescription = {});
    // Waits a few seconds at most for pipelines still shutting down in the background.
    ~GstAudioOutputFactory() override;

    // Builds the file's decoder and prerolls it: depends on the file and its decoder alone, never
    // on the sound server. Returns as soon as GStreamer has answered, and gives up on a file on
    // which it stays silent for a few seconds. Fails with GStreamer's own readable message: a
    // missing or unreadable file, a file that is no audio, a format without a plugin. A pipeline
    // that failed is shut down off the calling thread. When the sound stream fails while playing
    // (the sound server went away), the output says so as a decoding error, and its next play()
    // goes on from where it was heard last.
    AudioOutputResult create(const QUrl &url) override;

    // Opens the decoder of a local file on a thread of its own (GStreamer started first if need
    // be) while the caller goes on. The next create() takes it when it asks for that same file,
    // unchanged since (same file, size and times); any other create() throws it away and opens as
    // it always does, and so does a create() of that file when the open ahead failed or the file
    // changed. Anything but a regular local file is not opened ahead.
    void openAhead(const QUrl &url) override;

    // How many decoding pipelines this process has built (every open): how tests tell a file opened
    // once from one opened twice.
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
    void ensureStream();
    // The output opened ahead for `url`, if it opened and the file is unchanged; anything else
    // opened ahead is thrown away. Waits for an open ahead of that file still under way.
    std::unique_ptr<AudioOutput> takeAhead(const QUrl &url);

    QString m_sinkDescription;
    bool m_started = false;
    QString m_initError;
    std::shared_ptr<GstTeardown> m_teardown;
    std::shared_ptr<GstSoundStream> m_stream;
    bool m_warm = false;
    std::unique_ptr<Ahead> m_ahead;
};
