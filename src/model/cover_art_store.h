#pragma once

#include "model/artwork.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <unordered_map>

// Turns embedded picture bytes into shared Artwork, without decoding them: identical bytes (the
// tracks of one album) give the same Artwork object, and a picture is only looked at once, its
// header read to learn its size and to leave out what would not decode (not a picture, a header
// claiming more pixels than a cover may hold). The picture itself is decoded when it is first
// drawn; see Artwork. Safe to call from several threads at once; two threads asking for the same
// picture look at it once, the second waiting for the first.
class CoverArtStore
{
public:
    CoverArtStore() = default;
    CoverArtStore(const CoverArtStore &) = delete;
    CoverArtStore &operator=(const CoverArtStore &) = delete;

    // The Artwork of `pictureBytes`, the first embedded picture of `file`, where they are read
    // again when drawn; null when they are no picture to show.
    std::shared_ptr<const Artwork> artworkFor(const QByteArray &pictureBytes, const QString &file);
    // The same for bytes that come from no file: they are kept as they are.
    std::shared_ptr<const Artwork> artworkFor(const QByteArray &pictureBytes);

    // Distinct pictures looked at since the store was made (their headers read), for benchmarks.
    int examinedCount() const;

private:
    using Key = Artwork::Identity;
    struct KeyHash
    {
        size_t operator()(const Key &key) const noexcept { return size_t(key.a); }
    };
    // One per distinct picture. The Artwork itself belongs to the tracks: once the last of them is
    // gone the picture is freed, and the slot only remembers how to make it again.
    struct Slot
    {
        std::mutex mutex;
        std::weak_ptr<const Artwork> artwork;
        bool undecodable = false;
    };

    std::shared_ptr<const Artwork> artworkFor(const QByteArray &pictureBytes, const QString *file);
    void dropExpiredSlotsLocked();

    mutable std::mutex m_mutex;
    std::unordered_map<Key, std::shared_ptr<Slot>, KeyHash> m_slots;
    size_t m_pruneAt = 1024;
    int m_examined = 0;
};

// The image format of picture bytes ("jpeg", "png", "gif", "bmp", "webp") told from their first
// bytes; empty when they are none of these.
QByteArray pictureFormat(const QByteArray &bytes);

// Decodes picture bytes into an image whose short side is `side` pixels, or its own when that is
// smaller: scaled down while decoding where the format allows, within Qt's image allocation limit.
// Null when the bytes are not a picture, or one too large to decode.
QImage decodeCoverPicture(const QByteArray &pictureBytes, int side = Artwork::maxStoredSide);

// The side of the middle square a cover of these bytes is shown at (at most maxStoredSide), told
// from the picture's header where it can be, and 0 when decodeCoverPicture would refuse them or
// the header is not a picture's. A picture whose header tells no size is decoded to find out.
int coverPictureSide(const QByteArray &pictureBytes);
