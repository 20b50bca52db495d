#include "artwork.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

namespace {

// Both places that show a cover fill a square with it, cut to the middle, so the middle square is
// all that is ever seen.
QImage centreSquare(const QImage &image)
{
    const int side = qMin(image.width(), image.height());
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
}

} // namespace

Artwork Artwork::fromImage(const QImage &image)
{
    QImage square = centreSquare(image);
    if (square.width() > maxStoredSide)
        square = square.scaled(maxStoredSide, maxStoredSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    Artwork artwork;
    artwork.m_side = square.width();
    const bool opaque = !square.hasAlphaChannel();
    QBuffer buffer(&artwork.m_encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, opaque ? QByteArrayLiteral("jpg") : QByteArrayLiteral("png"));
    if (opaque)
        writer.setQuality(90);
    writer.write(square.convertToFormat(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32));

    const QImage thumb =
        square.width() > thumbnailSide
            ? square.scaled(thumbnailSide, thumbnailSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            : square;
    artwork.m_thumbnail = thumb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return artwork;
}

QImage Artwork::image() const
{
    QBuffer buffer;
    buffer.setData(m_encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

QString Artwork::encodedSuffix() const
{
    return m_encoded.startsWith("\x89PNG") ? QStringLiteral("png") : QStringLiteral("jpg");
}

qsizetype Artwork::memoryBytes() const
{
    return m_encoded.capacity() + m_thumbnail.sizeInBytes();
}
