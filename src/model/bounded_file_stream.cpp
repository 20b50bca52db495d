/*
 * Serves TagLib a file as a stream that limits both the bytes handed out and the tags inspected.
 * FileReads keeps two stretches of the file in memory, so small reads near each other need few
 * system calls. BoundedFileStream puts `front` before the file's bytes from m_start on and charges
 * blocks to a budget; once that is overrun, readBlock() gives nothing more. Tag headers are judged
 * as they are read, and a refused tag is shown as empty.
 */
#include "model/bounded_file_stream.h"

#include "model/id3v2_check.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Carries on after short reads and interrupted calls. End of file and errors both just end the
// loop, so a result below `length` may mean either.
qint64 preadFully(int fd, char *into, qint64 offset, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, into + done, size_t(length - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

} // namespace

const FileReads::Region *FileReads::regionHolding(qint64 offset, qint64 length) const
{
    for (const Region &region : m_regions) {
        if (offset >= region.offset && offset + length <= region.offset + region.bytes.size())
            return &region;
    }
    return nullptr;
}

qint64 FileReads::read(char *into, qint64 offset, qint64 length)
{
    if (offset < 0 || length <= 0 || offset >= m_size)
        return 0;
    length = qMin(length, m_size - offset);
    if (const Region *region = regionHolding(offset, length)) {
        std::memcpy(into, region->bytes.constData() + (offset - region->offset), size_t(length));
        // The other region is now the older, so the next window read replaces the one used less
        // recently.
        m_older = region == &m_regions[0] ? 1 : 0;
        return length;
    }
    if (length > maxKeptBytes)
        return preadFully(m_fd, into, offset, length);
    // A window around the read: past what was asked for, or, near the end, up to the end.
    const qint64 windowStart = qMax<qint64>(0, qMin(offset, m_size - windowBytes));
    // With windowBytes 100 and a file of 1000, ten bytes at 200 load 200 to 300, and ten at 950
    // load 900 to 1000.
    const qint64 windowEnd = qMin(m_size, qMax(offset + length, windowStart + windowBytes));
    Region &region = m_regions[m_older];
    region.bytes.resize(qsizetype(windowEnd - windowStart));
    region.offset = windowStart;
    const qint64 got = preadFully(m_fd, region.bytes.data(), windowStart, windowEnd - windowStart);
    // Without this a short read would leave regionHolding() vouching for bytes never read.
    region.bytes.truncate(qsizetype(got));
    m_older = m_older == 0 ? 1 : 0;
    // A window at 900 that got only 30 bytes gives -20 for a read at 950, which becomes 0.
    const qint64 available = qBound<qint64>(0, windowStart + got - offset, length);
    std::memcpy(into, region.bytes.constData() + (offset - windowStart), size_t(available));
    return available;
}

QByteArray FileReads::readAt(qint64 offset, qint64 length)
{
    // Cut to what the file holds before allocating, since a length may come from a tag's own
    // header.
    length = qBound<qint64>(0, length, qMax<qint64>(0, m_size - offset));
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    bytes.truncate(qsizetype(read(bytes.data(), offset, length)));
    return bytes;
}

// A start past the end is clamped, so m_size is not negative. With 100 bytes in front and a start
// of 300 in a file of 1000, m_size is 800.
BoundedFileStream::BoundedFileStream(FileReads &reads, QByteArray name, QByteArray front, qint64 start,
                                     qint64 byteBudget)
    : m_reads(reads), m_name(std::move(name)), m_front(std::move(front)),
      m_start(qMin(start, reads.fileSize())), m_size(m_front.size() + reads.fileSize() - m_start),
      m_budget(byteBudget)
{
}

QByteArray BoundedFileStream::readAt(int fd, qint64 offset, qint64 length)
{
    QByteArray bytes(qsizetype(qMax<qint64>(0, length)), Qt::Uninitialized);
    bytes.truncate(qsizetype(preadFully(fd, bytes.data(), offset, qMax<qint64>(0, length))));
    return bytes;
}

bool BoundedFileStream::tagWithinBounds(int fd, qint64 offset, qint64 fileSize)
{
    FileReads reads(fd, fileSize);
    return tagWithinBounds(reads, offset);
}

bool BoundedFileStream::tagWithinBounds(FileReads &reads, qint64 offset)
{
    const QByteArray header = reads.readAt(offset, Id3v2Check::headerSize);
    const std::optional<qint64> size = Id3v2Check::completeSize(header);
    if (!size)
        return true;
    if (*size > Id3v2Check::maxTagBytes + 2 * Id3v2Check::headerSize)
        return false; // refused before a byte of it is read
    return Id3v2Check::withinBounds(reads.readAt(offset, qMin(*size, reads.fileSize() - offset)));
}

std::optional<qint64> BoundedFileStream::startPastRefusedTags(int fd, qint64 fileSize)
{
    FileReads reads(fd, fileSize);
    return startPastRefusedTags(reads);
}

// Steps over refused tags: with one of 500 bytes at 0 and an acceptable one behind it, the result
// is 500. No value means that maxTagsLookedAt tags in a row were refused.
std::optional<qint64> BoundedFileStream::startPastRefusedTags(FileReads &reads)
{
    qint64 start = 0;
    for (size_t tags = 0; tags < maxTagsLookedAt; ++tags) {
        const std::optional<qint64> size =
            Id3v2Check::completeSize(reads.readAt(start, Id3v2Check::headerSize));
        if (!size || tagWithinBounds(reads, start))
            return start;
        start += *size;
    }
    return std::nullopt;
}

TagLib::ByteVector BoundedFileStream::readBlock(unsigned long length)
{
    if (m_exhausted)
        return {};
    const qint64 wanted = qMin<qint64>(qint64(qMin<unsigned long>(length, 1ul << 40)), m_size - m_position);
    if (wanted <= 0)
        return {};
    // No partial block: with 40 left, asking for 50 returns nothing, and so does asking for 10
    // afterwards.
    if (wanted > m_budget) {
        m_exhausted = true;
        return {};
    }
    m_budget -= wanted;
    const qint64 front = m_front.size();
    if (m_position < front) {
        // The tag in front was looked at already; what follows it is read on from the file.
        QByteArray bytes = m_front.mid(qsizetype(m_position), qsizetype(wanted));
        if (bytes.size() < wanted)
            bytes += m_reads.readAt(m_start, wanted - bytes.size());
        m_position += bytes.size();
        return TagLib::ByteVector(bytes.constData(), unsigned(bytes.size()));
    }
    const qint64 offset = m_start + m_position - front;
    TagLib::ByteVector bytes(unsigned(wanted), '\0');
    bytes.resize(unsigned(m_reads.read(bytes.data(), offset, wanted)));
    m_position += bytes.size();

    if (bytes.size() == Id3v2Check::headerSize && bytes.startsWith("ID3")) {
        // Verdicts are kept by file offset, so reading the same header again costs no second look.
        // The look itself goes through m_reads and is not charged to m_budget.
        auto verdict = m_tagVerdicts.find(offset);
        if (verdict == m_tagVerdicts.end()) {
            // Each look reads a whole tag: a file that keeps pointing at new ones is refused.
            if (m_tagVerdicts.size() >= maxTagsLookedAt) {
                m_exhausted = true;
                return {};
            }
            verdict = m_tagVerdicts.emplace(offset, tagWithinBounds(m_reads, offset)).first;
        }
        // Bytes 5 to 9 of an ID3v2 header are the flags and the four-byte size.
        if (!verdict->second) {
            // A header of a tag without frames: the library reads nothing more of it.
            for (unsigned i = 5; i < 10; ++i)
                bytes[i] = '\0';
        }
    }
    return bytes;
}

void BoundedFileStream::seek(long offset, Position p)
{
    qint64 base = 0;
    if (p == Current)
        base = m_position;
    else if (p == End)
        base = m_size;
    // Held at 0 below but not at m_size above; readBlock() gives nothing from there.
    m_position = qMax<qint64>(0, base + offset);
}
