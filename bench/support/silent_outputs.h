#pragma once

#include "engine/audio_output.h"

#include <QFile>

#include <memory>

// Outputs that open their file as the real one does for a good file, and make no sound: the engine
// loads the first track of an import and stops there, as it does with real files. An output for a
// file that cannot be opened fails, as the real one does. Play and pause only change the state.
class SilentOutput final : public AudioOutput
{
public:
    explicit SilentOutput(std::unique_ptr<QFile> file) : m_file(std::move(file)) {}

    void setDelegate(AudioOutputDelegate *) override {}
    void setVolume(float) override {}
    bool prepareToPlay() override { return true; }
    bool play() override
    {
        m_playing = true;
        return true;
    }
    void pause() override { m_playing = false; }
    void stop() override { m_playing = false; }
    double currentTime() const override { return m_time; }
    void setCurrentTime(double seconds) override { m_time = seconds; }
    double duration() const override { return 0; }
    bool isPlaying() const override { return m_playing; }

private:
    std::unique_ptr<QFile> m_file; // held open while loaded, as the real output holds its file
    double m_time = 0;
    bool m_playing = false;
};

class SilentOutputs final : public AudioOutputFactory
{
public:
    AudioOutputResult create(const QUrl &url) override
    {
        auto file = std::make_unique<QFile>(url.toLocalFile());
        if (!url.isLocalFile() || !file->open(QIODevice::ReadOnly) || file->size() == 0)
            return {nullptr, QStringLiteral("benchmark: cannot open %1").arg(url.toString())};
        return {std::make_unique<SilentOutput>(std::move(file)), {}};
    }
};
