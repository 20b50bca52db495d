#include "model/mp3_quick_reader.h"

#include "model/bounded_file_stream.h"
#include "model/id3v2_check.h"

#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {

// Larger tags go to the library, which reads them within its own bounds.
constexpr qint64 maxQuickTagBytes = 4 * 1024 * 1024;
// The longest MPEG audio frame (layer II at 160 kbit/s and 8 kHz) and the next one's header.
constexpr qint64 maxFrameBytes = 2881;
constexpr qint64 frameHeaderBytes = 4;

quint32 bigEndian32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

bool isFrameIdAt(QByteArrayView bytes, qint64 at)
{
    if (at < 0 || at + 4 > bytes.size())
        return false;
    return std::all_of(bytes.begin() + at, bytes.begin() + at + 4,
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// A text field's bytes as the library decodes them, when it certainly would: none for an encoding
// whose decoding could differ.
std::optional<QString> decoded(QByteArrayView piece, uchar encoding)
{
    auto units = [&](bool littleEndian, qsizetype from) -> std::optional<QString> {
        if ((piece.size() - from) % 2 != 0)
            return std::nullopt;
        QString text;
        text.reserve((piece.size() - from) / 2);
        for (qsizetype i = from; i < piece.size(); i += 2) {
            const auto a = uchar(piece[i]), b = uchar(piece[i + 1]);
            const char16_t unit = littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
            // Pairs for characters past the first plane: the library mends broken ones its own way.
            if (unit >= 0xd800 && unit < 0xe000)
                return std::nullopt;
            text.append(QChar(unit));
        }
        return text;
    };
    switch (encoding) {
    case 0:
        return QString::fromLatin1(piece);
    case 1: {
        // A mark says the byte order; without one the library reads nothing.
        if (piece.size() < 2)
            return std::nullopt;
        const auto a = uchar(piece[0]), b = uchar(piece[1]);
        if (a == 0xff && b == 0xfe)
            return units(true, 2);
        if (a == 0xfe && b == 0xff)
            return units(false, 2);
        return std::nullopt;
    }
    case 2:
        return units(false, 0);
    case 3:
        if (!piece.isValidUtf8() || piece.startsWith("\xef\xbb\xbf") ||
            std::any_of(piece.begin(), piece.end(), [](char c) { return uchar(c) >= 0xf0; }))
            return std::nullopt;
        return QString::fromUtf8(piece);
    default:
        return std::nullopt;
    }
}

// Where `delimiter`'s width of zero bytes first stands in `bytes` at `from` or past it, in steps of
// its width from there; -1 when nowhere.
qsizetype findTerminator(QByteArrayView bytes, qsizetype from, qsizetype width)
{
    for (qsizetype i = from; i + width <= bytes.size(); i += width) {
        if (bytes[i] == '\0' && (width == 1 || bytes[i + 1] == '\0'))
            return i;
    }
    return -1;
}

enum class Field { None, Text, Unsure };

// The first value of a text frame, as the library lists it: the payload is split at its
// terminators (trailing ones left out), empty pieces skipped.
Field firstValue(QByteArrayView payload, QString &value)
{
    if (payload.size() < 2)
        return Field::None;
    const auto encoding = uchar(payload[0]);
    if (encoding > 3)
        return Field::Unsure;
    const qsizetype width = encoding == 1 || encoding == 2 ? 2 : 1;
    qsizetype length = payload.size() - 1;
    while (length > 0 && payload[length] == '\0')
        --length;
    while (length % width != 0)
        ++length;
    const QByteArrayView data = payload.sliced(1, std::min(length, payload.size() - 1));
    qsizetype start = 0;
    bool first = true;
    while (start < data.size()) {
        const qsizetype end = findTerminator(data, start, width);
        const qsizetype pieceEnd = end < 0 ? data.size() : end;
        if (pieceEnd > start) {
            // A later piece borrows the first one's byte-order mark: left to the library.
            if (encoding == 1 && !first)
                return Field::Unsure;
            const std::optional<QString> text = decoded(data.sliced(start, pieceEnd - start), encoding);
            if (!text || text->isEmpty())
                return Field::Unsure;
            value = text->left(Id3v2Check::maxTextFrameBytes);
            return Field::Text;
        }
        if (end < 0)
            break;
        first = false;
        start = end + width;
    }
    return Field::None;
}

// The picture of an attached-picture frame: after its encoding, its type's name, its kind and its
// description. Empty when the library would find none in it; none where it could differ.
std::optional<QByteArray> pictureOf(QByteArrayView payload)
{
    if (payload.size() < 5)
        return std::nullopt;
    const auto encoding = uchar(payload[0]);
    if (encoding > 3)
        return std::nullopt;
    const qsizetype mimeEnd = findTerminator(payload, 1, 1);
    if (mimeEnd < 0)
        return std::nullopt;
    qsizetype at = mimeEnd + 1;
    if (at + 1 >= payload.size())
        return std::nullopt;
    ++at; // the picture's kind
    const qsizetype width = encoding == 1 || encoding == 2 ? 2 : 1;
    const qsizetype descriptionEnd = findTerminator(payload, at, width);
    if (descriptionEnd < 0)
        return std::nullopt;
    at = descriptionEnd + width;
    if (at >= payload.size())
        return std::nullopt;
    return payload.sliced(at).toByteArray();
}

// The length in milliseconds of the audio whose first frame is `frame` (followed by the next
// frame's header, as far as the file goes), from its VBR header; none without one.
std::optional<int> lengthMs(QByteArrayView frame)
{
    if (frame.size() < frameHeaderBytes)
        return std::nullopt;
    const auto *h = reinterpret_cast<const uchar *>(frame.data());
    if (h[0] != 0xff || h[1] == 0xff || (h[1] & 0xe0) != 0xe0)
        return std::nullopt;
    const int versionBits = (h[1] >> 3) & 0x03; // 0: 2.5, 2: 2, 3: 1
    const int layerBits = (h[1] >> 1) & 0x03;   // 1: III, 2: II, 3: I
    if (versionBits == 1 || layerBits == 0)
        return std::nullopt;
    const int version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    const int layer = 4 - layerBits;
    static constexpr int bitrates[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static constexpr int sampleRates[3][4] = {
        {44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}, {11025, 12000, 8000, 0}};
    static constexpr int samplesPerFrame[3][2] = {{384, 384}, {1152, 1152}, {1152, 576}};
    const int versionIndex = version == 0 ? 0 : 1;
    const int bitrate = bitrates[versionIndex][layer - 1][(h[2] >> 4) & 0x0f];
    const int sampleRate = sampleRates[version][(h[2] >> 2) & 0x03];
    if (bitrate == 0 || sampleRate == 0)
        return std::nullopt;
    const int samples = samplesPerFrame[layer - 1][versionIndex];
    qint64 frameLength = qint64(samples) * bitrate * 125 / sampleRate;
    if (h[2] & 0x02)
        frameLength += layer == 1 ? 4 : 1;
    // The library takes a frame only where the next one starts right after it, alike.
    if (frameLength + frameHeaderBytes > frame.size())
        return std::nullopt;
    constexpr quint32 sameStream = 0xfffe0c00;
    const auto *next = h + frameLength;
    if ((bigEndian32(h) & sameStream) != (bigEndian32(next) & sameStream))
        return std::nullopt;

    const QByteArrayView body = frame.first(qsizetype(frameLength));
    quint32 frames = 0, bytes = 0;
    qsizetype at = body.indexOf("Xing");
    if (at < 0)
        at = body.indexOf("Info");
    if (at >= 0) {
        if (at + 16 > body.size() || (body[at + 7] & 0x03) != 0x03)
            return std::nullopt;
        frames = bigEndian32(h + at + 8);
        bytes = bigEndian32(h + at + 12);
    } else if (at = body.indexOf("VBRI"); at >= 0) {
        if (at + 32 > body.size())
            return std::nullopt;
        frames = bigEndian32(h + at + 14);
        bytes = bigEndian32(h + at + 10);
    }
    // Without a VBR header the library counts the stream up to its last frame: left to it.
    if (frames == 0 || bytes == 0)
        return std::nullopt;
    const double timePerFrame = samples * 1000.0 / sampleRate;
    return int(timePerFrame * frames + 0.5);
}

} // namespace

std::optional<FileMetadata> Mp3QuickReader::read(FileReads &reads, bool picturesOnly)
{
    const qint64 fileSize = reads.fileSize();
    const QByteArray header = reads.readAt(0, Id3v2Check::headerSize);
    if (header.size() < Id3v2Check::headerSize || !header.startsWith("ID3"))
        return std::nullopt;
    const auto major = uchar(header[3]);
    const auto flags = uchar(header[5]);
    // Unsynchronised as a whole, an extended header, a footer: left to the library.
    if ((major != 3 && major != 4) || (flags & 0xd0) != 0)
        return std::nullopt;
    qint64 tagSize = 0;
    for (int i = 6; i < 10; ++i) {
        if (uchar(header[i]) >= 0x80)
            return std::nullopt;
        tagSize = (tagSize << 7) | uchar(header[i]);
    }
    const qint64 tagEnd = Id3v2Check::headerSize + tagSize;
    if (tagSize < Id3v2Check::headerSize || tagEnd > maxQuickTagBytes || tagEnd + frameHeaderBytes > fileSize)
        return std::nullopt;
    const QByteArray data = reads.readAt(0, tagEnd + maxFrameBytes + frameHeaderBytes);
    if (data.size() < tagEnd + frameHeaderBytes)
        return std::nullopt;
    const QByteArrayView frames = QByteArrayView(data).sliced(Id3v2Check::headerSize, tagSize);

    std::optional<QString> texts[3];
    std::optional<QByteArray> picture;
    auto allTexts = [&] { return texts[0] && texts[1] && texts[2]; };
    qsizetype at = 0;
    while (at < frames.size() - Id3v2Check::headerSize) {
        if (frames[at] == '\0')
            break; // padding
        if (!isFrameIdAt(frames, at))
            return std::nullopt;
        const auto *p = reinterpret_cast<const uchar *>(frames.data() + at);
        qint64 size = bigEndian32(p + 4);
        if (major == 4 && std::none_of(p + 4, p + 8, [](uchar b) { return b >= 0x80; })) {
            size = (qint64(p[4]) << 21) | (qint64(p[5]) << 14) | (qint64(p[6]) << 7) | qint64(p[7]);
            // Some writers put plain sizes in 2.4 tags; where both readings could lead to a frame,
            // the library's guess is its own.
            if (size > 127 && !isFrameIdAt(frames, at + Id3v2Check::headerSize + size) &&
                isFrameIdAt(frames, at + Id3v2Check::headerSize + bigEndian32(p + 4)))
                return std::nullopt;
        }
        if (p[8] != 0 || p[9] != 0 || size == 0 || at + Id3v2Check::headerSize + size > frames.size())
            return std::nullopt;
        const QByteArrayView id = frames.sliced(at, 4);
        const QByteArrayView payload = frames.sliced(at + Id3v2Check::headerSize, qsizetype(size));
        if (id == "TXXX" && !allTexts())
            return std::nullopt; // names any key its description says
        const int slot = id == "TIT2" ? 0 : id == "TPE1" ? 1 : id == "TALB" ? 2 : -1;
        if (slot >= 0 && !texts[slot]) {
            QString value;
            switch (firstValue(payload, value)) {
            case Field::Text:
                texts[slot] = std::move(value);
                break;
            case Field::None:
                break;
            case Field::Unsure:
                return std::nullopt;
            }
        }
        if (id == "APIC" && !picture) {
            picture = pictureOf(payload);
            if (!picture)
                return std::nullopt;
        }
        at += Id3v2Check::headerSize + qsizetype(size);
    }
    // A text missing here the library looks for in the other tags.
    if (!allTexts())
        return std::nullopt;
    // Without a picture here, the library looks in an APE tag at the end.
    if (!picture) {
        const bool id3v1 = fileSize >= 128 && reads.readAt(fileSize - 128, 3) == "TAG";
        if (reads.readAt((id3v1 ? fileSize - 128 : fileSize) - 32, 8) == "APETAGEX")
            return std::nullopt;
    }

    FileMetadata metadata;
    if (picture)
        metadata.firstPicture = std::move(*picture);
    if (picturesOnly)
        return metadata;
    const std::optional<int> ms = lengthMs(QByteArrayView(data).sliced(tagEnd));
    if (!ms)
        return std::nullopt;
    const double seconds = *ms / 1000.0;
    metadata.durationSeconds = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    metadata.title = std::move(texts[0]);
    metadata.artist = std::move(texts[1]);
    metadata.album = std::move(texts[2]);
    return metadata;
}
