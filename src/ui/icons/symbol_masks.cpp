#include "ui/icons/symbol_masks.h"

#include <QImageReader>
#include <QPainter>

#include <cmath>

namespace SymbolMasks {

namespace {

// The artwork's square drawn at `pixels` pixels, premultiplied.
QImage readScaled(const QString &svgPath, int pixels)
{
    QImageReader reader(svgPath, "svg");
    reader.setScaledSize(QSize(pixels, pixels));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage coverage(const QImage &image)
{
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_Alpha8);
}

} // namespace

QRectF inkBounds(const QString &svgPath)
{
    constexpr int side = 480;
    const QImage image = readScaled(svgPath, side);
    if (image.isNull())
        return QRectF(0, 0, 1, 1);
    int left = side, right = -1, top = side, bottom = -1;
    for (int y = 0; y < side; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < side; ++x) {
            if (qAlpha(line[x]) < 128)
                continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    if (right < left)
        return QRectF(0, 0, 1, 1);
    return QRectF(qreal(left) / side, qreal(top) / side, qreal(right - left + 1) / side,
                  qreal(bottom - top + 1) / side);
}

QImage renderGlyph(const QString &svgPath, int pixels, const QRectF &ink)
{
    // The whole artwork square, scaled so that its ink spans `pixels` and sits in the middle. The
    // plugin draws at whole pixels only: drawn four times as large and scaled down, the ink is
    // centred to a quarter of a pixel or better.
    constexpr int over = 4;
    const qreal scale = over * pixels / qMax(ink.width(), ink.height());
    const QImage square = readScaled(svgPath, qMax(1, int(std::lround(scale))));
    if (square.isNull())
        return {};
    QImage large(over * pixels, over * pixels, QImage::Format_ARGB32_Premultiplied);
    large.fill(Qt::transparent);
    {
        QPainter painter(&large);
        painter.drawImage(QPoint(int(std::lround(over * pixels / 2.0 - ink.center().x() * scale)),
                                 int(std::lround(over * pixels / 2.0 - ink.center().y() * scale))),
                          square);
    }
    return coverage(large.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QImage render(const QString &svgPath, Kind kind, int pixels)
{
    pixels = qMax(1, pixels);
    if (kind == Kind::Glyph)
        return renderGlyph(svgPath, pixels, inkBounds(svgPath));
    return coverage(readScaled(svgPath, pixels));
}

} // namespace SymbolMasks
