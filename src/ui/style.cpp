#include "style.h"

#include <QFontDatabase>

namespace Style {

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QPalette enabledLook(const QPalette &palette)
{
    QPalette enabled = palette;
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

QFont font(int pixelSize, QFont::Weight weight, bool monospacedDigits)
{
    QFont f = monospacedDigits ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                               : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

} // namespace Style
