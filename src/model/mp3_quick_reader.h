#pragma once

#include "model/metadata_reader.h"

#include <optional>

class FileReads;

// The common MP3, read without the tag library: an ID3v2.3 or 2.4 tag at the very front that names
// the title, the artist and the album in plain text frames, followed at once by MPEG audio whose
// first frame carries a Xing, Info or VBRI header (what encoders write). Gives what the library
// gives for such a file, byte for byte and to the millisecond; none for every other file, or
// wherever the library's reading could differ (unsynchronised or compressed frames, user text
// frames, an APE tag to look in, a stream length to be counted from its last frame, texts outside
// the Basic Multilingual Plane), and the library reads that file. A tag library parse of a small
// file makes some six hundred allocations; this makes a handful.
namespace Mp3QuickReader {

// `reads` is the open file, already checked as the library would be allowed to read it from its
// first byte on. `picturesOnly` leaves the texts and the length out, as readFirstPicture does.
std::optional<FileMetadata> read(FileReads &reads, bool picturesOnly);

} // namespace Mp3QuickReader
