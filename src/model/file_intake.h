#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

// What the player is handed to open from outside the window (command-line arguments, a file
// manager's "Open with", a second launch, the media-player bus) and playlists chosen in the open
// panel all pass this one filter. A readable local file is taken; a folder gives its audio files,
// below it at any depth, in the natural order of their paths (hidden files and folders left out,
// each folder read once however many links lead to it); an M3U or PLS playlist gives the local
// files it lists, in its order. Anything else is left out with one line saying why: missing or
// unreadable files, pipes and devices, the kernel's own files (/proc, /sys), other machines'
// addresses, relative addresses and plain paths where an address is due, names that are not UTF-8
// or hold control characters (a NUL among them, also written %00). The same rules hold for what a
// folder or a playlist holds: a link in a folder is judged by what it leads to, and a subfolder
// that cannot be read is named. Every path kept is absolute, in one spelling ("a/../b" is "b",
// nothing lies above the root). Nothing is ever fetched from the network.
//
// Runs on the caller's thread; blocks for the file system (a stat per file named, a directory
// listing per folder, a playlist read a piece at a time).
class FileIntake
{
public:
    // Called with each file to open, in order, as it is found (loose files once their run ends):
    // its absolute path in its one spelling, what QUrl::fromLocalFile makes its address of.
    using FileHandler = std::function<void(const QString &path)>;

    // Without `onFile`, the files are kept for takeFiles(). Once `cancelled` is set, folders and
    // playlists are left half-read and what follows is not looked at.
    explicit FileIntake(FileHandler onFile = {}, const std::atomic<bool> *cancelled = nullptr);
    ~FileIntake();
    FileIntake(const FileIntake &) = delete;
    FileIntake &operator=(const FileIntake &) = delete;

    // Takes what `url` names; `shown` is how the user named it, for the line that may say why not.
    void add(const QUrl &url, const QString &shown);

    // The files to open, in order: files named one by one are sorted by name among their
    // neighbours, as the open panel's are; a folder's and a playlist's files keep their own order.
    // With a handler, hands it the last run of loose files and answers nothing.
    QList<QUrl> takeFiles();
    // One line per thing left out, ready for standard error ("orvella: se ignora «…»: …"), each
    // name in it shortened; past `maxProblemLines` lines, one more says how many more there were.
    const QStringList &problems() const { return m_problems; }
    static constexpr qsizetype maxProblemLines = 100;
    // Lines the import alert shows; more are counted.
    static constexpr qsizetype maxAlertLines = 12;

    // The lines of `problems`, as the window's import alert shows them (without the program's
    // name; a long list is cut short, saying how many more; `more` lines that were never kept count
    // among them).
    static QString alertText(const QStringList &problems, qsizetype more = 0);
    // A name as messages show it: printable, and a long one shortened in its middle.
    static QString shownName(const QString &name);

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
    void emitFile(const QString &path);
    void problem(const QString &line);
    bool isCancelled() const { return m_cancelled && m_cancelled->load(std::memory_order_relaxed); }

    FileHandler m_onFile;
    const std::atomic<bool> *m_cancelled;
    QList<QUrl> m_files;
    QList<QUrl> m_run;
    QStringList m_problems;
    qsizetype m_unlisted = 0;
};
