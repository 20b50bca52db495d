// Decodes arbitrary bytes as an embedded cover picture, as the cover-art store does.
#include "cover_art_store.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv); // image plugins
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CoverArtStore store;
    const auto artwork = store.artworkFor(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (artwork) {
        if (artwork->side() < 1 || artwork->side() > Artwork::maxStoredSide || artwork->thumbnail().isNull())
            __builtin_trap();
        (void)artwork->image();
    }
    return 0;
}
