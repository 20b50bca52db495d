#pragma once

#include <QtGlobal>

// A look at an MP4 file's atoms before the tag library reads them. The library follows container
// atoms into their children by recursion, with no depth limit: a file of atoms nested some tens
// of thousands deep exhausts the stack. This walks the atom tree the way the library will,
// without recursion, reading only the atoms' headers.
namespace Mp4Check {

constexpr int maxDepth = 32; // real files nest some 8 deep
constexpr int maxAtoms = 200000;

// Whether the library may read the atoms of the file open on `fd`, of `fileSize` bytes, when it
// is shown the file from `start` on.
bool withinBounds(int fd, qint64 start, qint64 fileSize);

} // namespace Mp4Check
