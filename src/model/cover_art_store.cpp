#include "model/cover_art_store.h"

#include <QBuffer>
#include <QHashFunctions>
#include <QImageReader>

QByteArray pictureFormat(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QByteArrayLiteral("jpeg");
    if (bytes.startsWith("\x89PNG"))
        return QByteArrayLiteral("png");
    if (bytes.startsWith("GIF8"))
        return QByteArrayLiteral("gif");
    if (bytes.startsWith("BM"))
        return QByteArrayLiteral("bmp");
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QByteArrayLiteral("webp");
    return {};
}

namespace {

// What one decode may hold: a picture decoded whole, or a JPEG decoded scaled down (which is all
// it needs to be, whatever its size).
constexpr qint64 maxFullDecodePixels = qint64(32) << 20; // 128 MB at four bytes a pixel
constexpr qint64 maxScaledDecodePixels = qint64(16) << 20;
// A JPEG needs at least a few bits for every block of 8 x 8 pixels, even one of a flat colour: a
// header claiming far more pixels than its bytes can carry is lying.
constexpr qint64 maxJpegPixelsPerByte = 4096;

// The size the JPEG decoder works at when asked for `scaled`: it scales by an eighth at best,
// to the smallest multiple of one eighth that still covers the request.
QSize jpegDecodeSize(QSize full, QSize scaled)
{
    const double factor =
        qMin(double(full.width()) / scaled.width(), double(full.height()) / scaled.height());
    const int eighths = qBound(1, qCeil(8 / factor), 8);
    return {qCeil(full.width() * eighths / 8.0), qCeil(full.height() * eighths / 8.0)};
}

qint64 pixels(QSize size)
{
    return qint64(size.width()) * size.height();
}

} // namespace

namespace {

// Sets `reader` up to decode a picture whose short side covers `side`, and tells whether the decode
// stays within the limits above. `size` is what the header tells, invalid when it tells nothing.
bool prepareDecode(QImageReader &reader, const QByteArray &format, qsizetype byteCount, int side, QSize size)
{
    if (!size.isValid())
        return true;
    // Only the middle square is shown, at most `side` wide: ask the decoder for the smallest image
    // whose short side still covers that.
    QSize wanted = size;
    const int shortSide = qMin(size.width(), size.height());
    if (shortSide > side) {
        const double factor = double(side) / shortSide;
        wanted = QSize(qMax(side, qCeil(size.width() * factor)), qMax(side, qCeil(size.height() * factor)));
        reader.setScaledSize(wanted);
    }
    // What the decoder will really allocate, which Qt's own limit does not see for a scaled
    // decode: a header promising 30000 x 30000 pixels must cost nothing. The limits do not depend
    // on `side`, so what is refused at one size is refused at every size.
    const QSize atStoredSide =
        shortSide > Artwork::maxStoredSide
            ? QSize(qMax(Artwork::maxStoredSide,
                         qCeil(size.width() * double(Artwork::maxStoredSide) / shortSide)),
                    qMax(Artwork::maxStoredSide,
                         qCeil(size.height() * double(Artwork::maxStoredSide) / shortSide)))
            : size;
    if (format == "jpeg")
        return pixels(jpegDecodeSize(size, atStoredSide)) <= maxScaledDecodePixels &&
               pixels(size) / qMax<qint64>(1, byteCount) <= maxJpegPixelsPerByte;
    return pixels(size) <= maxFullDecodePixels;
}

} // namespace

QImage decodeCoverPicture(const QByteArray &pictureBytes, int side)
{
    QByteArray bytes = pictureBytes; // shares the data; QBuffer needs a non-const array
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Named when it can be told from its first bytes: otherwise Qt loads every image plugin it has
    // (TIFF, MNG, …) to ask each whether it reads these bytes, which stays in memory for good.
    const QByteArray format = pictureFormat(pictureBytes);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(true);
    if (!prepareDecode(reader, format, pictureBytes.size(), side, reader.size()))
        return {};
    QImage image = reader.read();
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return {};
    return image;
}

int coverPictureSide(const QByteArray &pictureBytes)
{
    if (pictureBytes.isEmpty())
        return 0;
    QByteArray bytes = pictureBytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = pictureFormat(pictureBytes);
    QImageReader reader(&buffer, format);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1) {
        // Nothing to judge it by but a decode, as a draw would do.
        const QImage image = decodeCoverPicture(pictureBytes);
        return image.isNull() ? 0 : qMin(Artwork::maxStoredSide, qMin(image.width(), image.height()));
    }
    if (!prepareDecode(reader, format, pictureBytes.size(), Artwork::maxStoredSide, size))
        return 0;
    return qMin(Artwork::maxStoredSide, qMin(size.width(), size.height()));
}

std::shared_ptr<const Artwork> CoverArtStore::artworkFor(const QByteArray &pictureBytes, const QString &file)
{
    return artworkFor(pictureBytes, &file);
}

std::shared_ptr<const Artwork> CoverArtStore::artworkFor(const QByteArray &pictureBytes)
{
    return artworkFor(pictureBytes, nullptr);
}

std::shared_ptr<const Artwork> CoverArtStore::artworkFor(const QByteArray &pictureBytes, const QString *file)
{
    if (pictureBytes.isEmpty())
        return nullptr;
    const Key key = Artwork::identify(pictureBytes);
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(m_mutex);
        auto &entry = m_slots[key];
        if (!entry)
            entry = std::make_shared<Slot>();
        slot = entry;
        if (m_slots.size() >= m_pruneAt)
            dropExpiredSlotsLocked();
    }

    // Held while looking, so that a second thread wanting the same picture waits for this one.
    std::lock_guard slotLock(slot->mutex);
    if (auto artwork = slot->artwork.lock())
        return artwork;
    if (slot->undecodable)
        return nullptr;

    const int side = coverPictureSide(pictureBytes);
    {
        std::lock_guard lock(m_mutex);
        ++m_examined;
    }
    if (side <= 0) {
        slot->undecodable = true;
        return nullptr;
    }
    auto artwork = std::make_shared<const Artwork>(file ? Artwork::inFile(key, *file, side)
                                                        : Artwork::fromBytes(pictureBytes, side));
    slot->artwork = artwork;
    return artwork;
}

int CoverArtStore::examinedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_examined;
}
void CoverArtStore::dropExpiredSlotsLocked()
{
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        // A slot in use by another thread right now is kept: its use count is above one.
        if (it->second.use_count() == 1 && !it->second->undecodable && it->second->artwork.expired())
            it = m_slots.erase(it);
        else
            ++it;
    }
    m_pruneAt = qMax<size_t>(1024, m_slots.size() * 2);
}
