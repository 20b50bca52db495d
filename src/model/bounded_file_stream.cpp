#include "model/bounded_file_stream.h"

#include "model/id3v2_check.h"

#include <cerrno>
#include <unistd.h>

BoundedFileStream::BoundedFileStream(int fd, QByteArray name, QByteArray front, qint64 start, qint64 fileSize,
                                     qint64 byteBudget)
    : m_fd(fd), m_name(std::move(name)), m_front(std::move(front)), m_start(qMin(start, fileSize)),
      m_size(m_front.size() + fileSize - m_start), m_budget(byteBudget)
{
}

QByteArray BoundedFileStream::readAt(int fd, qint64 offset, qint64 length)
{
    QByteArray bytes(qsizetype(qMax<qint64>(0, length)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(length - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    bytes.truncate(qsizetype(done));
    return bytes;
}

bool BoundedFileStream::tagWithinBounds(int fd, qint64 offset, qint64 fileSize)
{
    const QByteArray header = readAt(fd, offset, Id3v2Check::headerSize);
    const std::optional<qint64> size = Id3v2Check::completeSize(header);
    if (!size)
        return true;
    if (*size > Id3v2Check::maxTagBytes + 2 * Id3v2Check::headerSize)
        return false; // refused before a byte of it is read
    return Id3v2Check::withinBounds(readAt(fd, offset, qMin(*size, fileSize - offset)));
}

std::optional<qint64> BoundedFileStream::startPastRefusedTags(int fd, qint64 fileSize)
{
    qint64 start = 0;
    for (size_t tags = 0; tags < maxTagsLookedAt; ++tags) {
        const std::optional<qint64> size =
            Id3v2Check::completeSize(readAt(fd, start, Id3v2Check::headerSize));
        if (!size || tagWithinBounds(fd, start, fileSize))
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
            bytes += readAt(m_fd, m_start, wanted - bytes.size());
        m_position += bytes.size();
        return TagLib::ByteVector(bytes.constData(), unsigned(bytes.size()));
    }
    const qint64 offset = m_start + m_position - front;
    QByteArray bytes = readAt(m_fd, offset, wanted);
    m_position += bytes.size();

    if (bytes.size() == Id3v2Check::headerSize && bytes.startsWith("ID3")) {
        auto verdict = m_tagVerdicts.find(offset);
        if (verdict == m_tagVerdicts.end()) {
            // Each look reads a whole tag: a file that keeps pointing at new ones is refused.
            if (m_tagVerdicts.size() >= maxTagsLookedAt) {
                m_exhausted = true;
                return {};
            }
            verdict =
                m_tagVerdicts.emplace(offset, tagWithinBounds(m_fd, offset, m_start + m_size - front)).first;
        }
        if (!verdict->second) {
            // A header of a tag without frames: the library reads nothing more of it.
            bytes.replace(5, 5, QByteArray(5, '\0'));
        }
    }
    return TagLib::ByteVector(bytes.constData(), unsigned(bytes.size()));
}

void BoundedFileStream::seek(long offset, Position p)
{
    qint64 base = 0;
    if (p == Current)
        base = m_position;
    else if (p == End)
        base = m_size;
    m_position = qMax<qint64>(0, base + offset);
}
