/*
 * Turns a symbol's name, size, colour and pixel ratio into a tinted pixmap. pixmap() and glyph()
 * each look in a cache of their own; on a miss they fetch a coverage mask, prepared or rendered
 * from the SVG, colour it and store the result. Icons keep just a name and a colour and draw
 * through pixmap(), so they share its cache. The caches and the ink table are unlocked statics:
 * call these functions from the GUI thread.
 */
#include "ui/icons/symbols.h"

#include "ui/icons/symbol_masks.h"
#include "ui/prepared/prepared_pictures.h"

#include <QCache>
#include <QHash>
#include <QIconEngine>
#include <QPainter>

namespace Symbols {

namespace {

QString pathFor(const QString &name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// The mask the build prepared for this size, else one made now from the SVG (a scale or a size
// the build did not foresee).
QImage maskOf(const QString &name, SymbolMasks::Kind kind, int pixels)
{
    QImage mask = PreparedPictures::symbolMask(name, kind, pixels);
    if (!mask.isNull())
        return mask;
    if (kind == SymbolMasks::Kind::Whole)
        return SymbolMasks::render(pathFor(name), kind, pixels);
    // Where the artwork draws, found once per symbol from a large rendering.
    static QHash<QString, QRectF> inks;
    auto ink = inks.constFind(name);
    if (ink == inks.constEnd())
        ink = inks.insert(name, SymbolMasks::inkBounds(pathFor(name)));
    return SymbolMasks::renderGlyph(pathFor(name), pixels, *ink);
}

// The symbol's shape in our colour.
QPixmap tinted(const QImage &mask, int pixels, const QColor &color, qreal devicePixelRatio)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // Without a mask the result is a transparent pixmap of the full size, not a null one.
    image.fill(mask.isNull() ? QColor(Qt::transparent) : color);
    if (!mask.isNull()) {
        QPainter painter(&image);
        // DestinationIn scales the colour already there by the mask's alpha: coverage 128 of 255
        // leaves about half of it.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, mask);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Makes the pixmap count in logical units: 32 pixels at ratio 2 draw as 16.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

class SymbolIconEngine final : public QIconEngine
{
public:
    SymbolIconEngine(QString name, QColor color) : m_name(std::move(name)), m_color(color) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        // The largest centred square: a 30 by 20 rect gives side 20, moved 5 to the right.
        const int side = qMin(rect.width(), rect.height());
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side,
                           side);
        painter->drawPixmap(square, Symbols::pixmap(m_name, side, color, dpr));
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and the square leaves part of an oblong size
        // uncovered.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return QPixmap::fromImage(image);
    }
    QIconEngine *clone() const override { return new SymbolIconEngine(m_name, m_color); }

private:
    QString m_name;
    QColor m_color;
};

// What tells one drawn symbol from another in the caches.
QString cacheKey(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    // Opaque black at size 16, ratio 2, ends in "/16/ff000000/2". The mask kind is not in the key,
    // so pixmap() and glyph() must not share a cache.
    return name + QLatin1Char('/') + QString::number(size) + QLatin1Char('/') +
           QString::number(color.rgba(), 16) + QLatin1Char('/') + QString::number(devicePixelRatio);
}

} // namespace

QPixmap pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    static QCache<QString, QPixmap> cache(256);
    const QString key = cacheKey(name, size, color, devicePixelRatio);
    if (QPixmap *cached = cache.object(key))
        return *cached;
    // 16 at ratio 1.25 gives 20 pixels; the minimum of 1 avoids an empty image.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    auto *result =
        new QPixmap(tinted(maskOf(name, SymbolMasks::Kind::Whole, pixels), pixels, color, devicePixelRatio));
    // Copied before insert(), which hands the object to the cache, free to delete it. The copy
    // shares the pixel data.
    const QPixmap copy = *result;
    cache.insert(key, result);
    return copy;
}

QPixmap glyph(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    static QCache<QString, QPixmap> cache(64);
    const QString key = cacheKey(name, size, color, devicePixelRatio);
    if (QPixmap *cached = cache.object(key))
        return *cached;
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    auto *result =
        new QPixmap(tinted(maskOf(name, SymbolMasks::Kind::Glyph, pixels), pixels, color, devicePixelRatio));
    const QPixmap copy = *result;
    cache.insert(key, result);
    return copy;
}

QIcon icon(const QString &name, const QColor &color)
{
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(name, color));
}

} // namespace Symbols
