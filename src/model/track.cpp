#include "model/track.h"

#include "model/cover_art_store.h"
#include "model/metadata_reader.h"

#include <QCoreApplication>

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

Track::Track(TrackLocation location, const QUrl &url)
    : m_id(QUuid::createUuid()), m_location(std::move(location)), m_artist(unknownArtist()),
      m_album(unknownAlbum())
{
    m_title = titleFromFileName(url.fileName());
}

Track Track::read(const QUrl &url, CoverArtStore &covers)
{
    return read(TrackLocation(url), covers);
}

Track Track::read(TrackLocation location, CoverArtStore &covers)
{
    const QUrl url = location.url();
    Track track(std::move(location), url);
    if (!url.isLocalFile())
        return track;
    const QString path = track.isLocalFile() ? track.localPath() : url.toLocalFile();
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
