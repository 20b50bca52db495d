/*
 * Turns URLs into an ordered list of local files to open, with messages for what was refused or
 * left out. Each URL goes through check() and then checkPath(), which return a kind and, on
 * refusal, a reason; add() then branches on the kind. Single files gather in m_run, while folders
 * and playlists append straight to m_files, so both of those call flushRun() first to keep the
 * order in which things were added. takeFiles() flushes the last run and hands the list over, and
 * messages stay in m_problems. A folder is walked by a Walk that lives for that one addFolder()
 * call.
 */
#include "file_intake.h"

#include "audio_types.h"
#include "natural_order.h"
#include "playlist_file.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr qint64 maxPlaylistBytes = 64 * 1024 * 1024;
constexpr qsizetype maxAlertLines = 12;
constexpr qsizetype shownEntryChars = 120;

// A free function has no class to give it a translation context, so the context is named here. The
// direct translate() call in addPlaylist() has to use the same one.
QString tr(const char *text)
{
    return QCoreApplication::translate("FileIntake", text);
}

// Names go to a terminal and into a dialog: no control characters from a hostile name or list.
QString printable(const QString &text)
{
    QString shown = text;
    // Each control character is replaced one for one, so a name holding a newline or an escape
    // still gives a single plain line of the same length.
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

QString ignored(const QString &shown, const QString &reason)
{
    // Both values go into one arg() call, which fills the places in a single pass. With chained
    // calls, a file name containing "%2" would itself be filled in.
    return tr("orvella: se ignora «%1»: %2.").arg(printable(shown), reason);
}

// The kernel's own file systems: their files look regular but are reports, endless or changing
// (/proc/kmsg blocks, /sys attributes are one line), never music.
bool isKernelFileSystem(const QByteArray &path)
{
    struct statfs fs = {};
    // A path that statfs cannot query counts as ordinary, so callers still need their own stat and
    // access checks.
    if (::statfs(path.constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0UL:     // proc
    case 0x62656572UL: // sysfs
    case 0x64626720UL: // debugfs
    case 0x74726163UL: // tracefs
    case 0x73636673UL: // securityfs
    case 0x27e0ebUL:   // cgroup
    case 0x63677270UL: // cgroup2
    case 0x62656570UL: // configfs
    case 0xcafe4a11UL: // bpf
    case 0x6165676cUL: // pstore
    case 0xde5e81e4UL: // efivarfs
        return true;
    default:
        return false;
    }
}

enum class Kind { File, Folder, Playlist };

// Read the reason before the kind: most refusals leave the kind at File, and a URL refused in
// check() before checkPath() leaves the path empty too.
struct Checked
{
    Kind kind = Kind::File;
    QString path;
    QString reason; // empty when it may be opened
};

// The order of tests matters: stat follows links, so a link is judged by its target, and the type
// is settled before access is asked, so a pipe is reported as a pipe whatever its permissions.
Checked checkPath(const QString &path)
{
    Checked checked;
    checked.path = path;
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(native.constData(), &st) != 0) {
        // EACCES from stat concerns a folder on the way to the file, not the file's own read
        // permission, which is asked further down. Every other failure is reported as not
        // existing.
        checked.reason = errno == EACCES ? tr("no se puede leer: permiso denegado") : tr("no existe");
        return checked;
    }
    if (S_ISDIR(st.st_mode)) {
        checked.kind = Kind::Folder;
        // Listing needs read permission, and reaching the entries needs search permission, hence
        // both R_OK and X_OK.
        if (isKernelFileSystem(native))
            checked.reason = tr("es una carpeta del sistema, no de música");
        else if (::access(native.constData(), R_OK | X_OK) != 0)
            checked.reason = tr("no se puede leer la carpeta: permiso denegado");
        return checked;
    }
    if (!S_ISREG(st.st_mode)) {
        checked.reason = tr("no es un archivo normal, sino una tubería, un dispositivo o un socket");
        return checked;
    }
    if (isKernelFileSystem(native)) {
        checked.reason = tr("es un archivo del sistema, no de música");
        return checked;
    }
    if (::access(native.constData(), R_OK) != 0) {
        checked.reason = tr("no se puede leer: permiso denegado");
        return checked;
    }
    // The name alone makes a playlist; the contents are not looked at until addPlaylist() reads
    // them.
    if (PlaylistFile::isPlaylistName(path))
        checked.kind = Kind::Playlist;
    return checked;
}

Checked check(const QUrl &url)
{
    Checked checked;
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
        checked.reason = tr("no es un archivo de este equipo");
        return checked;
    }
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
        checked.reason = tr("está en otro equipo («%1»)").arg(printable(host));
        return checked;
    }
    // The name as the file system has it: Qt names files in UTF-8, so one that is not cannot be
    // opened through it at all.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // The test runs on the raw bytes, before any decoding could replace bad ones: "%C3%B1" becomes
    // two bytes that form one valid character, while "%FF" becomes a byte that UTF-8 never
    // contains and is refused.
    if (!QByteArrayView(bytes).isValidUtf8()) {
        checked.reason = tr("su nombre no es texto UTF-8 válido y así no se puede abrir; cámbiele el nombre");
        return checked;
    }
    const QString path = QString::fromUtf8(bytes);
    // A URL such as file:song.mp3 has the scheme but the path "song.mp3", with no folder to
    // resolve it against.
    if (!path.startsWith(QLatin1Char('/'))) {
        checked.reason = tr("es una dirección relativa; hace falta la ruta completa del archivo");
        return checked;
    }
    // cleanPath works on the text alone, so "/a/../b" becomes "/b" without looking at whether "/a"
    // is a link.
    return checkPath(QDir::cleanPath(path));
}

} // namespace

// Lists a folder and those below it, each once, in natural order of the paths.
struct FileIntake::Walk
{
    // Inode numbers are unique only within one device, so both are needed to recognise a folder
    // reached by different paths.
    struct Identity
    {
        dev_t device;
        ino_t inode;
        bool operator==(const Identity &) const = default;
    };
    struct IdentityHash
    {
        size_t operator()(const Identity &id) const noexcept
        {
            return qHashMulti(0, quint64(id.device), quint64(id.inode));
        }
    };

    QSet<QString> suffixes;
    QCollator order = NaturalOrder::collator();
    std::unordered_set<Identity, IdentityHash> visited;
    QList<QUrl> &out;
    // Audio files left out because their names are not UTF-8.
    qsizetype badNames = 0;

    explicit Walk(QList<QUrl> &files) : out(files)
    {
        const QStringList list = AudioTypes::audioFileSuffixes();
        suffixes = QSet<QString>(list.cbegin(), list.cend());
    }

    bool isAudioName(const QString &name) const
    {
        // "a.tar.mp3", "b.mka": every suffix counts, as the open panel's patterns do.
        for (qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0;
             dot = name.indexOf(QLatin1Char('.'), dot + 1)) {
            // What is compared is the whole tail after each dot: "a.tar.mp3" tries "tar.mp3" and
            // then "mp3", while "a.mp3.bak" tries "mp3.bak" and "bak" but never "mp3" alone. A
            // name without a dot never matches.
            if (suffixes.contains(name.mid(dot + 1).toLower()))
                return true;
        }
        return false;
    }

    // True the first time a folder is seen and false afterwards. This is what ends the recursion
    // when a link leads back to a folder already walked.
    bool enter(const struct stat &st) { return visited.insert({st.st_dev, st.st_ino}).second; }

    // Appends the audio files of one folder and calls itself for those below. The caller must have
    // passed the folder to enter() already, since list() does not record its own argument.
    void list(const QByteArray &folder)
    {
        struct Entry
        {
            QCollatorSortKey key;
            QString name;
            bool isFolder;
        };
        std::vector<Entry> entries;
        // Read whole and closed before going down, so depth costs no open descriptors.
        {
            DIR *dir = ::opendir(folder.constData());
            if (!dir)
                return;
            while (const dirent *entry = ::readdir(dir)) {
                const QByteArrayView name(entry->d_name);
                // Besides hidden names this drops "." and "..", the second of which would lead the
                // walk up out of the chosen folder.
                if (name.startsWith('.'))
                    continue;
                if (!name.isValidUtf8()) {
                    // Cannot be opened through Qt's names at all; counted so the user hears of it.
                    if (isAudioName(QString::fromLatin1(name)))
                        ++badNames;
                    continue;
                }
                bool isFolder = entry->d_type == DT_DIR;
                bool isFile = entry->d_type == DT_REG;
                // Some file systems give no type, and a link's own type says nothing of its
                // target. With flags 0 fstatat follows the link, and a broken one fails and is
                // passed over.
                if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                    struct stat st = {};
                    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0)
                        continue;
                    isFolder = S_ISDIR(st.st_mode);
                    isFile = S_ISREG(st.st_mode);
                }
                if (!isFolder && !isFile)
                    continue;
                QString decoded = QString::fromUtf8(name);
                if (isFile && !isAudioName(decoded))
                    continue;
                // Braced initialisers are evaluated left to right, so the sort key is made before
                // the name is moved away. Swapping the first two fields would build the key from
                // an emptied string.
                entries.push_back({order.sortKey(decoded), std::move(decoded), isFolder});
            }
            ::closedir(dir);
        }
        // Files and folders are sorted together, so a folder's contents land where its name falls
        // among its neighbours. Keys are computed once per entry, which keeps each comparison
        // cheap.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.key.compare(b.key) < 0; });
        // The root folder already ends in a slash, and a second one would give paths such as
        // "//music".
        const QByteArray separator = folder.endsWith('/') ? QByteArray() : QByteArrayLiteral("/");
        const QString prefix = QFile::decodeName(folder + separator);
        for (const Entry &entry : entries) {
            if (!entry.isFolder) {
                out.append(QUrl::fromLocalFile(prefix + entry.name));
                continue;
            }
            const QByteArray below = folder + separator + entry.name.toUtf8();
            struct stat st = {};
            // stat follows links, so a link to a folder is recorded under its target's identity.
            // enter() must come after a successful stat, because before it st holds only zeros.
            if (::stat(below.constData(), &st) != 0 || !enter(st) || isKernelFileSystem(below))
                continue;
            list(below);
        }
    }
};

FileIntake::FileIntake() = default;
FileIntake::~FileIntake() = default;

void FileIntake::add(const QUrl &url, const QString &shown)
{
    const Checked checked = check(url);
    if (!checked.reason.isEmpty()) {
        m_problems.append(ignored(shown, checked.reason));
        return;
    }
    switch (checked.kind) {
    case Kind::File:
        // Held back rather than listed at once, so neighbours can be sorted together: b.mp3,
        // a.mp3, a folder, then c.mp3 gives a.mp3, b.mp3, the folder's files, c.mp3.
        m_run.append(QUrl::fromLocalFile(checked.path));
        break;
    case Kind::Folder:
        addFolder(checked.path, shown);
        break;
    case Kind::Playlist:
        addPlaylist(checked.path, shown);
        break;
    }
}

void FileIntake::flushRun()
{
    if (m_run.isEmpty())
        return;
    m_files.append(NaturalOrder::sortedByFileName(m_run));
    m_run.clear();
}

QList<QUrl> FileIntake::takeFiles()
{
    flushRun();
    // Leaves m_files empty, so a second call returns nothing until more is added. The problems are
    // not cleared.
    return std::exchange(m_files, {});
}

void FileIntake::addFolder(const QString &path, const QString &shown)
{
    flushRun();
    // The walk appends directly to m_files, so the size before it is how an empty folder is told
    // apart afterwards.
    const qsizetype before = m_files.size();
    Walk walk(m_files);
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    // The starting folder is recorded too; otherwise a link below it pointing back to it would
    // list everything a second time.
    if (::stat(native.constData(), &st) == 0)
        walk.enter(st);
    walk.list(native);
    if (walk.badNames > 0) {
        m_problems.append(tr("orvella: de la carpeta «%1» se omiten %2 archivos de audio cuyo nombre no es "
                             "texto UTF-8 válido; cámbieles el nombre para abrirlos.")
                              .arg(printable(shown), QString::number(walk.badNames)));
    } else if (m_files.size() == before) {
        m_problems.append(ignored(shown, tr("la carpeta no contiene archivos de audio")));
    }
}

void FileIntake::addPlaylist(const QString &path, const QString &shown)
{
    flushRun();
    QByteArray data;
    {
        // Opened without waiting, and checked again once open: what was a file a moment ago may
        // have been replaced by a pipe.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st = {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            m_problems.append(ignored(shown, tr("no se puede leer")));
            return;
        }
        // The size comes from the open descriptor, so it belongs to the very file about to be
        // read. Exactly 64 MiB still passes.
        if (st.st_size > maxPlaylistBytes) {
            ::close(fd);
            m_problems.append(ignored(shown, tr("es demasiado grande para ser una lista de reproducción")));
            return;
        }
        data.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        // A read may return less than asked, so the loop goes on from what it has. It never goes
        // past the size measured above, and if the file has shrunk, read returns 0 and the buffer
        // is cut to what arrived.
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        ::close(fd);
        data.truncate(got);
    }

    const QString folder = QFileInfo(path).absolutePath();
    PlaylistFile::Entries entries = PlaylistFile::read(data, path, folder);
    // Lets go of the raw text, which may be up to 64 MiB, before the slower round of file checks.
    data = QByteArray();
    qsizetype taken = 0;
    for (const QString &entry : std::as_const(entries.paths)) {
        const Checked checked = checkPath(entry);
        // Only files: a list naming folders or other lists (itself, say) would open without end.
        if (!checked.reason.isEmpty() || checked.kind != Kind::File) {
            // The count continues from whatever PlaylistFile::read() already skipped, so its first
            // skipped entry is kept and this one is stored only when there was none.
            if (entries.skipped++ == 0)
                entries.firstSkipped = entry;
            continue;
        }
        m_files.append(QUrl::fromLocalFile(checked.path));
        ++taken;
    }
    // Skipped entries take precedence over an empty result, so a list whose entries were all
    // refused gives one message, not two.
    if (entries.skipped > 0) {
        QString first = printable(entries.firstSkipped.left(shownEntryChars));
        if (entries.firstSkipped.size() > shownEntryChars)
            first += QChar(0x2026);
        // The words follow the count: one entry is named, of more the first.
        m_problems.append(
            QCoreApplication::translate("FileIntake",
                                        "orvella: de la lista «%1» se omiten %n entradas que no "
                                        "son archivos de este equipo que se puedan leer; la "
                                        "primera, «%2».",
                                        nullptr, int(entries.skipped))
                .arg(printable(shown), first));
    } else if (taken == 0) {
        m_problems.append(ignored(shown, tr("la lista no contiene ningún archivo")));
    }
}

QString FileIntake::alertText(const QStringList &problems)
{
    const QString program = QStringLiteral("orvella: ");
    QStringList lines;
    // With 15 problems this shows 12 lines and then "Y 3 más."; with exactly 12 there is no
    // closing line.
    for (qsizetype i = 0; i < problems.size() && i < maxAlertLines; ++i) {
        QString line = problems.at(i);
        // The prefix must match the start of the messages written above, translations included; a
        // line that begins otherwise is shown whole.
        if (line.startsWith(program))
            line.remove(0, program.size());
        if (!line.isEmpty())
            line[0] = line.at(0).toUpper();
        lines.append(line);
    }
    if (problems.size() > maxAlertLines)
        lines.append(tr("Y %1 más.").arg(problems.size() - maxAlertLines));
    return lines.join(QLatin1Char('\n'));
}

// Uses the same check() as add(), so both give the same reason for the same URL. A folder without
// audio or an empty playlist passes here, since neither is read.
std::optional<QString> FileIntake::refusal(const QUrl &url, const QString &shown)
{
    const Checked checked = check(url);
    if (checked.reason.isEmpty())
        return std::nullopt;
    return ignored(shown, checked.reason);
}

bool FileIntake::isPlaylist(const QUrl &url)
{
    return url.isLocalFile() && PlaylistFile::isPlaylistName(url.fileName());
}
