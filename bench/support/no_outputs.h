#pragma once

#include "engine/audio_output.h"

// Outputs that open nothing: the benchmarks that only read files give the engine these.
class NoOutputs final : public AudioOutputFactory
{
public:
    AudioOutputResult create(const QUrl &) override
    {
        return {nullptr, QStringLiteral("benchmark: no output")};
    }
};
