#include "model/id3v2_check.h"

#include <QByteArray>

#include <vector>

// The walk follows the tag library's own reading rule for rule (sizes, the unsynchronisation
// scheme, the size quirk of one popular encoder), so that it sees every frame the library will
// build. Where it cannot be sure, it errs towards counting more frames, never fewer.
namespace {

using Id3v2Check::maxDepth;
using Id3v2Check::maxFrames;
using Id3v2Check::maxTextFrameBytes;

quint32 bigEndian(QByteArrayView bytes, qsizetype at, int count)
{
    quint32 value = 0;
    for (int i = 0; i < count && at + i < bytes.size(); ++i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// Seven bits a byte, as the format says; read as a plain number when a byte has its top bit set,
// as the library does for tags written by faulty encoders.
quint32 syncSafe(QByteArrayView bytes, qsizetype at)
{
    const int count = int(qMin<qsizetype>(4, qMax<qsizetype>(0, bytes.size() - at)));
    quint32 sum = 0;
    for (int i = 0; i < count; ++i) {
        const quint8 byte = quint8(bytes[at + i]);
        if (byte & 0x80)
            return bigEndian(bytes, at, count);
        sum |= quint32(byte & 0x7f) << ((count - 1 - i) * 7);
    }
    return sum;
}

// Undoes unsynchronisation: every 0xFF 0x00 pair loses its 0x00.
QByteArray resynchronised(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes[i]);
        if (quint8(bytes[i]) == 0xff && i + 1 < bytes.size() && bytes[i + 1] == '\0')
            ++i;
    }
    return out;
}

bool isFrameId(QByteArrayView id)
{
    if (id.size() != 4)
        return false;
    for (const char c : id) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Frames whose content the library turns into text.
bool isTextFrame(QByteArrayView id)
{
    if (id.isEmpty())
        return false;
    if (id[0] == 'T' || id[0] == 'W')
        return true;
    for (const char *prefix : {"COM", "USL", "ULT", "SYL", "SLT", "USE", "IPL", "OWN"}) {
        if (id.startsWith(QByteArrayView(prefix)))
            return true;
    }
    return false;
}

struct FrameHeader
{
    QByteArrayView id;
    quint32 size = 0;
    bool compressed = false;
    bool unsynchronised = false;
    bool dataLengthIndicator = false;
};

// `data` runs from the frame's first byte to the end of what encloses it.
FrameHeader frameHeader(QByteArrayView data, int version)
{
    FrameHeader header;
    if (version < 3) {
        header.id = data.first(qMin<qsizetype>(3, data.size()));
        header.size = data.size() >= 6 ? bigEndian(data, 3, 3) : 0;
        return header;
    }
    header.id = data.first(qMin<qsizetype>(4, data.size()));
    if (data.size() < 8)
        return header;
    if (version == 3) {
        header.size = bigEndian(data, 4, 4);
        if (data.size() >= 10)
            header.compressed = quint8(data[9]) & 0x80;
        return header;
    }
    header.size = syncSafe(data, 4);
    if (header.size > 127) {
        // Some encoders write plain sizes in version 4 tags; the library takes the plain reading
        // when only it leads to a frame.
        auto idAt = [&](qint64 at) { return at + 4 <= data.size() ? data.sliced(at, 4) : QByteArrayView(); };
        if (!isFrameId(idAt(qint64(header.size) + 10))) {
            const quint32 plain = bigEndian(data, 4, 4);
            if (isFrameId(idAt(qint64(plain) + 10)))
                header.size = plain;
        }
    }
    if (data.size() >= 10) {
        const quint8 flags = quint8(data[9]);
        header.compressed = flags & 0x08;
        header.unsynchronised = flags & 0x02;
        header.dataLengthIndicator = flags & 0x01;
    }
    return header;
}

// Where a run of frames starts: a frames area of a tag, or what a chapter embeds.
struct Run
{
    QByteArrayView data; // from the first frame to the end of the enclosing data
    qint64 end = 0;      // frames start only before this
    int depth = 1;
};

class Walker
{
public:
    Walker(int version, bool tagUnsynchronised) : m_version(version), m_tagUnsynchronised(tagUnsynchronised)
    {
        m_headerSize = version < 3 ? 6 : 10;
    }

    bool walk(QByteArrayView frames, qint64 framesEnd)
    {
        m_runs.push_back({frames, framesEnd, 1});
        while (!m_runs.empty()) {
            const Run run = m_runs.back();
            m_runs.pop_back();
            if (!walkRun(run))
                return false;
        }
        return true;
    }

private:
    bool walkRun(const Run &run)
    {
        for (qint64 position = 0; position < run.end;) {
            const QByteArrayView data = run.data.sliced(qMin<qint64>(position, run.data.size()));
            // A zero where a frame would start is padding, in the frames area of a tag only.
            if (run.depth == 1 && !data.isEmpty() && data[0] == '\0')
                return true;
            const FrameHeader header = frameHeader(data, m_version);
            if (header.id.size() != (m_version < 3 ? 3 : 4) ||
                header.size <= (header.dataLengthIndicator ? 4u : 0u) || header.size > quint64(data.size()))
                return true; // the library stops here
            if (++m_frames > maxFrames || header.compressed)
                return false;
            if (isTextFrame(header.id)) {
                m_textBytes += header.size;
                if (header.size > quint32(maxTextFrameBytes) || m_textBytes > Id3v2Check::maxTextBytes)
                    return false;
            }
            if (m_version >= 3 && (header.id == "CHAP" || header.id == "CTOC")) {
                if (run.depth >= maxDepth)
                    return false;
                embed(data, header, run.depth + 1);
            }
            position += qint64(header.size) + m_headerSize;
        }
        return true;
    }

    // Queues the frames a chapter or table of contents embeds.
    void embed(QByteArrayView frame, const FrameHeader &header, int depth)
    {
        if (frame.size() <= m_headerSize)
            return;
        QByteArrayView fields =
            frame.sliced(m_headerSize).first(qMin<qint64>(header.size, frame.size() - m_headerSize));
        if (m_version > 3 && (m_tagUnsynchronised || header.unsynchronised)) {
            m_decoded.push_back(resynchronised(fields));
            fields = m_decoded.back();
        }
        qint64 length = header.size;
        if (header.dataLengthIndicator) {
            length = syncSafe(fields, 0);
            fields = fields.sliced(qMin<qsizetype>(4, fields.size()));
        }
        fields = fields.first(qMin<qint64>(length, fields.size()));

        const qint64 size = fields.size();
        qint64 position = 0;
        auto skipString = [&] {
            const qsizetype nul = fields.indexOf('\0', position);
            if (nul >= position)
                position = nul + 1;
        };
        if (header.id == "CHAP") {
            if (size < 18)
                return;
            skipString();
            position += 16; // start and end times and offsets
        } else {
            if (size < 6)
                return;
            skipString();
            const int entries = position + 1 < size ? quint8(fields[position + 1]) : 0;
            position += 2; // flags and entry count
            for (int i = 0; i < entries; ++i)
                skipString();
        }
        if (position >= size || size - position < m_headerSize)
            return;
        m_runs.push_back({fields.sliced(position), size - position - m_headerSize, depth});
    }

    int m_version;
    bool m_tagUnsynchronised;
    qint64 m_headerSize = 10;
    int m_frames = 0;
    qint64 m_textBytes = 0;
    std::vector<Run> m_runs;
    // Resynchronised copies that queued runs point into; a deque would do, but these are rare.
    std::vector<QByteArray> m_decoded;
};

} // namespace

namespace Id3v2Check {

std::optional<qint64> completeSize(QByteArrayView header)
{
    if (header.size() < headerSize || !header.startsWith(QByteArrayView("ID3")))
        return std::nullopt;
    const bool footer = quint8(header[5]) & 0x10;
    for (qsizetype i = 6; i < 10; ++i) {
        if (quint8(header[i]) >= 0x80)
            return headerSize + (footer ? headerSize : 0); // a size the library takes as none
    }
    return qint64(syncSafe(header, 6)) + headerSize + (footer ? headerSize : 0);
}

bool withinBounds(QByteArrayView tag)
{
    const std::optional<qint64> complete = completeSize(tag.first(qMin<qsizetype>(headerSize, tag.size())));
    if (!complete)
        return true; // not a tag: the library reads no frames from it
    const quint8 flags = quint8(tag[5]);
    const bool footer = flags & 0x10;
    const qint64 tagSize = *complete - headerSize - (footer ? headerSize : 0);
    if (tagSize == 0)
        return true;
    if (tagSize > maxTagBytes)
        return false;

    const int version = quint8(tag[3]);
    const bool unsynchronised = flags & 0x80;
    QByteArrayView body = tag.sliced(headerSize).first(qMin<qint64>(tagSize, tag.size() - headerSize));
    QByteArray decoded;
    if (unsynchronised && version <= 3) {
        decoded = resynchronised(body);
        body = decoded;
    }

    qint64 position = 0;
    qint64 length = body.size();
    if (flags & 0x40) {
        const qint64 extended = syncSafe(body, 0);
        if (extended <= body.size())
            position = extended;
    }
    if (footer && length >= headerSize)
        length -= headerSize;
    const qint64 frameHeaderSize = version < 3 ? 6 : 10;
    // Past the frames' end the library wraps around to a huge bound; it then stops at the first
    // frame that does not fit, which the walk finds too.
    const qint64 end = length >= frameHeaderSize ? length - frameHeaderSize - position : body.size();
    Walker walker(version, unsynchronised);
    return walker.walk(body.sliced(qMin<qint64>(position, body.size())), end);
}

std::optional<QByteArray> keptPart(const TagReader &read)
{
    const QByteArray header = read(0, headerSize);
    const std::optional<qint64> complete = completeSize(header);
    if (!complete)
        return std::nullopt;
    const int version = quint8(header[3]);
    const quint8 flags = quint8(header[5]);
    if (version < 3 || version > 4 || ((flags & 0x80) && version == 3))
        return std::nullopt;
    const bool footer = flags & 0x10;
    const qint64 tagSize = *complete - headerSize - (footer ? headerSize : 0);

    // The frames area, as the library walks it (see withinBounds).
    qint64 position = 0;
    if (flags & 0x40) {
        const qint64 extended = syncSafe(read(headerSize, 4), 0);
        if (extended <= tagSize)
            position = extended;
    }
    const qint64 extendedSize = position;
    const qint64 frameHeaderSize = 10;
    const qint64 end = tagSize >= frameHeaderSize ? tagSize - frameHeaderSize : 0;
    auto idAt = [&](qint64 at) { return read(headerSize + at, 4); };

    struct Frame
    {
        qint64 at;
        qint64 length; // header included
        bool text;
        bool picture;
    };
    std::vector<Frame> frames;
    while (position < end) {
        const QByteArray bytes = read(headerSize + position, frameHeaderSize);
        if (bytes.isEmpty() || bytes[0] == '\0' || bytes.size() < frameHeaderSize)
            break; // padding, or the end of the file
        const QByteArrayView id = QByteArrayView(bytes).first(4);
        quint32 size = version == 3 ? bigEndian(bytes, 4, 4) : syncSafe(bytes, 4);
        if (version == 4 && size > 127 && !isFrameId(idAt(position + size + frameHeaderSize))) {
            const quint32 plain = bigEndian(bytes, 4, 4);
            if (isFrameId(idAt(position + plain + frameHeaderSize)))
                size = plain;
        }
        const bool dataLength = version == 4 && (quint8(bytes[9]) & 0x01);
        if (size <= (dataLength ? 4u : 0u) || qint64(size) > tagSize - position)
            break; // the library stops here
        if (int(frames.size()) >= maxFrames)
            return std::nullopt;
        frames.push_back({position, qint64(size) + frameHeaderSize, isTextFrame(id), id == "APIC"});
        position += qint64(size) + frameHeaderSize;
    }

    std::vector<bool> kept(frames.size(), true);
    qint64 textBytes = 0;
    qint64 keptBytes = extendedSize;
    for (size_t i = 0; i < frames.size(); ++i) {
        const qint64 payload = frames[i].length - frameHeaderSize;
        if (frames[i].text) {
            if (payload > maxTextFrameBytes || textBytes + payload > maxTextBytes) {
                kept[i] = false;
                continue;
            }
            textBytes += payload;
        }
        keptBytes += frames[i].length;
    }
    if (keptBytes > maxTagBytes) {
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].picture && kept[i]) {
                kept[i] = false;
                keptBytes -= frames[i].length;
            }
        }
    }
    if (keptBytes > maxTagBytes)
        return std::nullopt;

    QByteArray body;
    body.reserve(qsizetype(keptBytes));
    if (extendedSize > 0)
        body += read(headerSize, extendedSize);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (kept[i])
            body += read(headerSize + frames[i].at, frames[i].length);
    }
    const auto size = quint32(body.size());
    QByteArray tag = header.first(5);
    tag.append(char(flags & ~0x10));
    for (int shift : {21, 14, 7, 0})
        tag.append(char((size >> shift) & 0x7f));
    tag += body;
    if (!withinBounds(tag))
        return std::nullopt;
    return tag;
}

} // namespace Id3v2Check
