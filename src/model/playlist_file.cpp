#include "model/playlist_file.h"

#include <QDir>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <unistd.h>

namespace {

constexpr qsizetype shownEntryChars = 120;
constexpr qsizetype readChunkBytes = 64 * 1024;

QString suffixOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

// M3U8 is UTF-8 by definition; plain M3U files of older programs are often Latin-1.
QString decoded(QByteArrayView bytes)
{
    return bytes.isValidUtf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

bool hasScheme(const QString &entry)
{
    // "C:\Music\a.mp3" from another system is no address: a scheme has two letters or more.
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    if (colon < 2)
        return false;
    if (!entry.at(0).isLetter() || entry.at(0).unicode() > 127)
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar c = entry.at(i);
        if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') ||
                                   c == QLatin1Char('.')))
            return false;
    }
    return true;
}

bool isPlsHeader(QByteArrayView line)
{
    return line.trimmed().compare("[playlist]", Qt::CaseInsensitive) == 0;
}

// Takes the lines of one list, in the order they stand, and hands on the paths they name. M3U
// entries go on at once; PLS ones are noted by where they stand and handed on by finish(), in the
// order of their numbers.
class ListReader
{
public:
    ListReader(const QString &fileName, const QString &folder, const PlaylistFile::PathHandler &onPath,
               PlaylistFile::Skipped &skipped)
        : m_folder(folder), m_onPath(onPath), m_skipped(skipped),
          m_pls(suffixOf(fileName) == QLatin1String("pls"))
    {
    }

    // One line without its ending, starting `offset` bytes into the list; an overlong line comes
    // cut to just past the longest taken.
    void line(QByteArrayView line, qint64 offset)
    {
        if (offset == 0 && line.startsWith("\xEF\xBB\xBF")) {
            line = line.sliced(3);
            offset = 3;
        }
        if (!m_decided) {
            if (line.trimmed().isEmpty())
                return;
            m_decided = true;
            m_pls = m_pls || isPlsHeader(line);
        }
        if (!m_pls) {
            // #EXTM3U, #EXTINF and any other directive are comments to a player that only lists files.
            if (!line.trimmed().startsWith('#'))
                take(line);
            return;
        }
        const QByteArrayView trimmed = line.trimmed();
        const qsizetype equals = trimmed.indexOf('=');
        if (equals < 5 || trimmed.first(4).compare("file", Qt::CaseInsensitive) != 0)
            return;
        bool ok = false;
        const qulonglong number = trimmed.sliced(4, equals - 4).toULongLong(&ok);
        if (!ok)
            return;
        const qsizetype valueStart = qsizetype(trimmed.data() - line.data()) + equals + 1;
        // An overlong line came cut: it is skipped, named by its start.
        const bool overlong = line.size() > PlaylistFile::maxLineBytes;
        m_numbered.push_back({number, offset + valueStart, overlong ? -1 : qint32(line.size() - valueStart)});
    }

    // Hands on the PLS entries; `fetch(offset, length)` gives the bytes of the list there.
    template<typename Fetch> bool finish(Fetch fetch, const std::atomic<bool> *cancelled)
    {
        // FileN= keys give the order by their number, not by where they stand.
        std::stable_sort(m_numbered.begin(), m_numbered.end(),
                         [](const Numbered &a, const Numbered &b) { return a.number < b.number; });
        for (const Numbered &entry : m_numbered) {
            if (cancelled && cancelled->load(std::memory_order_relaxed))
                return false;
            if (entry.length < 0)
                skip(decoded(fetch(entry.offset, qint32(shownEntryChars))));
            else
                take(fetch(entry.offset, entry.length));
        }
        m_numbered = {};
        return true;
    }

private:
    void take(QByteArrayView line)
    {
        line = line.trimmed();
        if (line.isEmpty())
            return;
        if (line.size() > PlaylistFile::maxLineBytes || line.contains('\0')) {
            skip(decoded(line.first(std::min<qsizetype>(line.size(), shownEntryChars))));
            return;
        }
        const QString entry = decoded(line);
        if (hasScheme(entry)) {
            const QUrl url(entry);
            const QString host = url.host();
            const QString path = url.path(QUrl::FullyDecoded);
            if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0 || !url.isValid() ||
                (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) ||
                !path.startsWith(QLatin1Char('/'))) {
                skip(entry);
                return;
            }
            m_onPath(PlaylistFile::cleanAbsolutePath(path));
            return;
        }
        m_onPath(PlaylistFile::cleanAbsolutePath(
            entry.startsWith(QLatin1Char('/')) ? entry : m_folder + QLatin1Char('/') + entry));
    }

    void skip(const QString &entry)
    {
        if (m_skipped.count++ > 0)
            return;
        QString shown = entry.left(shownEntryChars);
        for (QChar &c : shown) {
            if (!c.isPrint())
                c = QChar(QChar::ReplacementCharacter);
        }
        if (entry.size() > shownEntryChars)
            shown += QChar(0x2026);
        m_skipped.first = shown;
    }

    struct Numbered
    {
        qulonglong number;
        qint64 offset;
        qint32 length;
    };

    const QString &m_folder;
    const PlaylistFile::PathHandler &m_onPath;
    PlaylistFile::Skipped &m_skipped;
    bool m_pls;
    bool m_decided = false;
    std::vector<Numbered> m_numbered;
};

// Splits `data` into lines of any ending (LF, CRLF, a lone CR from old Mac tools), starting at
// `offset` of the list; `pending` is the unfinished line the last piece ended in, kept no longer
// than an entry can be.
class LineSplitter
{
public:
    explicit LineSplitter(ListReader &reader) : m_reader(reader) {}

    void feed(QByteArrayView data)
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i < data.size(); ++i) {
            const char c = data[i];
            if (c != '\n' && c != '\r')
                continue;
            if (c == '\n' && m_afterCr && i == 0 && m_pending.isEmpty() && !m_overlong) {
                // The LF of a CRLF split between two pieces.
                m_afterCr = false;
                start = 1;
                m_lineStart = m_position + 1;
                continue;
            }
            end(data.sliced(start, i - start));
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
            m_afterCr = c == '\r' && i + 1 == data.size();
            start = i + 1;
            m_lineStart = m_position + start;
        }
        if (start < data.size()) {
            m_afterCr = false;
            keep(data.sliced(start));
        }
        m_position += data.size();
    }

    void close()
    {
        if (!m_pending.isEmpty() || m_overlong)
            end({});
    }

private:
    void keep(QByteArrayView part)
    {
        const qsizetype room = PlaylistFile::maxLineBytes + 1 - m_pending.size();
        if (part.size() > room) {
            m_overlong = true;
            part = part.first(std::max<qsizetype>(0, room));
        }
        m_pending.append(part);
    }

    void end(QByteArrayView last)
    {
        if (m_pending.isEmpty() && !m_overlong) {
            m_reader.line(last, m_lineStart);
            return;
        }
        keep(last);
        m_reader.line(m_pending, m_lineStart);
        m_pending.clear();
        m_overlong = false;
    }

    ListReader &m_reader;
    QByteArray m_pending;
    bool m_overlong = false;
    bool m_afterCr = false;
    qint64 m_position = 0;
    qint64 m_lineStart = 0;
};

QByteArray readAt(int fd, qint64 offset, qint64 length)
{
    QByteArray bytes(qsizetype(std::max<qint64>(0, length)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(length - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    bytes.truncate(qsizetype(done));
    return bytes;
}

} // namespace

bool PlaylistFile::isPlaylistName(const QString &fileName)
{
    const QString suffix = suffixOf(fileName);
    return suffix == QLatin1String("m3u") || suffix == QLatin1String("m3u8") ||
           suffix == QLatin1String("pls");
}

QString PlaylistFile::cleanAbsolutePath(const QString &absolutePath)
{
    QString path = QDir::cleanPath(absolutePath);
    // Above the root is the root, as the file system has it.
    while (path.startsWith(QLatin1String("/.."))) {
        if (path.size() == 3)
            return QStringLiteral("/");
        if (path.at(3) != QLatin1Char('/'))
            break;
        path.remove(0, 3);
    }
    return path;
}

PlaylistFile::Entries PlaylistFile::read(QByteArrayView data, const QString &fileName, const QString &folder)
{
    Entries entries;
    Skipped skipped;
    const PathHandler onPath = [&entries](const QString &path) { entries.paths.append(path); };
    ListReader reader(fileName, folder, onPath, skipped);
    LineSplitter lines(reader);
    lines.feed(data);
    lines.close();
    reader.finish(
        [data](qint64 offset, qint32 length) {
            return data.sliced(qsizetype(offset),
                               std::min<qsizetype>(length, data.size() - qsizetype(offset)));
        },
        nullptr);
    entries.skipped = skipped.count;
    entries.firstSkipped = skipped.first;
    return entries;
}

bool PlaylistFile::read(int fd, const QString &fileName, const QString &folder, const PathHandler &onPath,
                        Skipped &skipped, const std::atomic<bool> *cancelled)
{
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    ListReader reader(fileName, folder, onPath, skipped);
    LineSplitter lines(reader);
    QByteArray chunk(readChunkBytes, Qt::Uninitialized);
    for (;;) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return false;
        const ssize_t got = ::read(fd, chunk.data(), size_t(chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        lines.feed(QByteArrayView(chunk.constData(), qsizetype(got)));
    }
    lines.close();
    return reader.finish(
        [fd, start](qint64 offset, qint32 length) {
            return readAt(fd, qint64(start < 0 ? 0 : start) + offset, length);
        },
        cancelled);
}
