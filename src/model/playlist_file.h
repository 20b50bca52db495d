#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Playlist files as music players and shops write them: M3U and M3U8 (plain lists of paths or
// addresses, with or without #EXTINF lines) and PLS (an INI-like [playlist] section of FileN=
// keys). Reading one never touches the network or any file but the list: it only says which local
// paths the list names, in its order; whoever opens them checks them like any other file.
namespace PlaylistFile {

// Whether a file of this name is a playlist the player reads (by its suffix, in any case).
bool isPlaylistName(const QString &fileName);

// Entries that name nothing local (network addresses, other machines, lines that are not names at
// all): how many, and the first of them, shortened and printable, for the message that says so.
struct Skipped
{
    qsizetype count = 0;
    QString first;
};

struct Entries
{
    // Absolute, cleaned paths in the list's order: relative entries are taken from `folder`,
    // file: addresses of this machine are turned into paths.
    QStringList paths;
    qsizetype skipped = 0;
    QString firstSkipped;
};

// Longest line taken as an entry; longer ones are skipped whole (no real path comes near it).
constexpr qsizetype maxLineBytes = 16 * 1024;

// Reads the playlist `data` of the file `fileName` (its suffix tells PLS from M3U; a [playlist]
// header makes any file PLS) that lies in the absolute folder `folder`.
Entries read(QByteArrayView data, const QString &fileName, const QString &folder);

// Called with each path the list names, in the list's order.
using PathHandler = std::function<void(const QString &path)>;

// The same from the file open at `fd` (read from where it stands, to its end), a piece at a time:
// an M3U list's paths are handed on as its lines are read, in memory that does not grow with the
// list; a PLS list's are handed on once its numbers are known, and it keeps only where each entry
// stands in the file meanwhile. Stops early, answering false, once `cancelled` is set or the file
// cannot be read on.
bool read(int fd, const QString &fileName, const QString &folder, const PathHandler &onPath, Skipped &skipped,
          const std::atomic<bool> *cancelled = nullptr);

// An absolute path in one spelling: "." and ".." segments and doubled slashes resolved, and
// nothing above the root ("/../a" is "/a").
QString cleanAbsolutePath(const QString &absolutePath);

} // namespace PlaylistFile
