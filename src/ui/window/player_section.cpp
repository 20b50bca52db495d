#include "ui/window/player_section.h"

#include "ui/controls/progress_section.h"
#include "ui/controls/transport_controls.h"
#include "ui/prepared/prepared_pictures.h"
#include "ui/window/artwork_view.h"
#include "ui/window/tile_shadow.h"
#include "ui/window/track_information.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

PlayerSection::PlayerSection(PlayerManager &player, TransportActions &transport, SliderDragState &drag,
                             QWidget *parent)
    : QWidget(parent),
      // Drawn once at build time: blurring it here took longer than building the rest of the panel.
      // Drawn as it is built in, one byte of black's opacity a pixel, read where the program lies:
      // a copy in four bytes a pixel cost the start a quarter of a megabyte and a conversion on
      // Qt's threads, and blends to the same pixels under the clip it is drawn through.
      m_shadow(PreparedPictures::tileShadow())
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
    constexpr int margin = TileShadow::margin;
    return QRect(topLeft.x() - margin, topLeft.y() - margin + TileShadow::offsetY, m_shadow.width(),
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
