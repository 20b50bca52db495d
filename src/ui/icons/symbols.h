#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The window's monochrome symbols ("play.fill", "music.note", ...), drawn from our own SVGs in the
// given colour, sharp at any device pixel ratio.
namespace Symbols {

// A square pixmap of `size` logical pixels for a screen of `devicePixelRatio`. Cached.
QPixmap pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio);
// The symbol drawn like a glyph of a `size`-pixel font: its drawing, without the margins of its
// artwork, is `size` pixels at its longer side and centred in the `size` square. Cached.
QPixmap glyph(const QString &name, int size, const QColor &color, qreal devicePixelRatio);
// An icon for buttons and menus, in `color`, at whatever size they ask for.
QIcon icon(const QString &name, const QColor &color);

} // namespace Symbols
