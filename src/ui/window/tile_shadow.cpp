/*
 * Draws a rounded tile in translucent black, then softens its edge by blurring the opacity alone.
 * The drawing goes into a 32-bit image with room around the tile, the blur rewrites that image in
 * place, and the result is reduced to one opacity byte a pixel.
 */
#include "ui/window/tile_shadow.h"

#include <QPainter>
#include <QPainterPath>

#include <vector>

namespace TileShadow {

namespace {

// Three box blurs of the alpha channel come close to a Gaussian of the same reach.
void blurAlpha(QImage &image, int radius)
{
    const int w = image.width(), h = image.height();
    std::vector<int> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * size_t(w) + size_t(x)] = qAlpha(row[x]);
    }
    std::vector<int> line(size_t(qMax(w, h)));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        const size_t step = horizontal ? 1 : size_t(w);
        // Each row or column is copied to `line` first, since the averages overwrite pixels that
        // later windows still need.
        for (int o = 0; o < outer; ++o) {
            int *first = alpha.data() + (horizontal ? size_t(o) * size_t(w) : size_t(o));
            for (int i = 0; i < inner; ++i)
                line[size_t(i)] = first[size_t(i) * step];
            int sum = 0;
            // Past the ends the edge pixel repeats, so the divisor stays 2 * radius + 1
            // everywhere.
            for (int i = -radius; i <= radius; ++i)
                sum += line[size_t(qBound(0, i, inner - 1))];
            for (int i = 0; i < inner; ++i) {
                first[size_t(i) * step] = sum / (2 * radius + 1);
                sum += line[size_t(qMin(inner - 1, i + radius + 1))] - line[size_t(qMax(0, i - radius))];
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgba(0, 0, 0, alpha[size_t(y) * size_t(w) + size_t(x)]);
    }
}

} // namespace

QImage draw(int side, qreal radius)
{
    QImage image(side + 2 * margin, side + 2 * margin, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the blur touches the pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(margin, margin, side, side), radius, radius);
        painter.fillPath(tile, QColor(0, 0, 0, qRound(255 * opacity)));
    }
    // Radius 6 averages 13 pixels; three rounds spread 18 pixels, well inside the margin of 36.
    blurAlpha(image, blur / 3);
    return image.convertToFormat(QImage::Format_Alpha8);
}

} // namespace TileShadow
