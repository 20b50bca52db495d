#pragma once

#include "audio_output.h"

#include <QString>

// Real outputs on GStreamer: one playbin per opened file, audio only. `sinkDescription` is a
// gst-launch style description of the audio sink: "autoaudiosink" (PulseAudio, PipeWire or ALSA,
// whatever the desktop has) in the application, a fakesink or a pulsesink on a test server in tests.
class GstAudioOutputFactory final : public AudioOutputFactory
{
public:
    explicit GstAudioOutputFactory(QString sinkDescription = QStringLiteral("autoaudiosink"));

    // Builds the pipeline and prerolls it to paused, waiting at most a few seconds. Fails with
    // GStreamer's own readable message: a missing or unreadable file, a file that is no audio, a
    // format without a plugin, a sink that cannot open.
    AudioOutputResult create(const QUrl &url) override;

    // False when GStreamer could not start; every create then fails with initError().
    bool isAvailable() const { return m_initError.isEmpty(); }
    QString initError() const { return m_initError; }

private:
    QString m_sinkDescription;
    QString m_initError;
};
