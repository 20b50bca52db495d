/*
 * Builds two fixed palettes that set the same ten colour roles, so the colours set here do not
 * depend on the theme of the machine. Other roles keep whatever a default-constructed QPalette
 * gives them.
 */
#pragma once

#include <QPalette>

// A light and a dark desktop palette, as a desktop theme would hand them to the application.
inline QPalette lightPalette()
{
    QPalette p;
    // Without a colour group, setColor() fills the active, inactive and disabled groups alike, so
    // disabled text gets no paler shade here.
    p.setColor(QPalette::Window, QColor(0xf6, 0xf5, 0xf4));
    p.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xfb));
    p.setColor(QPalette::ButtonText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Tooltips are inverted against the window: dark under white text here, light under dark text
    // in darkPalette().
    p.setColor(QPalette::ToolTipBase, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::ToolTipText, Qt::white);
    return p;
}

inline QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x24, 0x24, 0x26));
    p.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf4));
    p.setColor(QPalette::Base, QColor(0x1c, 0x1c, 0x1e));
    p.setColor(QPalette::Text, QColor(0xf2, 0xf2, 0xf4));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, QColor(0xf2, 0xf2, 0xf4));
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xf2, 0xf2, 0xf4));
    p.setColor(QPalette::ToolTipText, QColor(0x1d, 0x1d, 0x1f));
    return p;
}
