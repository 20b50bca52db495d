#pragma once

#include "artwork.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <unordered_map>

// Turns embedded picture bytes into shared Artwork. Identical bytes (the tracks of one album) give
// the same Artwork object, decoded once; a picture that does not decode gives none. Safe to call
// from several threads at once; two threads asking for the same picture decode it once, the second
// waiting for the first. Call it from threads of a pool of your own, not Qt's global pool: decoding
// scales large pictures on the global pool and waits for it, which would deadlock if all of its
// threads were waiting here.
class CoverArtStore
{
public:
    CoverArtStore() = default;
    CoverArtStore(const CoverArtStore &) = delete;
    CoverArtStore &operator=(const CoverArtStore &) = delete;

    std::shared_ptr<const Artwork> artworkFor(const QByteArray &pictureBytes);

    // Distinct pictures decoded since the store was made, for benchmarks.
    int decodeCount() const;

private:
    struct Key
    {
        quint64 a = 0, b = 0;
        qsizetype size = 0;
        bool operator==(const Key &) const = default;
    };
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

    static Key keyFor(const QByteArray &bytes);
    void dropExpiredSlotsLocked();

    mutable std::mutex m_mutex;
    std::unordered_map<Key, std::shared_ptr<Slot>, KeyHash> m_slots;
    size_t m_pruneAt = 1024;
    int m_decodes = 0;
};

// The image format of picture bytes ("jpeg", "png", "gif", "bmp", "webp") told from their first
// bytes; empty when they are none of these.
QByteArray pictureFormat(const QByteArray &bytes);

// Decodes picture bytes into an image no larger than a stored cover needs: scaled down while
// decoding where the format allows, within Qt's image allocation limit. Null when the bytes are not
// a picture, or one too large to decode.
QImage decodeCoverPicture(const QByteArray &pictureBytes);
