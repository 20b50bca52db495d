#include "player_section.h"

#include "artwork_view.h"
#include "progress_section.h"
#include "track_information.h"
#include "transport_controls.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int shadowBlur = 18;
constexpr int shadowOffsetY = 8;
constexpr qreal shadowOpacity = 0.2;

// Three box blurs of the alpha channel come close to a Gaussian of the same reach. They run on a
// plain copy of the alpha values: the shadow is made while the window is built, before its first
// frame, and going through the image pixel by pixel cost more than the rest of the panel.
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
        for (int o = 0; o < outer; ++o) {
            int *first = alpha.data() + (horizontal ? size_t(o) * size_t(w) : size_t(o));
            for (int i = 0; i < inner; ++i)
                line[size_t(i)] = first[size_t(i) * step];
            int sum = 0;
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

QImage makeShadow()
{
    const int margin = shadowBlur * 2;
    QImage image(ArtworkView::side + 2 * margin, ArtworkView::side + 2 * margin, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ArtworkView::tilePath(QRectF(margin, margin, ArtworkView::side, ArtworkView::side)),
                         QColor(0, 0, 0, qRound(255 * shadowOpacity)));
    }
    blurAlpha(image, shadowBlur / 3);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

PlayerSection::PlayerSection(PlayerManager &player, TransportActions &transport, SliderDragState &drag,
                             QWidget *parent)
    : QWidget(parent), m_shadow(makeShadow())
{
    setObjectName(QStringLiteral("playerSection"));
    // The panel keeps its whole layout at every height the window allows; the playlist below
    // takes what is left, and scrolls.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_trackInformation = new TrackInformation(player, this);
    m_transport = new TransportControls(player, transport, this);
    m_progress = new ProgressSection(player, drag, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(30, 28, 30, 24);
    column->setSpacing(22);
    column->addWidget(m_trackInformation);
    column->addWidget(m_transport);
    column->addWidget(m_progress);
}

void PlayerSection::refresh()
{
    m_trackInformation->refresh();
    m_transport->refresh();
    m_progress->refresh();
}

QRect PlayerSection::shadowRect() const
{
    const ArtworkView *tile = m_trackInformation->artworkView();
    const QPoint topLeft = tile->mapTo(this, QPoint(0, 0));
    const int margin = shadowBlur * 2;
    return QRect(topLeft.x() - margin, topLeft.y() - margin + shadowOffsetY, m_shadow.width(),
                 m_shadow.height());
}

void PlayerSection::paintEvent(QPaintEvent *event)
{
    const QRect target = shadowRect();
    if (!event->rect().intersects(target))
        return;
    QPainter painter(this);
    // Only around the tile: under it the tile's own (possibly translucent) fill is all there is.
    const QRect tile(m_trackInformation->artworkView()->mapTo(this, QPoint(0, 0)),
                     QSize(ArtworkView::side, ArtworkView::side));
    QPainterPath outside;
    outside.addRect(target);
    painter.setClipPath(
        outside.subtracted(ArtworkView::tilePath(QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5))));
    painter.drawImage(target.topLeft(), m_shadow);
}
