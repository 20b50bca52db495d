/*
 * Turns a cover's source into decoded squares on demand. image() and thumbnail() both go through
 * decoded(), which asks the shared cache under its lock, lets go of the lock to read and decode,
 * then takes it again to store the result, a new file or the undecodable mark. The cache goes by
 * serial, so copies of one Artwork share its entries. A picture made by fromImage() skips all this
 * and is served from its own square.
 */
#include "model/artwork.h"

#include "model/cover_art_store.h"
#include "model/metadata_reader.h"

#include <QBuffer>
#include <QCache>
#include <QHashFunctions>
#include <QImageWriter>

#include <atomic>
#include <mutex>

namespace {

// Both places that show a cover fill a square with it, cut to the middle, so the middle square is
// all that is ever seen.
QImage centreSquare(const QImage &image)
{
    const int side = qMin(image.width(), image.height());
    if (image.width() == image.height())
        return image;
    // A 600x400 picture gives side 400, cut from x = 100, y = 0.
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

// The middle square of `image`, no larger than `side`, in the format it is drawn from.
QImage squareOf(const QImage &image, int side, bool forRows)
{
    QImage square = centreSquare(image);
    if (square.width() > side)
        square = square.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // An opaque tile becomes RGB32, without an alpha channel, and that is how encodedFile() later
    // tells JPEG from PNG.
    if (forRows || square.hasAlphaChannel())
        return square.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return square.convertToFormat(QImage::Format_RGB32);
}

struct Decoded
{
    // Null means the bytes were not found; bytes that fail to decode are marked in the Artwork and
    // never stored here.
    QImage image;
    // When `image` is null: the track file that was tried besides the picture's own, so that
    // another track's file is still tried.
    QUrl triedFile;
};

// The pictures decoded lately, and the lock for every Artwork's changing state.
class DecodedCache
{
public:
    std::mutex mutex;
    QCache<quint64, Decoded> thumbnails{Artwork::cachedThumbnails};
    QCache<quint64, Decoded> images{Artwork::cachedImages};

    QCache<quint64, Decoded> &of(bool thumbnail) { return thumbnail ? thumbnails : images; }
};

DecodedCache &decodedCache()
{
    static DecodedCache cache;
    return cache;
}

std::atomic<quint64> nextSerial{1};
std::atomic<int> decodes{0};

} // namespace

Artwork::Identity Artwork::identify(const QByteArray &bytes)
{
    const auto *data = bytes.constData();
    return {quint64(qHashBits(data, size_t(bytes.size()), 0x9e3779b97f4a7c15ULL)),
            quint64(qHashBits(data, size_t(bytes.size()), 0x2545f4914f6cdd1dULL)), bytes.size()};
}

Artwork Artwork::inFile(const Identity &identity, const QString &file, int side)
{
    Artwork artwork;
    artwork.m_identity = identity;
    artwork.m_side = side;
    artwork.m_serial = nextSerial.fetch_add(1, std::memory_order_relaxed);
    artwork.m_file = file;
    return artwork;
}

// The empty file name is not read while `bytes` has content: decodeFromSource() turns to a file
// only when m_bytes is empty.
Artwork Artwork::fromBytes(const QByteArray &bytes, int side)
{
    Artwork artwork = inFile(identify(bytes), QString(), side);
    artwork.m_bytes = bytes;
    return artwork;
}

Artwork Artwork::fromImage(const QImage &image)
{
    Artwork artwork;
    artwork.m_square = squareOf(image, maxStoredSide, false);
    // The side after cutting and shrinking: 600x400 gives 380, 200x100 gives 100.
    artwork.m_side = artwork.m_square.width();
    artwork.m_serial = nextSerial.fetch_add(1, std::memory_order_relaxed);
    return artwork;
}

QImage Artwork::image(const QUrl &trackFile) const
{
    return decoded(Size::Image, trackFile);
}

QImage Artwork::thumbnail(const QUrl &trackFile) const
{
    return decoded(Size::Thumbnail, trackFile);
}

Artwork::EncodedFile Artwork::encodedFile(const QUrl &trackFile) const
{
    const QImage square = image(trackFile);
    if (square.isNull())
        return {};
    const bool opaque = !square.hasAlphaChannel();
    EncodedFile file;
    file.suffix = opaque ? QStringLiteral("jpg") : QStringLiteral("png");
    QBuffer buffer(&file.bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, opaque ? QByteArrayLiteral("jpg") : QByteArrayLiteral("png"));
    if (opaque)
        writer.setQuality(85);
    // PNG stores alpha unpremultiplied, hence ARGB32. A failed write returns a fresh struct, so
    // half-written bytes do not get out.
    if (!writer.write(square.convertToFormat(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32)))
        return {};
    return file;
}

std::optional<QImage> Artwork::cachedThumbnail(const QUrl &trackFile) const
{
    if (!m_square.isNull())
        return squareOf(m_square, thumbnailSide, true);
    std::lock_guard lock(decodedCache().mutex);
    return cachedLocked(Size::Thumbnail, trackFile, nullptr);
}

// The caller holds the cache's lock. A null image is an answer, no cover; std::nullopt means the
// picture has yet to be decoded.
std::optional<QImage> Artwork::cachedLocked(Size size, const QUrl &trackFile, QImage *tile) const
{
    DecodedCache &cache = decodedCache();
    const bool forRows = size == Size::Thumbnail;
    if (m_undecodable)
        return QImage();
    if (const Decoded *found = cache.of(forRows).object(m_serial)) {
        // A miss that tried a.mp3 answers a.mp3 again, or a caller naming no track, but b.mp3 gets
        // a new attempt.
        if (!found->image.isNull() || trackFile.isEmpty() || found->triedFile == trackFile)
            return found->image;
    }
    // A row's thumbnail is cut from the tile when that is decoded already.
    if (forRows && tile) {
        // A cached miss leaves `tile` null, so decoded() goes to the source.
        if (const Decoded *found = cache.images.object(m_serial))
            *tile = found->image;
    }
    return std::nullopt;
}

QImage Artwork::decoded(Size size, const QUrl &trackFile) const
{
    const bool forRows = size == Size::Thumbnail;
    const int side = forRows ? thumbnailSide : maxStoredSide;
    if (!m_square.isNull())
        return forRows ? squareOf(m_square, side, true) : m_square;

    DecodedCache &cache = decodedCache();
    QImage tile;
    {
        std::lock_guard lock(cache.mutex);
        if (std::optional<QImage> cached = cachedLocked(size, trackFile, &tile))
            return *cached;
    }

    // Done without the lock: decodeFromSource() takes it itself, and one thread must not lock a
    // std::mutex twice. Two threads may therefore decode the same picture; the later insert
    // replaces the earlier.
    QString movedTo;
    bool undecodable = false;
    const QImage result = !tile.isNull() ? squareOf(tile, side, true)
                                         : decodeFromSource(side, trackFile, &movedTo, &undecodable);

    std::lock_guard lock(cache.mutex);
    if (undecodable) {
        m_undecodable = true;
        cache.thumbnails.remove(m_serial);
        cache.images.remove(m_serial);
        return {};
    }
    if (!movedTo.isEmpty())
        m_file = movedTo;
    // The cache owns the new entry and, at the default cost of 1 each, drops the least recently
    // used once its limit is passed.
    cache.of(forRows).insert(m_serial, new Decoded{result, result.isNull() ? trackFile : QUrl()});
    return result;
}

QImage Artwork::decodeFromSource(int side, const QUrl &trackFile, QString *movedTo, bool *undecodable) const
{
    QByteArray bytes = m_bytes;
    if (bytes.isEmpty()) {
        QString file;
        {
            std::lock_guard lock(decodedCache().mutex);
            file = m_file;
        }
        bytes = readFirstPicture(file);
        // The file may have changed since it was identified, so its picture counts only if hashes
        // and length still match.
        if (identify(bytes) != m_identity) {
            bytes.clear();
            const QString other = trackFile.isLocalFile() ? trackFile.toLocalFile() : QString();
            if (!other.isEmpty() && other != file) {
                bytes = readFirstPicture(other);
                if (identify(bytes) == m_identity)
                    *movedTo = other;
                else
                    bytes.clear();
            }
        }
        if (bytes.isEmpty())
            return {};
    }
    const QImage image = decodeCoverPicture(bytes, side);
    decodes.fetch_add(1, std::memory_order_relaxed);
    if (image.isNull()) {
        *undecodable = true;
        return {};
    }
    return squareOf(image, side, side == thumbnailSide);
}

qsizetype Artwork::memoryBytes() const
{
    // The lock is for m_file, which another thread may be changing.
    std::lock_guard lock(decodedCache().mutex);
    return qsizetype(sizeof(Artwork)) + m_file.capacity() * qsizetype(sizeof(QChar)) + m_bytes.capacity() +
           m_square.sizeInBytes();
}

int Artwork::decodeCount()
{
    return decodes.load(std::memory_order_relaxed);
}

void Artwork::clearDecodedCache()
{
    DecodedCache &cache = decodedCache();
    std::lock_guard lock(cache.mutex);
    // Remembered misses go too, while m_undecodable marks and the decode count stay.
    cache.thumbnails.clear();
    cache.images.clear();
}
