/*
 * Keeps two pictures, the current and the outgoing one, and blends them while a fade runs. show()
 * moves the current picture to m_previous, gets the new one and may start m_fade, whose value
 * changes ask for repaints; when the fade finishes, m_previous is dropped. A null picture stands
 * for the placeholder, so m_previousShown is what tells a placeholder fading out from nothing to
 * fade out.
 */
#include "ui/window/artwork_view.h"

#include "model/artwork.h"
#include "model/freed_memory.h"
#include "ui/icons/symbols.h"
#include "ui/style.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

ArtworkView::ArtworkView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("artworkView"));
    setFixedSize(side, side);
    m_release.setSingleShot(true);
    // Twice the fade, 500 ms, so that handing memory back does not fall into the animation.
    m_release.setInterval(fadeMs * 2);
    connect(&m_release, &QTimer::timeout, this, &releaseFreedMemory);
    m_fade.setDuration(fadeMs);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&m_fade, &QVariantAnimation::finished, this, [this] {
        m_previous = QImage();
        m_previousShown = false;
        update();
    });
}

QPainterPath ArtworkView::tilePath(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void ArtworkView::show(const QUuid &trackId, std::shared_ptr<const Artwork> artwork, const QUrl &trackFile)
{
    const bool hasTrack = !trackId.isNull();
    if (hasTrack == m_hasTrack && trackId == m_trackId && artwork == m_artwork)
        return;
    // New artwork for the same track is taken over as well, but starts no fade.
    const bool trackChanged = hasTrack != m_hasTrack || trackId != m_trackId;
    m_previous = m_current;
    m_previousShown = true;
    m_trackId = trackId;
    m_hasTrack = hasTrack;
    m_artwork = std::move(artwork);
    m_current = m_artwork ? m_artwork->image(trackFile) : QImage();
    if (m_artwork)
        m_release.start();
    // A fade between two equal pictures (two tracks without a cover, two of one album) would look
    // like none and repaint the tile for a quarter of a second at every change of track.
    const bool samePicture = m_previous.cacheKey() == m_current.cacheKey();
    // Copies of one QImage share a cache key and null images have the key 0, so two placeholders
    // count as the same picture. A hidden tile starts no fade either.
    if (trackChanged && !samePicture && isVisible()) {
        // Stopping midway does not emit finished(), so the m_previous set above survives, and
        // start() runs from 0 again.
        m_fade.stop();
        m_fade.start();
    } else {
        m_previous = QImage();
        m_previousShown = false;
    }
    update();
}

void ArtworkView::paintContent(QPainter &painter, const QImage &picture, qreal opacity)
{
    if (opacity <= 0)
        return;
    painter.setOpacity(opacity);
    if (!picture.isNull()) {
        // Fill the tile, keeping the proportions; the rounded clip cuts what overflows.
        const QSizeF scaled =
            QSizeF(picture.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatioByExpanding);
        // A 400 by 200 picture scales to 380 by 190 and starts at x = -95, so 95 is cut from each
        // side.
        const QRectF target((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture);
        return;
    }
    // The placeholder: the note at 55, 12 apart from "Orvella" at 13 semibold, centred as a group.
    const QColor tone = Style::secondary(palette());
    const int note = 55;
    const QFont font = Style::font(13, QFont::DemiBold);
    const QFontMetrics metrics(font);
    const qreal height = note + 12 + metrics.height();
    // With a text height of 16 the group is 83 high and starts at 53.5.
    const qreal top = (side - height) / 2;
    painter.drawPixmap(QPointF((side - note) / 2.0, top),
                       Symbols::pixmap(QStringLiteral("music.note"), note, tone, devicePixelRatioF()));
    painter.setFont(font);
    painter.setPen(tone);
    painter.drawText(QRectF(0, top + note + 12, side, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     tr("Orvella"));
}

void ArtworkView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0, 0, side, side);
    const QPainterPath path = tilePath(tile);
    const QColor primary = Style::primary(palette());

    painter.save();
    painter.setClipPath(path);
    QLinearGradient base(tile.topLeft(), tile.bottomRight());
    base.setColorAt(0, Style::withOpacity(primary, 0.15));
    base.setColorAt(1, Style::withOpacity(primary, 0.045));
    painter.fillPath(path, base);
    const qreal t = isFading() ? m_fade.currentValue().toReal() : 1.0;
    // At t = 0.25 the old content is drawn at 0.75 and the new one over it at 0.25. Without the
    // flag, a null m_previous would paint the placeholder.
    if (m_previousShown)
        paintContent(painter, m_previous, 1.0 - t);
    paintContent(painter, m_current, t);
    // Drops the clip and also the opacity that paintContent() left on the painter, which would
    // otherwise thin the outline.
    painter.restore();

    // The outline is drawn over the clip, not cut by it.
    painter.setPen(QPen(Style::withOpacity(primary, 0.1), 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so that the whole line lies inside the tile instead of losing
    // its outer half at the widget's edge.
    painter.drawPath(tilePath(tile.adjusted(0.5, 0.5, -0.5, -0.5)));
}

void ArtworkView::changeEvent(QEvent *event)
{
    // The colours are read from the palette at each paint, so a repaint is enough.
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
