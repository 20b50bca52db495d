#pragma once

#include <QByteArrayView>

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

} // namespace Id3v2Check
