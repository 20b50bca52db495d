#include "artwork.h"

#include "cover_art_store.h"

#include <QBuffer>
#include <QCache>
#include <QImageReader>
#include <QImageWriter>

#include <atomic>
#include <mutex>

namespace {

// Both places that show a cover fill a square with it, cut to the middle, so the middle square is
// all that is ever seen.
QImage centreSquare(const QImage &image)
{
    const int side = qMin(image.width(), image.height());
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

QByteArray encode(const QImage &square, int jpegQuality)
{
    const bool opaque = !square.hasAlphaChannel();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, opaque ? QByteArrayLiteral("jpg") : QByteArrayLiteral("png"));
    if (opaque)
        writer.setQuality(jpegQuality);
    writer.write(square.convertToFormat(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32));
    buffer.close();
    // The buffer grew in steps while the encoder wrote; what is kept is the picture only.
    bytes.squeeze();
    return bytes;
}

QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, pictureFormat(bytes));
    return reader.read();
}

// The decoded thumbnails of the covers drawn lately. More than a tall window's rows, so that
// scrolling back and forth decodes nothing twice.
class ThumbnailCache
{
public:
    static constexpr int capacity = 64;

    QImage get(quint64 serial, const QByteArray &encoded)
    {
        std::lock_guard lock(m_mutex);
        if (const QImage *cached = m_images.object(serial))
            return *cached;
        auto *image = new QImage(decode(encoded).convertToFormat(QImage::Format_ARGB32_Premultiplied));
        const QImage result = *image;
        m_images.insert(serial, image);
        return result;
    }

private:
    std::mutex m_mutex;
    QCache<quint64, QImage> m_images{capacity};
};

ThumbnailCache &thumbnailCache()
{
    static ThumbnailCache cache;
    return cache;
}

std::atomic<quint64> nextSerial{1};

} // namespace

Artwork Artwork::fromImage(const QImage &image)
{
    QImage square = centreSquare(image);
    if (square.width() > maxStoredSide)
        square = square.scaled(maxStoredSide, maxStoredSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    Artwork artwork;
    artwork.m_side = square.width();
    artwork.m_serial = nextSerial.fetch_add(1, std::memory_order_relaxed);
    artwork.m_encoded = encode(square, 85);
    const QImage thumb =
        square.width() > thumbnailSide
            ? square.scaled(thumbnailSide, thumbnailSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            : square;
    artwork.m_thumbnailEncoded = encode(thumb, 88);
    return artwork;
}

QImage Artwork::image() const
{
    return decode(m_encoded);
}

QImage Artwork::thumbnail() const
{
    return thumbnailCache().get(m_serial, m_thumbnailEncoded);
}

QString Artwork::encodedSuffix() const
{
    return pictureFormat(m_encoded) == "png" ? QStringLiteral("png") : QStringLiteral("jpg");
}

qsizetype Artwork::memoryBytes() const
{
    return m_encoded.capacity() + m_thumbnailEncoded.capacity();
}
