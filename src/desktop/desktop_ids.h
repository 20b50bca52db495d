#pragma once

#include <QString>

// How the desktop knows the player: its application id (the desktop entry's and the icon's name),
// and the names it answers to on the session bus.
namespace DesktopIds {

inline QString applicationId()
{
    return QStringLiteral("org.orvella.Orvella");
}
// The object of the running instance that later launches hand their files to.
inline QString applicationPath()
{
    return QStringLiteral("/org/orvella/Orvella");
}
inline QString mprisBusName()
{
    return QStringLiteral("org.mpris.MediaPlayer2.orvella");
}
inline QString mprisPath()
{
    return QStringLiteral("/org/mpris/MediaPlayer2");
}

} // namespace DesktopIds
