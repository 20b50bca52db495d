#pragma once

#include <QImage>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>

class Artwork;

// The 190-point cover tile: the cover filling a rounded square, or a placeholder with a note and
// the player's name on a faint gradient. When the current track changes, the old content fades
// into the new over a quarter of a second; nothing is repainted otherwise.
class ArtworkView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int side = 190;
    static constexpr qreal radius = 18;
    static constexpr int fadeMs = 250;

    explicit ArtworkView(QWidget *parent = nullptr);

    // Shows `artwork` (none: the placeholder) for the track `trackId`, whose file is `trackFile`.
    // The picture is decoded here, once per change (a few milliseconds for one cover, unless it is
    // cached already), so that it shows with the track's texts. Changing the track fades, unless
    // the picture stays the same; the same track again changes nothing.
    void show(const QUuid &trackId, std::shared_ptr<const Artwork> artwork, const QUrl &trackFile = {});

    bool showsPicture() const { return !m_current.isNull(); }
    bool isFading() const { return m_fade.state() == QAbstractAnimation::Running; }

    // The tile's rounded outline, for the shadow drawn around it.
    static QPainterPath tilePath(const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void paintContent(QPainter &painter, const QImage &picture, qreal opacity);

    QUuid m_trackId;
    bool m_hasTrack = false;
    std::shared_ptr<const Artwork> m_artwork;
    QImage m_current;  // decoded while shown
    QImage m_previous; // what fades out
    bool m_previousShown = false;
    QVariantAnimation m_fade;
    QTimer m_release; // hands back what a decode freed, once the fade is over
};
