/*
 * Derives the colours from palette roles, the fainter ones by thinning the text colour's alpha,
 * and paints the backdrop from them. paintBackdropUnder() shifts the painter and hands over to
 * paintBackdrop(), so that a widget's patch of gradient lines up with its ancestor's. No colour is
 * stored between calls, so a changed palette takes effect at the next one.
 */
#include "ui/style.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace Style {

QColor withOpacity(QColor color, qreal opacity)
{
    // Multiplies rather than sets: a colour at alpha 0.5 taken to 0.55 ends at 0.275.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QPalette enabledLook(const QPalette &palette)
{
    QPalette enabled = palette;
    // Lookups by role alone read the palette's current group, so switching the group is enough; an
    // inactive palette stays inactive.
    if (enabled.currentColorGroup() == QPalette::Disabled)
        enabled.setCurrentColorGroup(QPalette::Active);
    return enabled;
}

QColor primary(const QPalette &palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette &palette)
{
    return withOpacity(primary(palette), 0.55);
}

QColor tertiary(const QPalette &palette)
{
    return withOpacity(primary(palette), 0.30);
}

QColor accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QColor windowBackground(const QPalette &palette)
{
    return palette.color(QPalette::Window);
}

void paintBackdrop(QPainter &painter, const QRect &area, const QRect &whole, const QPalette &palette)
{
    painter.fillRect(area, windowBackground(palette));
    // Runs over `whole` even when only `area` is filled, so that partial repaints join without a
    // seam.
    QLinearGradient gradient(whole.topLeft(), whole.bottomRight());
    const QColor tint = primary(palette);
    gradient.setColorAt(0, withOpacity(tint, 0.04));
    gradient.setColorAt(0.5, Qt::transparent);
    gradient.setColorAt(1, withOpacity(tint, 0.025));
    painter.fillRect(area, gradient);
}

void paintBackdropUnder(QWidget &widget, const QWidget &ancestor, const QRect &area)
{
    QPainter painter(&widget);
    const QPoint offset = widget.mapTo(&ancestor, QPoint(0, 0));
    // For a widget at (20, 300) in the ancestor, its point (0, 0) is painted as (20, 300), which
    // this shift puts back at (0, 0).
    painter.translate(-offset);
    paintBackdrop(painter, area.translated(offset), ancestor.rect(), ancestor.palette());
}

QFont font(int pixelSize, QFont::Weight weight, bool monospacedDigits)
{
    QFont f = monospacedDigits ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                               : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

void prepareFonts()
{
    QFontDatabase::families();
    // Each at a size and weight the empty window draws it in (every size and weight is a font
    // engine of its own): the invitation's texts, and the volume's percent in the digits' face.
    for (const QFont &face : {font(13, QFont::Normal), font(13, QFont::Bold), font(11, QFont::Normal, true)})
        QFontMetrics(face).height();
}

} // namespace Style
