// Reads arbitrary bytes as a playlist: the first byte picks M3U, M3U8 or PLS, the rest is the
// list's text. Whatever it holds, every path read must be absolute and clean, and the skipped entry
// shown to the user short and printable.
#include "model/playlist_file.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const QString names[] = {QStringLiteral("list.m3u"), QStringLiteral("list.m3u8"),
                                    QStringLiteral("list.pls")};
    const QString &name = names[data[0] % 3];
    const QByteArrayView text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const PlaylistFile::Entries entries = PlaylistFile::read(text, name, QStringLiteral("/music/lists"));
    for (const QString &path : entries.paths) {
        if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path)
            __builtin_trap();
    }
    if (entries.skipped < 0 || entries.firstSkipped.size() > 200)
        __builtin_trap();
    for (QChar c : entries.firstSkipped) {
        if (!c.isPrint())
            __builtin_trap();
    }
    return 0;
}
