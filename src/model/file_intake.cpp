#include "model/file_intake.h"

#include "model/audio_types.h"
#include "model/natural_order.h"
#include "model/playlist_file.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unordered_map>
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
constexpr qsizetype shownEntryChars = 120;
// Longest name a message shows whole; a longer one keeps its start and its end.
constexpr qsizetype shownNameChars = 160;

QString tr(const char *text)
{
    return QCoreApplication::translate("FileIntake", text);
}

// Names go to a terminal and into a dialog: no control characters from a hostile name or list.
QString printable(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

QString ignored(const QString &shown, const QString &reason)
{
    return tr("orvella: se ignora «%1»: %2.").arg(FileIntake::shownName(shown), reason);
}

// NUL, the other C0 controls, DEL and the C1 controls: no file of music is named with them, and a
// NUL cuts the name short for the system (what is checked would not be what is opened).
bool hasControlCharacter(QStringView name)
{
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u < 0xa0);
    });
}

QString controlCharacterReason()
{
    return tr("su nombre contiene caracteres de control y así no se puede abrir");
}

// The kernel's own file systems: their files look regular but are reports, endless or changing
// (/proc/kmsg blocks, /sys attributes are one line), never music.
bool isKernelFileSystem(const QByteArray &path)
{
    struct statfs fs = {};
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

// The same for a file whose stat() said `device`: a file system's kind is the same for every file
// on it, so each thread asks the system once per device rather than once per file (a list of a
// million entries would cost a million more system calls).
bool isKernelFileSystem(dev_t device, const QByteArray &path)
{
    thread_local std::unordered_map<dev_t, bool> known;
    if (const auto found = known.find(device); found != known.end())
        return found->second;
    const bool kernel = isKernelFileSystem(path);
    // A path that vanished between the two calls says nothing about its device.
    struct stat st = {};
    if (::stat(path.constData(), &st) == 0 && st.st_dev == device && known.size() < 256)
        known.emplace(device, kernel);
    return kernel;
}

// A path as two independent hashes: the same for the same path, and for two paths never alike in
// practice.
struct TakenKey
{
    quint64 a = 0, b = 0;
    bool operator==(const TakenKey &) const = default;
};
TakenKey takenKeyOf(QStringView path)
{
    TakenKey key{quint64(qHash(path, 0x9e3779b97f4a7c15ULL)), quint64(qHash(path, 0x6a09e667f3bcc909ULL))};
    // All zeros marks an empty slot below.
    if (key.a == 0 && key.b == 0)
        key.a = 1;
    return key;
}

// Keys in one flat table, probed in turn from the slot their first hash picks: 16 bytes a key at
// most three quarters full, where a set of nodes takes some 50.
class TakenKeys
{
public:
    bool contains(const TakenKey &key) const
    {
        if (m_slots.empty())
            return false;
        const size_t mask = m_slots.size() - 1;
        for (size_t i = size_t(key.a) & mask;; i = (i + 1) & mask) {
            if (m_slots[i] == key)
                return true;
            if (m_slots[i] == TakenKey())
                return false;
        }
    }

    void insert(const TakenKey &key)
    {
        if ((m_count + 1) * 4 > m_slots.size() * 3)
            grow();
        if (place(m_slots, key))
            ++m_count;
    }

private:
    // Answers whether the key was not there yet.
    static bool place(std::vector<TakenKey> &slots, const TakenKey &key)
    {
        const size_t mask = slots.size() - 1;
        for (size_t i = size_t(key.a) & mask;; i = (i + 1) & mask) {
            if (slots[i] == key)
                return false;
            if (slots[i] == TakenKey()) {
                slots[i] = key;
                return true;
            }
        }
    }

    void grow()
    {
        std::vector<TakenKey> slots(std::max<size_t>(1024, m_slots.size() * 2));
        for (const TakenKey &key : m_slots) {
            if (!(key == TakenKey()))
                place(slots, key);
        }
        m_slots.swap(slots);
    }

    std::vector<TakenKey> m_slots; // a power of two of them
    size_t m_count = 0;
};

enum class Kind { File, Folder, Playlist };

struct Checked
{
    Kind kind = Kind::File;
    QString path;
    QString reason; // empty when it may be opened
};

Checked checkPath(const QString &path)
{
    Checked checked;
    checked.path = path;
    if (hasControlCharacter(path)) {
        checked.reason = controlCharacterReason();
        return checked;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(native.constData(), &st) != 0) {
        checked.reason = errno == EACCES         ? tr("no se puede leer: permiso denegado")
                         : errno == ENAMETOOLONG ? tr("su nombre es demasiado largo para el sistema")
                                                 : tr("no existe");
        return checked;
    }
    if (S_ISDIR(st.st_mode)) {
        checked.kind = Kind::Folder;
        if (isKernelFileSystem(st.st_dev, native))
            checked.reason = tr("es una carpeta del sistema, no de música");
        else if (::access(native.constData(), R_OK | X_OK) != 0)
            checked.reason = tr("no se puede leer la carpeta: permiso denegado");
        return checked;
    }
    if (!S_ISREG(st.st_mode)) {
        checked.reason = tr("no es un archivo normal, sino una tubería, un dispositivo o un socket");
        return checked;
    }
    if (isKernelFileSystem(st.st_dev, native)) {
        checked.reason = tr("es un archivo del sistema, no de música");
        return checked;
    }
    if (::access(native.constData(), R_OK) != 0) {
        checked.reason = tr("no se puede leer: permiso denegado");
        return checked;
    }
    if (PlaylistFile::isPlaylistName(path))
        checked.kind = Kind::Playlist;
    return checked;
}

Checked check(const QUrl &url)
{
    Checked checked;
    if (url.isEmpty()) {
        checked.reason = tr("no nombra ningún archivo");
        return checked;
    }
    if (url.scheme().isEmpty()) {
        // "media/c8.ogg" or "/home/ana/c8.ogg" where an address is asked for.
        checked.reason = tr("no es una dirección de archivo; hace falta una dirección «file://» con la ruta "
                            "completa del archivo");
        return checked;
    }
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
    if (std::any_of(bytes.cbegin(), bytes.cend(),
                    [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; })) {
        checked.reason = controlCharacterReason();
        return checked;
    }
    if (!QByteArrayView(bytes).isValidUtf8()) {
        checked.reason = tr("su nombre no es texto UTF-8 válido y así no se puede abrir; cámbiele el nombre");
        return checked;
    }
    const QString path = QString::fromUtf8(bytes);
    if (!path.startsWith(QLatin1Char('/'))) {
        checked.reason = tr("es una dirección relativa; hace falta la ruta completa del archivo");
        return checked;
    }
    return checkPath(PlaylistFile::cleanAbsolutePath(path));
}

} // namespace

// Lists a folder and those below it, each once, in natural order of the paths.
struct FileIntake::Walk
{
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

    FileIntake &intake;
    QSet<QString> suffixes;
    QCollator order = NaturalOrder::collator();
    std::unordered_set<Identity, IdentityHash> visited;
    qsizetype found = 0;
    // Audio files left out because their names are not UTF-8.
    qsizetype badNames = 0;

    explicit Walk(FileIntake &owner) : intake(owner)
    {
        const QStringList list = AudioTypes::audioFileSuffixes();
        suffixes = QSet<QString>(list.cbegin(), list.cend());
    }

    bool isAudioName(const QString &name) const
    {
        // "a.tar.mp3", "b.mka": every suffix counts, as the open panel's patterns do.
        for (qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0;
             dot = name.indexOf(QLatin1Char('.'), dot + 1)) {
            if (suffixes.contains(name.mid(dot + 1).toLower()))
                return true;
        }
        return false;
    }

    bool enter(const struct stat &st) { return visited.insert({st.st_dev, st.st_ino}).second; }

    void list(const QByteArray &folder)
    {
        struct Entry
        {
            QCollatorSortKey key;
            QString name;
            bool isFolder;
        };
        std::vector<Entry> entries;
        const QByteArray separator = folder.endsWith('/') ? QByteArray() : QByteArrayLiteral("/");
        const QString prefix = QFile::decodeName(folder + separator);
        // Read whole and closed before going down, so depth costs no open descriptors.
        {
            DIR *dir = ::opendir(folder.constData());
            if (!dir) {
                intake.problem(ignored(QFile::decodeName(folder),
                                       errno == EACCES ? tr("no se puede leer la carpeta: permiso denegado")
                                                       : tr("no se puede leer la carpeta")));
                return;
            }
            while (const dirent *entry = ::readdir(dir)) {
                if (intake.isCancelled())
                    break;
                const QByteArrayView name(entry->d_name);
                if (name.startsWith('.'))
                    continue;
                if (!name.isValidUtf8()) {
                    // Cannot be opened through Qt's names at all; counted so the user hears of it.
                    if (isAudioName(QString::fromLatin1(name)))
                        ++badNames;
                    continue;
                }
                QString decoded = QString::fromUtf8(name);
                bool isFolder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_REG) {
                    if (!isAudioName(decoded))
                        continue;
                    // The same rules as a file named on its own: readable, a name that can be opened.
                    if (hasControlCharacter(decoded)) {
                        intake.problem(ignored(prefix + decoded, controlCharacterReason()));
                        continue;
                    }
                    if (::faccessat(::dirfd(dir), entry->d_name, R_OK, 0) != 0) {
                        intake.problem(ignored(prefix + decoded, tr("no se puede leer: permiso denegado")));
                        continue;
                    }
                } else if (!isFolder) {
                    // A link (or a name the folder does not type) is judged by what it leads to, as
                    // a path given on its own would be: the kernel's files, pipes and devices, and
                    // what cannot be read are said and left out.
                    struct stat st = {};
                    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) {
                        if (errno != ENOENT && isAudioName(decoded))
                            intake.problem(ignored(prefix + decoded, tr("no se puede leer")));
                        continue;
                    }
                    isFolder = S_ISDIR(st.st_mode);
                    if (!isFolder) {
                        if (!isAudioName(decoded))
                            continue;
                        const Checked checked = checkPath(prefix + decoded);
                        if (!checked.reason.isEmpty()) {
                            intake.problem(ignored(prefix + decoded, checked.reason));
                            continue;
                        }
                    }
                }
                entries.push_back({order.sortKey(decoded), std::move(decoded), isFolder});
            }
            ::closedir(dir);
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.key.compare(b.key) < 0; });
        for (const Entry &entry : entries) {
            if (intake.isCancelled())
                return;
            if (!entry.isFolder) {
                ++found;
                intake.emitFile(prefix + entry.name);
                continue;
            }
            const QByteArray below = folder + separator + entry.name.toUtf8();
            struct stat st = {};
            if (::stat(below.constData(), &st) != 0 || !enter(st))
                continue;
            if (hasControlCharacter(entry.name)) {
                intake.problem(ignored(prefix + entry.name, controlCharacterReason()));
                continue;
            }
            if (isKernelFileSystem(below))
                continue; // a link to the system's folders holds no music, and is not worth a word
            list(below);
        }
    }
};

FileIntake::FileIntake(FileHandler onFile, const std::atomic<bool> *cancelled)
    : m_onFile(std::move(onFile)), m_cancelled(cancelled)
{
}

FileIntake::~FileIntake() = default;

void FileIntake::add(const QUrl &url, const QString &shown)
{
    if (isCancelled())
        return;
    const Checked checked = check(url);
    if (!checked.reason.isEmpty()) {
        problem(ignored(shown, checked.reason));
        return;
    }
    switch (checked.kind) {
    case Kind::File:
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

void FileIntake::emitFile(const QString &path)
{
    if (m_onFile)
        m_onFile(path);
    else
        m_files.append(QUrl::fromLocalFile(path));
}

void FileIntake::problem(const QString &line)
{
    if (m_problems.size() < maxProblemLines) {
        m_problems.append(line);
        return;
    }
    // The lines stay few whatever a folder holds; the last one counts the rest.
    ++m_unlisted;
    const QString more =
        tr("orvella: otros archivos que se ignoran, sin nombrarlos aquí: %1.").arg(m_unlisted);
    if (m_problems.size() == maxProblemLines)
        m_problems.append(more);
    else
        m_problems.last() = more;
}

void FileIntake::flushRun()
{
    if (m_run.isEmpty())
        return;
    for (const QUrl &file : NaturalOrder::sortedByFileName(m_run))
        emitFile(file.toLocalFile());
    m_run.clear();
}

QList<QUrl> FileIntake::takeFiles()
{
    flushRun();
    return std::exchange(m_files, {});
}

void FileIntake::addFolder(const QString &path, const QString &shown)
{
    flushRun();
    Walk walk(*this);
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(native.constData(), &st) == 0)
        walk.enter(st);
    walk.list(native);
    if (isCancelled())
        return;
    if (walk.badNames > 0) {
        problem(tr("orvella: de la carpeta «%1» se omiten %2 archivos de audio cuyo nombre no es "
                   "texto UTF-8 válido; cámbieles el nombre para abrirlos.")
                    .arg(shownName(shown), QString::number(walk.badNames)));
    } else if (walk.found == 0) {
        problem(ignored(shown, tr("la carpeta no contiene archivos de audio")));
    }
}

void FileIntake::addPlaylist(const QString &path, const QString &shown)
{
    flushRun();
    // Opened without waiting, and checked again once open: what was a file a moment ago may have
    // been replaced by a pipe.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        problem(ignored(shown, tr("no se puede leer")));
        return;
    }
    if (st.st_size > maxPlaylistBytes) {
        ::close(fd);
        problem(ignored(shown, tr("es demasiado grande para ser una lista de reproducción")));
        return;
    }

    const QString folder = QFileInfo(path).absolutePath();
    PlaylistFile::Skipped skipped;
    qsizetype taken = 0;
    // A long list names many of its files again and again: each is checked the first time, and
    // taken as it was the times after. Kept as two hashes of its path, a fraction of the path's
    // own size (a list of a million entries).
    TakenKeys takenFiles;
    auto skip = [&skipped](const QString &entry) {
        if (skipped.count++ == 0)
            skipped.first = entry;
    };
    const bool complete = PlaylistFile::read(
        fd, path, folder,
        [&](const QString &entry) {
            const TakenKey key = takenKeyOf(entry);
            if (takenFiles.contains(key)) {
                emitFile(entry);
                ++taken;
                return;
            }
            const Checked checked = checkPath(entry);
            // Only files: a list naming folders or other lists (itself, say) would open without end.
            if (!checked.reason.isEmpty() || checked.kind != Kind::File) {
                skip(entry);
                return;
            }
            emitFile(checked.path);
            takenFiles.insert(key);
            ++taken;
        },
        skipped, m_cancelled);
    ::close(fd);
    if (isCancelled())
        return;
    if (!complete)
        problem(ignored(shown, tr("no se pudo leer entera")));
    if (skipped.count > 0) {
        QString first = printable(skipped.first.left(shownEntryChars));
        if (skipped.first.size() > shownEntryChars)
            first += QChar(0x2026);
        // The words follow the count: one entry is named, of more the first.
        problem(QCoreApplication::translate("FileIntake",
                                            "orvella: de la lista «%1» se omiten %n entradas que no "
                                            "son archivos de este equipo que se puedan leer; la "
                                            "primera, «%2».",
                                            nullptr, int(std::min<qsizetype>(skipped.count, INT_MAX)))
                    .arg(shownName(shown), first));
    } else if (taken == 0 && complete) {
        problem(ignored(shown, tr("la lista no contiene ningún archivo")));
    }
}

QString FileIntake::shownName(const QString &name)
{
    if (name.size() <= shownNameChars)
        return printable(name);
    // The start says where, the end which file.
    constexpr qsizetype kept = shownNameChars / 2;
    return printable(name.left(kept)) + QChar(0x2026) + printable(name.right(kept));
}

QString FileIntake::alertText(const QStringList &problems, qsizetype more)
{
    const QString program = QStringLiteral("orvella: ");
    QStringList lines;
    for (qsizetype i = 0; i < problems.size() && i < maxAlertLines; ++i) {
        QString line = problems.at(i);
        if (line.startsWith(program))
            line.remove(0, program.size());
        if (!line.isEmpty())
            line[0] = line.at(0).toUpper();
        lines.append(line);
    }
    const qsizetype rest = std::max<qsizetype>(0, problems.size() - maxAlertLines) + more;
    if (rest > 0)
        lines.append(tr("Y %1 más.").arg(rest));
    return lines.join(QLatin1Char('\n'));
}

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
