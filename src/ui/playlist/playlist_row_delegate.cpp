/*
 * Draws a whole row with the painter, reading its content from the model's roles, so no row needs
 * widgets of its own. The indicator and thumbnail are placed from the left, the menu button and
 * the length from the right, and title and artist get the width that remains. The row and button
 * rectangles come from static functions, so that mouse handling can test against the same geometry
 * that is painted.
 */
#include "ui/playlist/playlist_row_delegate.h"

#include "ui/icons/symbols.h"
#include "ui/playlist/playlist_model.h"
#include "ui/style.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int sidePadding = 12;
// The header's rowHeight counts this padding twice as a plain number, so a change here needs one
// there as well.
constexpr int verticalPadding = 8;
constexpr int spacing = 12;

// One line of a row never shows more than this: a tag of megabytes is measured no further.
QString lineText(const QString &text)
{
    constexpr qsizetype enough = 512;
    return text.size() > enough ? text.left(enough) : text;
}

} // namespace

// The fonts are made once here, since paint() runs again for each row that needs drawing.
PlaylistRowDelegate::PlaylistRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent), m_title(Style::font(14, QFont::Medium)),
      m_currentTitle(Style::font(14, QFont::DemiBold)), m_small(Style::font(12, QFont::Normal)),
      m_digits(Style::font(12, QFont::Normal, true))
{
}

QSize PlaylistRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The gap belongs to the item, below its row: 58 + 4 gives items 62 high.
    return {option.rect.width(), rowHeight + rowSpacing};
}

QRect PlaylistRowDelegate::rowRect(const QRect &itemRect)
{
    return {itemRect.x(), itemRect.y(), itemRect.width(), rowHeight};
}

QRect PlaylistRowDelegate::menuButtonRect(const QRect &itemRect)
{
    const QRect row = rowRect(itemRect);
    // QRect::right() is the last pixel inside, one less than x plus width, hence the + 1. In an
    // item at 0,0 that is 400 wide, the button starts at 399 + 1 - 12 - 26 = 362 and y is (58 -
    // 26) / 2 = 16.
    return {row.right() + 1 - sidePadding - menuButtonSide, row.y() + (rowHeight - menuButtonSide) / 2,
            menuButtonSide, menuButtonSide};
}

void PlaylistRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const QPalette &pal = option.palette;
    const QRect row = rowRect(option.rect);
    const bool current = index.data(PlaylistModel::IsCurrentRole).toBool();
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QColor accent = Style::accent(pal);
    const QColor primary = Style::primary(pal);
    const QColor secondary = Style::secondary(pal);

    // The painter is shared with the other items, so pen, brush, font and hints are put back at
    // the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (current) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Style::withOpacity(accent, 0.1));
        painter->drawRoundedRect(QRectF(row), 9, 9);
    }
    if (m_focusRing && (option.state & QStyle::State_HasFocus)) {
        painter->setPen(QPen(Style::withOpacity(accent, 0.9), 2));
        painter->setBrush(Qt::NoBrush);
        // A pen 2 wide straddles its path, so the inset of 1 puts the ring's outer edge on the
        // row's edge. Its radius of 8 plus half the pen matches the highlight's 9.
        painter->drawRoundedRect(QRectF(row).adjusted(1, 1, -1, -1), 8, 8);
    }

    int x = row.x() + sidePadding;
    const int centreY = row.y() + rowHeight / 2;

    // Indicator: the position, or the current row's state.
    const QRect indicator(x, row.y(), indicatorWidth, rowHeight);
    if (current) {
        const int side = 14;
        const QString symbol = index.data(PlaylistModel::IsPlayingRole).toBool()
                                   ? QStringLiteral("speaker.wave.2.fill")
                                   : QStringLiteral("pause.fill");
        // QRect::center() falls half a pixel short for even widths and is cut to whole pixels.
        // With x 12 and width 28 it gives 25, and the + 1 restores the true middle, 26.
        painter->drawPixmap(QPointF(indicator.center().x() + 1 - side / 2.0, centreY - side / 2.0),
                            Symbols::pixmap(symbol, side, accent, dpr));
    } else {
        painter->setFont(m_digits);
        painter->setPen(secondary);
        painter->drawText(indicator, Qt::AlignCenter, index.data(PlaylistModel::NumberRole).toString());
    }
    x += indicatorWidth + spacing;

    // Thumbnail: the cover filling a rounded square, or a note on the tint.
    const QRectF thumb(x, row.y() + verticalPadding, thumbnailSide, thumbnailSide);
    QPainterPath clip;
    clip.addRoundedRect(thumb, 6, 6);
    // A second save, so that the rounded clip ends with the thumbnail and does not cut the text
    // drawn after it.
    painter->save();
    painter->setClipPath(clip);
    // The tint goes down first: it lies behind the note and shows through transparent parts of a
    // cover.
    painter->fillPath(clip, Style::withOpacity(primary, 0.08));
    // Asking for this role may start a decode. Until the cover is ready the image is null and the
    // note is drawn; the model's change signal then brings the row back here.
    const QImage cover = index.data(PlaylistModel::ThumbnailRole).value<QImage>();
    if (!cover.isNull()) {
        // Expanding makes the shorter side fit and lets the longer one run over: an 80 by 60 cover
        // becomes 56 by 42, and centring leaves 7 on each side for the clip to cut off.
        const QSizeF scaled = QSizeF(cover.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(QRectF(thumb.center().x() - scaled.width() / 2,
                                  thumb.center().y() - scaled.height() / 2, scaled.width(), scaled.height()),
                           cover);
    } else {
        const int side = 15;
        painter->drawPixmap(QPointF(thumb.center().x() - side / 2.0, thumb.center().y() - side / 2.0),
                            Symbols::pixmap(QStringLiteral("music.note"), side, secondary, dpr));
    }
    painter->restore();
    x += thumbnailSide + spacing;

    // From the right: the menu button, then the length.
    const QRect menu = menuButtonRect(option.rect);
    const int ellipsis = 16;
    painter->drawPixmap(
        QPointF(menu.center().x() + 1 - ellipsis / 2.0, menu.center().y() + 1 - ellipsis / 2.0),
        Symbols::pixmap(QStringLiteral("ellipsis"), ellipsis, Style::withOpacity(primary, 0.8), dpr));
    const QString length = index.data(PlaylistModel::DurationTextRole).toString();
    const QFontMetrics digits(m_digits);
    const int lengthWidth = digits.horizontalAdvance(length);
    // The box is exactly as wide as the text, so lengths end at the same x on every row. With the
    // button at 362 and a text 30 wide it starts at 362 - 12 - 30 = 320.
    const QRect lengthRect(menu.x() - spacing - lengthWidth, row.y(), lengthWidth, rowHeight);
    painter->setFont(m_digits);
    painter->setPen(secondary);
    painter->drawText(lengthRect, Qt::AlignVCenter | Qt::AlignLeft, length);

    // Title over artist, each one line, cut to the space left.
    const int textWidth = qMax(0, lengthRect.x() - spacing - x);
    const QFont &titleFont = current ? m_currentTitle : m_title;
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics smallMetrics(m_small);
    const int blockHeight = titleMetrics.height() + 3 + smallMetrics.height();
    // Title, a gap of 3 and artist are centred as one block: heights of 17 and 15 make 35, so the
    // top lies 17 above the row's centre.
    const int top = centreY - blockHeight / 2;
    painter->setFont(titleFont);
    painter->setPen(current ? accent : primary);
    painter->drawText(QRect(x, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(lineText(index.data(PlaylistModel::TitleRole).toString()),
                                              Qt::ElideRight, textWidth));
    painter->setFont(m_small);
    painter->setPen(secondary);
    painter->drawText(QRect(x, top + titleMetrics.height() + 3, textWidth, smallMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      smallMetrics.elidedText(lineText(index.data(PlaylistModel::ArtistRole).toString()),
                                              Qt::ElideRight, textWidth));
    painter->restore();
}
