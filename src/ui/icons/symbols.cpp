#include "symbols.h"

#include <QCache>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace Symbols {

namespace {

QString pathFor(const QString &name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

QImage render(const QString &name, QSize pixels, const QColor &color)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(pathFor(name));
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // The SVGs are drawn in one colour; keep their shape and give it ours.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

// Where the artwork of `name` draws, as a fraction of its square: found once from a large rendering.
QRectF inkBounds(const QString &name)
{
    static QHash<QString, QRectF> known;
    const auto found = known.constFind(name);
    if (found != known.constEnd())
        return *found;
    constexpr int side = 480;
    const QImage image = render(name, QSize(side, side), Qt::black);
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
    const QRectF bounds = right < left
                              ? QRectF(0, 0, 1, 1)
                              : QRectF(qreal(left) / side, qreal(top) / side, qreal(right - left + 1) / side,
                                       qreal(bottom - top + 1) / side);
    known.insert(name, bounds);
    return bounds;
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
        const int side = qMin(rect.width(), rect.height());
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side,
                           side);
        painter->drawPixmap(square, Symbols::pixmap(m_name, side, color, dpr));
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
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
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    auto *result = new QPixmap(QPixmap::fromImage(render(name, QSize(pixels, pixels), color)));
    result->setDevicePixelRatio(devicePixelRatio);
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
    const QRectF ink = inkBounds(name);
    // The whole artwork square, scaled so that its ink spans `pixels` and sits in the middle.
    const qreal scale = pixels / qMax(ink.width(), ink.height());
    const QRectF square(pixels / 2.0 - ink.center().x() * scale, pixels / 2.0 - ink.center().y() * scale,
                        scale, scale);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QSvgRenderer renderer(pathFor(name));
        QPainter painter(&image);
        renderer.render(&painter, square);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    auto *result = new QPixmap(QPixmap::fromImage(image));
    result->setDevicePixelRatio(devicePixelRatio);
    const QPixmap copy = *result;
    cache.insert(key, result);
    return copy;
}

QIcon icon(const QString &name, const QColor &color)
{
    return QIcon(new SymbolIconEngine(name, color));
}

} // namespace Symbols
