#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

// A look at an ID3v2 tag before the tag library parses it. The library follows chapter frames
// into the frames they embed by recursion, with no depth limit, and turns every text frame into
// wide strings several times over: a crafted tag can exhaust the stack, or take minutes and
// gigabytes. This walks the frames the way the library will, without recursion or copies of text,
// and says whether the tag stays within bounds that no real tag comes near.
namespace Id3v2Check {

// Bounds of a tag the library is allowed to parse.
constexpr qsizetype maxTagBytes = 32 * 1024 * 1024; // the frames area, covers included
constexpr int maxFrames = 2048;                     // all frames, chapters' embedded ones too
constexpr int maxDepth = 8;                         // a frame in a chapter in a table of contents is 3
constexpr qsizetype maxTextFrameBytes = 64 * 1024;  // one text, comment, lyrics or link frame
constexpr qsizetype maxTextBytes = 1024 * 1024;     // all of them together

constexpr qsizetype headerSize = 10;

// The size of the whole tag (header, frames, padding and footer) whose 10-byte header `header`
// is, as the library reads it; none when `header` is not an ID3v2 header.
std::optional<qint64> completeSize(QByteArrayView header);

// Whether the library may parse the tag. `tag` holds the tag from its header on, as far as the
// file goes (it may be cut short, which the library copes with). A tag whose size field is not
// valid is harmless: the library parses none of it.
bool withinBounds(QByteArrayView tag);

// Reads up to `length` bytes at `offset` from a tag's first byte; short where the file ends.
using TagReader = std::function<QByteArray(qint64 offset, qint64 length)>;

// What can be kept of a tag out of bounds: the same tag with every text frame over the bounds left
// out (each one alone: one over its own bound, or any that would take all texts together over
// theirs), and, when it is still too big, its pictures left out as well; the rest of its frames as
// they stand, no padding, no footer. Only the tag's frame headers are read before the frames that
// stay. None when what is left still breaks a bound (nesting, number of frames, compression, size)
// or the tag is of a kind whose frames cannot be taken out one by one (version 2.2, or version 2.3
// unsynchronised as a whole).
std::optional<QByteArray> keptPart(const TagReader &read);

} // namespace Id3v2Check
