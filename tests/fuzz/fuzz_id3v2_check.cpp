// Runs the ID3v2 look-ahead over arbitrary bytes, as a tag at the start of a file.
#include "id3v2_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<qint64> complete = Id3v2Check::completeSize(bytes.first(qMin<qsizetype>(size, 10)));
    if (complete && *complete < Id3v2Check::headerSize)
        __builtin_trap(); // a tag is never smaller than its header
    Id3v2Check::withinBounds(bytes);
    return 0;
}
