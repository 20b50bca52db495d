#pragma once

#include "audio_output.h"

#include <QString>

// Real outputs on GStreamer: one playbin per opened file, audio only. `sinkDescription` is a
// gst-launch style description of the audio sink: "autoaudiosink" (PulseAudio, PipeWire or ALSA,
// whatever the desktop has) in the application, a fakesink or a pulsesink on a test server in tests.
class GstAudioOutputFactory final : public AudioOutputFactory
{
public:
    // Cheap: GStreamer itself starts with the first create().
    explicit GstAudioOutputFactory(QString sinkDescription = QStringLiteral("autoaudiosink"));

    // Builds the pipeline and prerolls it to paused, waiting at most a few seconds. Fails with
    // GStreamer's own readable message: a missing or unreadable file, a file that is no audio, a
    // format without a plugin, a sink that cannot open.
    AudioOutputResult create(const QUrl &url) override;

    // Starts GStreamer if it has not started yet. False when it cannot start; every create then
    // fails with its reason.
    bool isAvailable();

private:
    bool ensureStarted();

    QString m_sinkDescription;
    bool m_started = false;
    QString m_initError;
};
