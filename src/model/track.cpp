#include "model/track.h"

#include "model/cover_art_store.h"
#include "model/metadata_reader.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <array>
#include <cstring>

namespace {

// A random (version 4) id from the program's shared generator, which the system seeds once.
// QUuid::createUuid asks the system's own source for every id: on this hardware an instruction
// that waits on a source shared by every core, costing a busy machine more per track than its tags.
QUuid newTrackId()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    std::array<char, 16> bytes{};
    std::memcpy(bytes.data(), words.data(), bytes.size());
    bytes[6] = char((uchar(bytes[6]) & 0x0f) | 0x40); // version 4: random
    bytes[8] = char((uchar(bytes[8]) & 0x3f) | 0x80); // the RFC 4122 variant
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

} // namespace

TrackLocation::TrackLocation(const QUrl &url)
{
    // Kept as a path only when the path gives the same address back (no query, no fragment, no
    // relative name).
    if (url.isLocalFile() && !url.hasQuery() && !url.hasFragment()) {
        QString path = url.toLocalFile();
        if (path.startsWith(QLatin1Char('/')) && QUrl::fromLocalFile(path) == url) {
            m_text = std::move(path);
            return;
        }
    }
    // The empty address stays the empty text.
    if (!url.isEmpty())
        m_text = addressMark + url.toString(QUrl::FullyEncoded);
}

TrackLocation TrackLocation::fromStandardPath(QString path)
{
    Q_ASSERT(path.startsWith(QLatin1Char('/')));
    // A path built by appending keeps the room it grew into: a long playlist holds one per entry.
    if (path.capacity() > path.size())
        path.squeeze();
    TrackLocation location;
    location.m_text = std::move(path);
    return location;
}

QUrl TrackLocation::url() const
{
    if (m_text.isEmpty())
        return QUrl();
    return isLocalFile() ? QUrl::fromLocalFile(m_text) : QUrl(m_text.mid(1));
}

bool TrackLocation::isStandardPath() const
{
    if (!isLocalFile())
        return false;
    if (m_text.size() == 1)
        return true;
    // A leading "//" names a host, whose spelling the address may change.
    return !m_text.endsWith(QLatin1Char('/')) && !m_text.contains(QLatin1String("//")) &&
           !m_text.contains(QLatin1String("/./")) && !m_text.contains(QLatin1String("/../")) &&
           !m_text.endsWith(QLatin1String("/.")) && !m_text.endsWith(QLatin1String("/.."));
}

Track::Track(QUrl url) : Track(TrackLocation(url), url)
{
}

Track::Track(TrackLocation location, const QUrl &url) : Track(std::move(location), QString())
{
    m_title = titleFromFileName(url.fileName());
}

Track::Track(TrackLocation location, const QString &title)
    : m_id(newTrackId()), m_location(std::move(location)), m_title(title), m_artist(unknownArtist()),
      m_album(unknownAlbum())
{
}

Track Track::read(const QUrl &url, CoverArtStore &covers)
{
    return read(TrackLocation(url), covers);
}

Track Track::read(TrackLocation location, CoverArtStore &covers)
{
    QString path = location.localPath();
    Track track = [&] {
        // A local file's name-derived title comes from its path: no address is built for it.
        if (!path.isEmpty())
            return Track(std::move(location),
                         titleFromFileName(path.sliced(path.lastIndexOf(QLatin1Char('/')) + 1)));
        const QUrl url = location.url();
        if (url.isLocalFile())
            path = url.toLocalFile();
        return Track(std::move(location), url);
    }();
    if (path.isEmpty())
        return track;
    const FileMetadata metadata = readFileMetadata(path);
    track.m_duration = metadata.durationSeconds;
    // An empty tag is no tag: the name-derived title and the unknown texts stay.
    if (metadata.title && !metadata.title->isEmpty())
        track.m_title = *metadata.title;
    if (metadata.artist && !metadata.artist->isEmpty())
        track.m_artist = *metadata.artist;
    if (metadata.album && !metadata.album->isEmpty())
        track.m_album = *metadata.album;
    track.m_artwork = covers.artworkFor(metadata.firstPicture, path);
    return track;
}

QString Track::unknownArtist()
{
    return QCoreApplication::translate("Track", "Artista desconocido");
}

QString Track::unknownAlbum()
{
    return QCoreApplication::translate("Track", "Álbum desconocido");
}

QString Track::titleFromFileName(const QString &fileName)
{
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return fileName;
    return fileName.left(dot);
}
