#pragma once

#include <QImage>

// The soft shadow under the now-playing cover tile: black at a fifth of full, blurred over
// `blur` pixels, `offsetY` pixels below the tile. The build draws it once (draw()) and builds it
// into the program (PreparedPictures::tileShadow()), so a start only copies it.
namespace TileShadow {

constexpr int blur = 18;
constexpr int offsetY = 8;
constexpr qreal opacity = 0.2;
// Room around the tile that the blur spreads into, on every side.
constexpr int margin = blur * 2;

// The shadow of a tile of `side` pixels with corners of `radius`, in a square `margin` larger on
// every side; Format_Alpha8, its colour black.
QImage draw(int side, qreal radius);

} // namespace TileShadow
