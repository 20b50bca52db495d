#include "model/track.h"

#include "model/cover_art_store.h"
#include "model/metadata_reader.h"

#include <QCoreApplication>

Track::Track(QUrl url)
    : m_id(QUuid::createUuid()), m_url(std::move(url)), m_title(titleFromFileName(m_url.fileName())),
      m_artist(unknownArtist()), m_album(unknownAlbum())
{
}

Track Track::read(const QUrl &url, CoverArtStore &covers)
{
    Track track(url);
    if (!url.isLocalFile())
        return track;
    const QString path = url.toLocalFile();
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
