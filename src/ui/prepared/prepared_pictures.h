#pragma once

#include "ui/icons/symbol_masks.h"

#include <QImage>
#include <QStringView>

// Pictures the build draws once and builds into the program (prepare_pictures.cpp makes them), so
// that a start copies them rather than blur or read SVGs: the cover tile's shadow, and the masks of
// the symbols at the sizes the window draws them, at 1x and 2x.
namespace PreparedPictures {

// The mask of symbol `name` at `pixels` pixels, as SymbolMasks::render() makes it; null when the
// build made none of that size. The image reads memory of the program: it is never written to.
QImage symbolMask(QStringView name, SymbolMasks::Kind kind, int pixels);
// The tile's shadow as TileShadow::draw() makes it for the now-playing tile.
QImage tileShadow();

} // namespace PreparedPictures
