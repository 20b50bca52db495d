#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

// One cover picture, shared by every track that embeds the same bytes.
//
// Reading a file decodes nothing of its picture: an Artwork holds only what identifies the picture
// (two hashes and the length of its bytes, the side it is shown at, told from its header) and where
// its bytes are found again, the first embedded picture of a file that holds it. A library's worth
// of covers costs a few hundred bytes per distinct picture.
//
// The picture is decoded the first time it is drawn, at the size it is drawn at: the row thumbnail
// (thumbnailSide) when its row shows, the square of maxStoredSide for the now-playing tile and the
// cover file. What was decoded stays in a cache shared by all covers, bounded to cachedThumbnails
// thumbnails and cachedImages tile-sized squares (the most recently drawn), so that scrolling and
// changing tracks back and forth decode nothing twice and no more decoded memory is held than a
// screenful of rows and a few tiles.
//
// When the bytes are not found again as they were (the file was deleted, or now holds another
// picture or none), the file of the track that asks is tried next, and the picture is read from
// there from then on; when neither holds it the picture draws as no cover for that track (a copy
// decoded earlier and still cached keeps showing). Bytes that are found but do not decode (a damaged
// picture behind a sound header) are no cover from then on, for every track that shares them.
//
// Safe to use from several threads; in the player only the main thread decodes.
class Artwork
{
public:
    // The largest size the cover is drawn at (the now-playing tile at a 2x scale) and the row
    // thumbnail's size (42 points at 2x), in pixels.
    static constexpr int maxStoredSide = 380;
    static constexpr int thumbnailSide = 84;
    // How many decoded pictures of each size the shared cache keeps: more than a tall window's
    // rows, and the current tile with the one fading out and a few before.
    static constexpr int cachedThumbnails = 64;
    static constexpr int cachedImages = 4;

    // What tells two pictures apart: two independent 64-bit hashes of the bytes and their length.
    // Accidental collisions between the covers of one library are out of reach.
    struct Identity
    {
        quint64 a = 0, b = 0;
        qsizetype size = 0;
        bool operator==(const Identity &) const = default;
    };
    static Identity identify(const QByteArray &bytes);

    // A picture found as the first embedded picture of `file`, its bytes identified by `identity`,
    // shown at `side` pixels (0 < side <= maxStoredSide).
    static Artwork inFile(const Identity &identity, const QString &file, int side);
    // A picture whose bytes are kept as they are, for pictures that come from no file.
    static Artwork fromBytes(const QByteArray &bytes, int side);
    // A picture already decoded, kept as its middle square. `image` must not be null.
    static Artwork fromImage(const QImage &image);

    // The middle square, at most maxStoredSide pixels, decoded now unless cached; null when the
    // picture cannot be had (see above). `trackFile` is the file of the track asking, tried when
    // the picture is not found where it was.
    QImage image(const QUrl &trackFile = {}) const;
    // The square row thumbnail, thumbnailSide pixels at most, ready to draw; null as above.
    QImage thumbnail(const QUrl &trackFile = {}) const;
    // thumbnail() when it can be had without reading or decoding anything (it is cached, or known
    // to be none); nothing when it would have to be decoded.
    std::optional<QImage> cachedThumbnail(const QUrl &trackFile = {}) const;
    // image() as a file for other programs: a JPEG, or a PNG when the picture has transparency.
    // Empty bytes when there is no picture to write.
    struct EncodedFile
    {
        QByteArray bytes;
        QString suffix; // "jpg" or "png"
    };
    EncodedFile encodedFile(const QUrl &trackFile = {}) const;

    // Side of the square image() gives, in pixels, as its header tells.
    int side() const { return m_side; }
    const Identity &identity() const { return m_identity; }
    // Bytes this picture holds while it is not drawn (decoded copies are in the shared cache).
    qsizetype memoryBytes() const;

    // Pictures decoded from their bytes since the program started, by every Artwork; for
    // benchmarks and tests.
    static int decodeCount();
    // Empties the shared cache of decoded pictures; for benchmarks and tests.
    static void clearDecodedCache();

private:
    enum class Size { Image, Thumbnail };
    QImage decoded(Size size, const QUrl &trackFile) const;
    // What decoded() gives without decoding: the cached result, else nothing; `tile` gets the
    // cached tile when a thumbnail can be cut from it.
    std::optional<QImage> cachedLocked(Size size, const QUrl &trackFile, QImage *tile) const;
    QImage decodeFromSource(int side, const QUrl &trackFile, QString *movedTo, bool *undecodable) const;

    Identity m_identity;
    int m_side = 0;
    // Names this picture in the cache of decoded ones; never reused, unlike an address.
    quint64 m_serial = 0;
    // Where the bytes are: one of these three.
    mutable QString m_file; // guarded by the cache's lock: it moves when the file loses the picture
    QByteArray m_bytes;
    QImage m_square;
    mutable bool m_undecodable = false; // guarded by the cache's lock
};
