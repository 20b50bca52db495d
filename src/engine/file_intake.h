#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What the player is handed to open from outside the window (command-line arguments, a file
// manager's "Open with", a second launch, the media-player bus) and playlists chosen in the open
// panel all pass this one filter. A readable local file is taken; a folder gives its audio files,
// below it at any depth, in the natural order of their paths (hidden files and folders left out,
// each folder read once however many links lead to it); an M3U or PLS playlist gives the local
// files it lists, in its order. Anything else is left out with one line saying why: missing or
// unreadable files, pipes and devices, the kernel's own files (/proc, /sys), other machines'
// addresses, relative addresses, names that are not UTF-8. Nothing is ever fetched from the network.
//
// Runs on the caller's thread; blocks for the file system (a stat per file named, a directory
// listing per folder).
class FileIntake
{
public:
    FileIntake();
    ~FileIntake();
    FileIntake(const FileIntake &) = delete;
    FileIntake &operator=(const FileIntake &) = delete;

    // Takes what `url` names; `shown` is how the user named it, for the line that may say why not.
    void add(const QUrl &url, const QString &shown);

    // The files to open, in order: files named one by one are sorted by name among their
    // neighbours, as the open panel's are; a folder's and a playlist's files keep their own order.
    QList<QUrl> takeFiles();
    // One line per thing left out, ready for standard error ("orvella: se ignora «…»: …").
    const QStringList &problems() const { return m_problems; }

    // The lines of `problems`, as the window's import alert shows them (without the program's
    // name; a long list is cut short).
    static QString alertText(const QStringList &problems);

    // Why `url` cannot be opened at all, without reading a folder or a playlist: what a launch that
    // hands its files to another says in its own terminal. Nothing when it may be opened.
    static std::optional<QString> refusal(const QUrl &url, const QString &shown);

    // Whether the file name is one of the playlists the intake reads.
    static bool isPlaylist(const QUrl &url);

private:
    struct Walk;
    void flushRun();
    void addFolder(const QString &path, const QString &shown);
    void addPlaylist(const QString &path, const QString &shown);

    QList<QUrl> m_files;
    QList<QUrl> m_run;
    QStringList m_problems;
};
