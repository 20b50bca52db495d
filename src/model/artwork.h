#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// One cover picture, shared by every track that embeds the same bytes. Holds a square copy no larger
// than the window ever draws it, kept compressed, plus a small thumbnail for the playlist rows,
// so that thousands of tracks cost a few tens of kilobytes per distinct cover.
class Artwork
{
public:
    // The largest size the cover is drawn at (the now-playing tile at a 2x scale) and the row
    // thumbnail's size (42 points at 2x), in pixels.
    static constexpr int maxStoredSide = 380;
    static constexpr int thumbnailSide = 84;

    // Builds the shared copy from an already decoded picture. `image` must not be null.
    static Artwork fromImage(const QImage &image);

    // The stored copy, decoded on each call: a square of at most maxStoredSide pixels.
    QImage image() const;
    // The square row thumbnail, thumbnailSide pixels at most, ready to draw. Kept compressed too;
    // the thumbnails drawn lately stay decoded in a small cache shared by all covers, so that a
    // library's worth of covers costs no more decoded memory than a screenful of rows.
    QImage thumbnail() const;
    // Side of the stored square, in pixels.
    int side() const { return m_side; }
    // The stored copy as it is kept: a JPEG file, or a PNG one when the picture has transparency.
    const QByteArray &encoded() const { return m_encoded; }
    // "png" or "jpg", whichever `encoded()` is.
    QString encodedSuffix() const;
    // Bytes held by this picture, compressed copy and thumbnail together.
    qsizetype memoryBytes() const;

private:
    QByteArray m_encoded;
    QByteArray m_thumbnailEncoded;
    // Names this picture in the thumbnail cache; never reused, unlike an address.
    quint64 m_serial = 0;
    int m_side = 0;
};
