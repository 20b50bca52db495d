#include "model/mp4_check.h"

#include "model/bounded_file_stream.h"

#include <QByteArray>
#include <QByteArrayView>

#include <limits>
#include <vector>

namespace {

quint64 bigEndian(const QByteArray &bytes, qsizetype at, int count)
{
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// The atoms the library descends into.
bool isContainer(QByteArrayView name)
{
    for (const char *container :
         {"moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd"}) {
        if (name == QByteArrayView(container))
            return true;
    }
    return false;
}

} // namespace

namespace Mp4Check {

bool withinBounds(int fd, qint64 start, qint64 fileSize)
{
    // Runs of sibling atoms still to walk: where the next starts, where their parent ends, and how
    // deep they are. Offsets are in the file as the library sees it, from `start` on.
    struct Run
    {
        qint64 next;
        qint64 end;
        int depth;
    };
    const qint64 size = fileSize - start;
    std::vector<Run> runs{{0, size, 0}};
    int atoms = 0;
    while (!runs.empty()) {
        Run &run = runs.back();
        if (run.next + 8 > run.end) {
            runs.pop_back();
            continue;
        }
        if (++atoms > maxAtoms)
            return false;
        const qint64 offset = run.next;
        const int depth = run.depth;
        const QByteArray header = BoundedFileStream::readAt(fd, start + offset, 16);
        if (header.size() < 8)
            return true; // the library stops reading atoms here
        qint64 length = qint64(bigEndian(header, 0, 4));
        qint64 headerLength = 8;
        if (length == 0) {
            length = size - offset;
        } else if (length == 1) {
            if (header.size() < 16)
                return true;
            const quint64 wide = bigEndian(header, 8, 8);
            if (wide > quint64(std::numeric_limits<qint64>::max()))
                return true;
            length = qint64(wide);
            headerLength = 16;
        }
        if (length < 8 || length > size - offset)
            return true;            // the library takes this as the end of the file
        run.next = offset + length; // `run` is not used past this point: the pushes below move it
        const QByteArrayView name = QByteArrayView(header).sliced(4, 4);
        if (!isContainer(name))
            continue;
        if (depth + 1 >= maxDepth)
            return false;
        const qint64 children = offset + headerLength;
        if (name == "stsd") {
            runs.push_back({children + 8, offset + length, depth + 1});
        } else if (name == "meta") {
            // A full atom with four bytes of its own before the children, except as some
            // encoders write it: both readings are walked.
            runs.push_back({children, offset + length, depth + 1});
            runs.push_back({children + 4, offset + length, depth + 1});
        } else {
            runs.push_back({children, offset + length, depth + 1});
        }
    }
    return true;
}

} // namespace Mp4Check
