#include "engine/gst/mp3_gapless.h"

#include <QFile>

namespace {

// What MP3 decoders (mpg123, libav) put in front of the first sample, on top of the encoder's delay.
constexpr qint64 decoderDelay = 529;
// How many ID3v2 tags in a row are skipped, and how far past them the first frame is looked for.
constexpr int maxTags = 16;
constexpr qint64 syncSearchBytes = 64 * 1024;
constexpr qint64 frameBytes = 512;

quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 |
           quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
}

} // namespace

std::optional<Mp3Gapless> Mp3Gapless::ofFirstFrame(const QByteArray &frame)
{
    if (frame.size() < 4 || quint8(frame[0]) != 0xFF || (quint8(frame[1]) & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (quint8(frame[1]) >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (quint8(frame[1]) >> 1) & 3;   // 1: Layer III
    if (version == 1 || layer != 1)
        return std::nullopt;
    const bool mono = ((quint8(frame[3]) >> 6) & 3) == 3;
    const qsizetype sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const qint64 samplesPerFrame = version == 3 ? 1152 : 576;
    qsizetype at = 4 + sideInfo;
    if (frame.size() < at + 8)
        return std::nullopt;
    const QByteArray id = frame.mid(at, 4);
    if (id != "Xing" && id != "Info")
        return std::nullopt;
    const quint32 flags = bigEndian32(frame, at + 4);
    at += 8;
    if (!(flags & 0x1))
        return std::nullopt; // no frame count: the length is not known
    if (frame.size() < at + 4)
        return std::nullopt;
    const qint64 frames = bigEndian32(frame, at);
    at += 4;
    if (flags & 0x2)
        at += 4; // byte count
    if (flags & 0x4)
        at += 100; // seek table
    if (flags & 0x8)
        at += 4; // quality
    // The LAME tag: a 9-byte encoder name, then the delay and the padding in 12 bits each at 21.
    if (frame.size() < at + 24)
        return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        const char c = frame[at + i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return std::nullopt;
    }
    const quint8 a = quint8(frame[at + 21]), b = quint8(frame[at + 22]), c = quint8(frame[at + 23]);
    const qint64 delay = qint64(a) << 4 | qint64(b >> 4);
    const qint64 padding = qint64(b & 0x0F) << 8 | qint64(c);
    // The Xing frame itself holds no sound; the count is of the frames after it.
    const qint64 total = frames * samplesPerFrame;
    if ((delay == 0 && padding == 0) || delay + padding >= total)
        return std::nullopt;
    return Mp3Gapless{delay + decoderDelay, total - delay - padding};
}

std::optional<Mp3Gapless> Mp3Gapless::ofFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint64 offset = 0;
    for (int tag = 0; tag < maxTags; ++tag) {
        file.seek(offset);
        const QByteArray header = file.read(10);
        if (header.size() < 10 || !header.startsWith("ID3"))
            break;
        const qint64 size = qint64(quint8(header[6]) & 0x7F) << 21 | qint64(quint8(header[7]) & 0x7F) << 14 |
                            qint64(quint8(header[8]) & 0x7F) << 7 | qint64(quint8(header[9]) & 0x7F);
        offset += 10 + size + ((quint8(header[5]) & 0x10) ? 10 : 0);
    }
    file.seek(offset);
    const QByteArray start = file.read(syncSearchBytes + frameBytes);
    // The first frame follows the tags, after padding at most: a sync word found further in could
    // be anything in another format.
    qsizetype i = 0;
    while (i < start.size() && i < syncSearchBytes && start[i] == 0)
        ++i;
    return ofFirstFrame(start.mid(i, frameBytes));
}
