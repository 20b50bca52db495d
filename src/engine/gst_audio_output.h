#pragma once

#include "engine/audio_output.h"

#include <QString>

#include <memory>

class PipelineReaper;

// Real outputs on GStreamer: one playbin per opened file, audio only. `sinkDescription` is a
// gst-launch style description of the audio sink, for tests and benchmarks (a fakesink, say). Left
// empty, as in the application, each output takes the desktop's sound server (PulseAudio, or
// PipeWire through its PulseAudio service), else the sound card through ALSA, and never a sink that
// throws the sound away: with neither, the output cannot be created and says why.
class GstAudioOutputFactory final : public AudioOutputFactory
{
public:
    // Cheap: GStreamer itself starts with the first create().
    explicit GstAudioOutputFactory(QString sinkDescription = {});
    // Waits a few seconds at most for pipelines still shutting down in the background.
    ~GstAudioOutputFactory() override;

    // Builds the pipeline and prerolls it to paused. Returns as soon as GStreamer has answered,
    // and gives up on a file on which it stays silent for a few seconds. Fails with GStreamer's own
    // readable message: a missing or unreadable file, a file that is no audio, a format without a
    // plugin, a sink that cannot open. A pipeline that failed is shut down off the calling thread.
    // An output whose pipeline fails while playing (the sound server went away) builds a new one
    // on the next play() and goes on from where it stopped; if that fails too, play() reports the
    // reason as a decoding error.
    AudioOutputResult create(const QUrl &url) override;

    // Builds and prerolls the output of a local file on a thread of its own (GStreamer started
    // first if need be) while the caller goes on. The next create() takes it when it asks for that
    // same file, unchanged since (same file, size and times); any other create() throws it away and
    // opens as it always does, and so does a create() of that file when the open ahead failed or
    // the file changed. Anything but a regular local file is not opened ahead.
    void openAhead(const QUrl &url) override;

    // How many pipelines this process has built (every open, every rebuild after a failure): how
    // tests tell a file opened once from one opened twice.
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
    // The output opened ahead for `url`, if it opened and the file is unchanged; anything else
    // opened ahead is thrown away. Waits for an open ahead of that file still under way.
    std::unique_ptr<AudioOutput> takeAhead(const QUrl &url);

    QString m_sinkDescription;
    std::shared_ptr<PipelineReaper> m_reaper;
    bool m_started = false;
    QString m_initError;
    std::unique_ptr<Ahead> m_ahead;
};
