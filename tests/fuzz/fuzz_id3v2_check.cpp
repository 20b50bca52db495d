// Runs the ID3v2 look-ahead, and the making of what can be kept of a tag, over arbitrary bytes, as a
// tag at the start of a file.
#include "model/id3v2_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<qint64> complete = Id3v2Check::completeSize(bytes.first(qMin<qsizetype>(size, 10)));
    if (complete && *complete < Id3v2Check::headerSize)
        __builtin_trap(); // a tag is never smaller than its header
    Id3v2Check::withinBounds(bytes);
    // What is kept of a tag out of bounds is itself within them.
    const std::optional<QByteArray> kept = Id3v2Check::keptPart([&](qint64 offset, qint64 length) {
        if (offset < 0 || offset >= bytes.size() || length <= 0)
            return QByteArray();
        return bytes.sliced(offset, qMin<qint64>(length, bytes.size() - offset)).toByteArray();
    });
    if (kept && !Id3v2Check::withinBounds(*kept))
        __builtin_trap();
    return 0;
}
