/*
 * Builds the whole WAV in memory, a 44-byte header and then 16-bit samples with one sine value
 * repeated across the channels of a frame, and writes it in one go. The result is true when the
 * file opened and took all the bytes.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>
#include <numbers>

// A WAV of a 440-Hz tone, `milliseconds` long, 16-bit PCM at `rate` with `channels` channels.
inline bool writeToneWav(const QString &path, int rate, int channels, int milliseconds)
{
    // Integer division drops a partial frame: 44100 Hz for 15 ms gives 661 frames, not 661.5.
    const int frames = rate * milliseconds / 1000;
    const auto dataBytes = quint32(frames * channels * 2);
    QByteArray wav;
    auto le = [&wav](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.append(char((value >> (8 * i)) & 0xff));
    };
    wav.append("RIFF");
    le(36 + dataBytes, 4);
    wav.append("WAVEfmt ");
    le(16, 4);
    le(1, 2); // PCM
    le(quint32(channels), 2);
    le(quint32(rate), 4);
    le(quint32(rate * channels * 2), 4);
    le(quint32(channels * 2), 2);
    le(16, 2);
    wav.append("data");
    le(dataBytes, 4);
    for (int frame = 0; frame < frames; ++frame) {
        const auto sample = qint16(8000 * std::sin(2 * std::numbers::pi * 440 * frame / rate));
        for (int channel = 0; channel < channels; ++channel)
            le(quint16(sample), 2);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}
