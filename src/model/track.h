#pragma once

#include "model/artwork.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>

class CoverArtStore;

// Where a track's file is, kept as cheaply as a long playlist needs: a local file's absolute path as
// text (an address object costs some 200 bytes more per entry), anything else as its address's
// text. Made into an address only when one is asked for.
class TrackLocation
{
public:
    TrackLocation() = default;
    explicit TrackLocation(const QUrl &url);
    // A local file's absolute path in its one spelling (as the intake gives them), kept as it is
    // without building an address: what QUrl::fromLocalFile(path) would give, for a fraction of
    // the cost. Its text is kept at its exact size, however it was built.
    static TrackLocation fromStandardPath(QString path);

    QUrl url() const;
    // A path always starts with a slash, the text any other address is kept as never does.
    bool isLocalFile() const { return m_text.startsWith(QLatin1Char('/')); }
    // The file's path, as QUrl::toLocalFile gives it; empty when it is not a local file.
    QString localPath() const { return isLocalFile() ? m_text : QString(); }
    // Whether it is a local file whose path is in its one spelling already (no "..", ".", doubled
    // or trailing slash): that path is then the file's standardised path as it is, without
    // building an address to standardise.
    bool isStandardPath() const;

private:
    // Ahead of an address's text, so that it never starts with a slash.
    static constexpr QChar addressMark = QLatin1Char('<');
    QString m_text;
};
Q_DECLARE_TYPEINFO(TrackLocation, Q_RELOCATABLE_TYPE);

// One playlist entry: a local audio file and what is shown for it. A value: copies are independent
// and two tracks are equal exactly when their ids are, whatever their other fields say.
class Track
{
public:
    // A track for `url` with only what its name tells: the file name without its last extension as
    // title, unknown artist and album, no length, no cover. Reads nothing.
    explicit Track(QUrl url);

    // A track for `url` with its tags, length and first cover picture read from the file. Never
    // fails: what cannot be read keeps the name-derived values above.
    static Track read(const QUrl &url, CoverArtStore &covers);
    // The same for a file already named by its location: the track keeps that very text, so a
    // caller that keeps the location too holds one copy of the path, not two.
    static Track read(TrackLocation location, CoverArtStore &covers);

    QUuid id() const { return m_id; }
    // Made anew from the path on every call: callers that only need the path ask for localPath().
    QUrl url() const { return m_location.url(); }
    bool isLocalFile() const { return m_location.isLocalFile(); }
    QString localPath() const { return m_location.localPath(); }
    const TrackLocation &location() const { return m_location; }
    QString title() const { return m_title; }
    QString artist() const { return m_artist; }
    QString album() const { return m_album; }
    double duration() const { return m_duration; }
    // Shared with every other track that embeds the same picture; null when there is none. What
    // identifies the picture only: it is decoded when drawn (coverThumbnail, coverImage).
    std::shared_ptr<const Artwork> artwork() const { return m_artwork; }
    // The cover as a row draws it and as the now-playing tile does, decoded now unless cached;
    // null without one, or when the picture cannot be read or decoded any more.
    QImage coverThumbnail() const { return m_artwork ? m_artwork->thumbnail(url()) : QImage(); }
    QImage coverImage() const { return m_artwork ? m_artwork->image(url()) : QImage(); }

    void setTitle(const QString &title) { m_title = title; }
    void setArtist(const QString &artist) { m_artist = artist; }
    void setAlbum(const QString &album) { m_album = album; }
    void setDuration(double seconds) { m_duration = seconds; }
    void setArtwork(std::shared_ptr<const Artwork> artwork) { m_artwork = std::move(artwork); }

    friend bool operator==(const Track &a, const Track &b) { return a.m_id == b.m_id; }

    static QString unknownArtist();
    static QString unknownAlbum();
    // "song.live.mp3" gives "song.live"; a name without an extension is kept whole.
    static QString titleFromFileName(const QString &fileName);

private:
    Track(TrackLocation location, const QUrl &url);
    Track(TrackLocation location, const QString &title);

    QUuid m_id;
    TrackLocation m_location;
    QString m_title;
    QString m_artist;
    QString m_album;
    double m_duration = 0;
    std::shared_ptr<const Artwork> m_artwork;
};

// Its members hold no pointer into themselves: a growing playlist moves its tracks with realloc,
// without a second copy of the list in memory or a move of every entry on the main thread.
Q_DECLARE_TYPEINFO(Track, Q_RELOCATABLE_TYPE);
