#pragma once

#include <QPalette>

// Keeps the application's palette in step with the desktop's light or dark preference where the
// platform theme does not do it itself (a GNOME session hands Qt 6.4 a light palette whatever its
// appearance setting says). A palette the desktop already made dark is left as it is.
class DesktopPalette
{
public:
    // Remembers the application's current palette as the desktop's own.
    DesktopPalette();

    // Dark: the dark palette below replaces a light desktop palette. Not dark: the desktop's own
    // palette comes back. Every window follows at once.
    void preferDark(bool dark);

    // The player's dark look: the colours of a dark desktop theme, every role and group set.
    static QPalette darkPalette();

private:
    QPalette m_desktop;
    bool m_replaced = false;
};
