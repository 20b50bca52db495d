/*
 * Works out how much real sound an MP3 holds from the header in its first audio frame. The read
 * runs one way: it skips the tags in front, checks the frame header, finds the Xing or Info block
 * and walks its optional fields to the delay and padding. Each step fixes the offset of the next,
 * so anything unexpected ends in nullopt rather than a guess.
 */
#include "engine/gstreamer/mp3_gapless_info.h"

#include <QFile>

namespace {

quint32 be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

} // namespace

std::optional<Mp3GaplessInfo> Mp3GaplessInfo::read(const QString &path, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return std::nullopt;
    // ID3v2 tags in front: their size says where the first frame is.
    for (int tags = 0; tags < 4; ++tags) {
        // Peeking leaves the position at the tag's start, which the seek below counts from, and at
        // the frame once no tag is left.
        const QByteArray head = file.peek(10);
        if (head.size() < 10 || !head.startsWith("ID3"))
            break;
        const auto *h = reinterpret_cast<const uchar *>(head.constData());
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80)
            return std::nullopt;
        // Seven bits per byte: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, not counting the ten-byte tag
        // header.
        const qint64 size = (qint64(h[6]) << 21) | (qint64(h[7]) << 14) | (qint64(h[8]) << 7) | qint64(h[9]);
        const qint64 footer = (h[5] & 0x10) ? 10 : 0;
        if (!file.seek(file.pos() + 10 + size + footer))
            return std::nullopt;
    }
    const QByteArray frame = file.read(2048);
    if (frame.size() < 4)
        return std::nullopt;
    const auto *f = reinterpret_cast<const uchar *>(frame.constData());
    const quint32 header = be32(f);
    if ((header & 0xFFE00000) != 0xFFE00000)
        return std::nullopt;
    const int version = int((header >> 19) & 3); // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = int((header >> 17) & 3);   // 1: layer III
    const int rateIndex = int((header >> 10) & 3);
    const bool mono = ((header >> 6) & 3) == 3;
    if (version == 1 || layer != 1 || rateIndex == 3)
        return std::nullopt;
    static constexpr int mpeg1Rates[] = {44100, 48000, 32000};
    const int rate = mpeg1Rates[rateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    const qint64 samplesPerFrame = version == 3 ? 1152 : 576;
    // The block follows the side info: offset 36 for MPEG-1 stereo, 21 for mono.
    const int sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    int at = 4 + sideInfo;
    if (frame.size() < at + 8)
        return std::nullopt;
    const QByteArray tag = frame.mid(at, 4);
    if (tag != "Xing" && tag != "Info")
        return std::nullopt;
    const quint32 flags = be32(f + at + 4);
    at += 8;
    if (!(flags & 0x1))
        return std::nullopt; // no frame count: the length of the sound is not known
    const qint64 frames = be32(f + at);
    at += 4;
    // Absent fields take no room, so each flag moves the offset; with all four set, MPEG-1 stereo
    // reaches 156.
    if (flags & 0x2)
        at += 4;
    if (flags & 0x4)
        at += 100;
    if (flags & 0x8)
        at += 4;
    // The LAME extension: a nine-character encoder name, then its fields; delay and padding are
    // twelve bits each, 21 bytes in.
    if (frame.size() < at + 24)
        return std::nullopt;
    const uchar *lame = f + at;
    // The middle byte is shared: 0x24 0x04 0x50 gives delay 0x240 = 576 and padding 0x450 = 1104.
    const qint64 delay = (qint64(lame[21]) << 4) | (lame[22] >> 4);
    const qint64 padding = (qint64(lame[22] & 0x0F) << 8) | lame[23];
    const qint64 total = frames * samplesPerFrame;
    if (total <= delay + padding + decoderDelay || (delay == 0 && padding == 0))
        return std::nullopt;
    Mp3GaplessInfo info;
    info.rate = rate;
    info.encoderDelay = delay;
    info.encoderPadding = padding;
    // 100 MPEG-1 frames with that delay and padding leave 115200 - 576 - 1104 = 113520.
    info.soundFrames = total - delay - padding;
    return info;
}
