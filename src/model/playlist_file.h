#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// Playlist files as music players and shops write them: M3U and M3U8 (plain lists of paths or
// addresses, with or without #EXTINF lines) and PLS (an INI-like [playlist] section of FileN=
// keys). Reading one never touches the network or the file system: it only says which local
// paths the list names, in its order; whoever opens them checks them like any other file.
namespace PlaylistFile {

// Whether a file of this name is a playlist the player reads (by its suffix, in any case).
bool isPlaylistName(const QString &fileName);

struct Entries
{
    // Absolute, cleaned paths in the list's order: relative entries are taken from `folder`,
    // file: addresses of this machine are turned into paths.
    QStringList paths;
    // How many entries name nothing local (network addresses, other machines, lines that are not
    // names at all), and the first of them, shortened and printable, for the message that says so.
    qsizetype skipped = 0;
    QString firstSkipped;
};

// Longest line taken as an entry; longer ones are skipped whole (no real path comes near it).
constexpr qsizetype maxLineBytes = 16 * 1024;

// Reads the playlist `data` of the file `fileName` (its suffix tells PLS from M3U; a [playlist]
// header makes any file PLS) that lies in the absolute folder `folder`.
Entries read(QByteArrayView data, const QString &fileName, const QString &folder);

} // namespace PlaylistFile
