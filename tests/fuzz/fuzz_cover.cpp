// Takes arbitrary bytes as an embedded cover picture, as the cover-art store does, and draws it.
#include "model/cover_art_store.h"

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
        if (artwork->side() < 1 || artwork->side() > Artwork::maxStoredSide)
            __builtin_trap();
        // Decoded when drawn: bytes whose header passed may still not decode (no cover then), but
        // what decodes is a square no larger than it is drawn.
        auto fits = [](const QImage &image, int side) {
            return image.isNull() || (image.width() == image.height() && image.width() <= side);
        };
        if (!fits(artwork->thumbnail(), Artwork::thumbnailSide) ||
            !fits(artwork->image(), Artwork::maxStoredSide))
            __builtin_trap();
    }
    return 0;
}
