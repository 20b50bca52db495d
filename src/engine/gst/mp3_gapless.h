#pragma once

#include <QString>

#include <optional>

// The samples an MP3 file really holds, as its encoder wrote them down in the LAME (or ffmpeg's
// "Lavc") tag of its first frame: the decoded stream begins with the encoder's delay and the
// decoder's own, and ends with the padding of the last frame. GStreamer 1.22 decodes them all, so
// a file cut from a longer recording would sound with a short silence at each end.
struct Mp3Gapless
{
    qint64 skipSamples = 0; // decoded samples to leave out at the start
    qint64 keptSamples = 0; // then the samples that are the file's own

    // Read from the file's first frame, past any ID3v2 tags; nothing when the file has no such
    // tag (or is no MP3 at all).
    static std::optional<Mp3Gapless> ofFile(const QString &path);
    // The same from the bytes of the first frame on.
    static std::optional<Mp3Gapless> ofFirstFrame(const QByteArray &frame);
};
