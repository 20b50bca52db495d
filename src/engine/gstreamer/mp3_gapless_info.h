#pragma once

#include <QString>

#include <optional>

// What an MP3 encoder added around the sound, as its LAME (or FFmpeg's) header in the first frame
// says: the encoder's delay at the start and its padding at the end, in samples. Decoders add a
// fixed delay of their own, so the sound proper starts `leadingFrames()` into what they give and
// lasts `soundFrames`.
struct Mp3GaplessInfo
{
    int rate = 0;
    qint64 encoderDelay = 0;
    qint64 encoderPadding = 0;
    qint64 soundFrames = 0;

    // The layer III decoder's own delay, the same in every common decoder.
    static constexpr qint64 decoderDelay = 529;
    qint64 leadingFrames() const { return encoderDelay + decoderDelay; }

    // Read from the file at `path`, from `offset` on (past tags the reader was told to skip); nullopt
    // when it is no MP3 or its first frame carries no such header.
    static std::optional<Mp3GaplessInfo> read(const QString &path, qint64 offset = 0);
};
