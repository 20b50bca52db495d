#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

// How a symbol's SVG becomes the coverage mask it is drawn from: the same steps when the build
// prepares the masks the window draws and when the window meets a size it has none for. The SVG is
// read through Qt's image plugin for SVG, so the SVG library is loaded only when a mask is made
// here, not at every start.
namespace SymbolMasks {

enum class Kind {
    Whole, // the artwork's whole square, scaled to the mask
    Glyph, // the artwork's ink, scaled so that its longer side spans the mask, centred
};

// The coverage (Format_Alpha8) of the SVG at `svgPath` in a square of `pixels`; null when the file
// cannot be read.
QImage render(const QString &svgPath, Kind kind, int pixels);
// Where the artwork of the SVG draws, as a fraction of its square.
QRectF inkBounds(const QString &svgPath);
// render() for glyphs whose ink bounds are known already.
QImage renderGlyph(const QString &svgPath, int pixels, const QRectF &ink);

} // namespace SymbolMasks
