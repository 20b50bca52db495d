/*
 * Swaps the application palette between the one found at construction and a fixed dark one.
 * m_replaced records which is in place, so repeating a preference sets nothing, and the saved
 * palette returns only after a replacement.
 */
#include "ui/desktop_palette.h"

#include <QApplication>

DesktopPalette::DesktopPalette() : m_desktop(QApplication::palette())
{
}

void DesktopPalette::preferDark(bool dark)
{
    // Measured on the saved palette, not the current one, which may be the dark replacement. A
    // window grey of 0xf0 has lightness 0.94 and counts as light; 0x24 gives 0.14, dark.
    const bool desktopIsDark = m_desktop.color(QPalette::Window).lightnessF() < 0.5;
    if (dark && !desktopIsDark && !m_replaced) {
        m_replaced = true;
        QApplication::setPalette(darkPalette());
    } else if (!dark && m_replaced) {
        m_replaced = false;
        QApplication::setPalette(m_desktop);
    }
}

QPalette DesktopPalette::darkPalette()
{
    const QColor window(0x24, 0x24, 0x26);
    const QColor text(0xf2, 0xf2, 0xf4);
    const QColor button(0x3a, 0x3a, 0x3c);
    const QColor base(0x1c, 0x1c, 0x1e);
    QPalette p(text, button, button.lighter(150), button.darker(200), button.darker(130), text, Qt::white,
               base, window);
    p.setColor(QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x2e));
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xf2, 0xf2, 0xf4, 0x80));
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
    p.setColor(QPalette::LinkVisited, QColor(0xc0, 0x61, 0xcb));
    const QColor disabledText(0xf2, 0xf2, 0xf4, 0x70);
    // Disabled colours come last: the constructor and the two-argument setColor() write every
    // group and would overwrite them.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x54));
    return p;
}
