#include "playlist_file.h"

#include <QDir>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

constexpr qsizetype shownEntryChars = 120;

QString suffixOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

// Lines of any ending (LF, CRLF, a lone CR from old Mac tools), without a leading byte-order mark.
std::vector<QByteArrayView> linesOf(QByteArrayView data)
{
    if (data.startsWith("\xEF\xBB\xBF"))
        data = data.sliced(3);
    std::vector<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        lines.push_back(data.sliced(start, i - start));
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < data.size())
        lines.push_back(data.sliced(start));
    return lines;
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

class Reader
{
public:
    Reader(PlaylistFile::Entries &entries, const QString &folder) : m_entries(entries), m_folder(folder) {}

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
            m_entries.paths.append(QDir::cleanPath(path));
            return;
        }
        m_entries.paths.append(QDir::cleanPath(
            entry.startsWith(QLatin1Char('/')) ? entry : m_folder + QLatin1Char('/') + entry));
    }

    void skip(const QString &entry)
    {
        if (m_entries.skipped++ > 0)
            return;
        QString shown = entry.left(shownEntryChars);
        for (QChar &c : shown) {
            if (!c.isPrint())
                c = QChar(QChar::ReplacementCharacter);
        }
        if (entry.size() > shownEntryChars)
            shown += QChar(0x2026);
        m_entries.firstSkipped = shown;
    }

private:
    PlaylistFile::Entries &m_entries;
    const QString &m_folder;
};

bool isPlsHeader(QByteArrayView line)
{
    return line.trimmed().compare("[playlist]", Qt::CaseInsensitive) == 0;
}

void readM3u(const std::vector<QByteArrayView> &lines, Reader &reader)
{
    // #EXTM3U, #EXTINF and any other directive are comments to a player that only lists files.
    for (QByteArrayView line : lines) {
        if (!line.trimmed().startsWith('#'))
            reader.take(line);
    }
}

void readPls(const std::vector<QByteArrayView> &lines, Reader &reader)
{
    // FileN= keys give the order by their number, not by where they stand.
    struct Numbered
    {
        qulonglong number;
        QByteArrayView value;
    };
    std::vector<Numbered> files;
    for (QByteArrayView line : lines) {
        line = line.trimmed();
        const qsizetype equals = line.indexOf('=');
        if (equals < 5 || line.first(4).compare("file", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qulonglong number = line.sliced(4, equals - 4).toULongLong(&ok);
        if (!ok)
            continue;
        files.push_back({number, line.sliced(equals + 1)});
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const Numbered &a, const Numbered &b) { return a.number < b.number; });
    for (const Numbered &file : files)
        reader.take(file.value);
}

} // namespace

bool PlaylistFile::isPlaylistName(const QString &fileName)
{
    const QString suffix = suffixOf(fileName);
    return suffix == QLatin1String("m3u") || suffix == QLatin1String("m3u8") ||
           suffix == QLatin1String("pls");
}

PlaylistFile::Entries PlaylistFile::read(QByteArrayView data, const QString &fileName, const QString &folder)
{
    Entries entries;
    Reader reader(entries, folder);
    const std::vector<QByteArrayView> lines = linesOf(data);
    const auto firstLine = std::find_if(lines.cbegin(), lines.cend(),
                                        [](QByteArrayView line) { return !line.trimmed().isEmpty(); });
    const bool pls =
        suffixOf(fileName) == QLatin1String("pls") || (firstLine != lines.cend() && isPlsHeader(*firstLine));
    if (pls)
        readPls(lines, reader);
    else
        readM3u(lines, reader);
    return entries;
}
