#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

class QPainter;
class QRect;

// The window's colours and fonts, all taken from the desktop palette so that light and dark
// follow it. Sizes are logical pixels; Qt scales them on high-density screens.
namespace Style {

// Primary, secondary and tertiary text: the window text colour at full, 55 % and 30 % alpha.
QColor primary(const QPalette &palette);
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
QColor accent(const QPalette &palette);
QColor windowBackground(const QPalette &palette);
// `palette` as an enabled widget sees it. A control that draws its disabled state as its enabled
// look at a lower opacity reads its colours from here, not from the desktop's greyed disabled ones.
QPalette enabledLook(const QPalette &palette);
// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);

// Paints `area` of the window's backdrop, the background colour under a faint diagonal gradient
// that spans `whole`; both in the painter's coordinates.
void paintBackdrop(QPainter &painter, const QRect &area, const QRect &whole, const QPalette &palette);
// Paints, in `widget`'s own coordinates, its `area` of the backdrop that `ancestor` paints over the
// whole of itself: an opaque widget shows what would otherwise show through it.
void paintBackdropUnder(QWidget &widget, const QWidget &ancestor, const QRect &area);

// The system font at `pixelSize`, with digits of equal width when `monospacedDigits` is set.
QFont font(int pixelSize, QFont::Weight weight, bool monospacedDigits = false);
// Lists the desktop's fonts and opens the faces the window's texts are drawn in (regular, bold,
// the digits' face) at sizes the empty window draws, as building and drawing the window would:
// for the start to do meanwhile while it waits on something else.
void prepareFonts();

} // namespace Style
