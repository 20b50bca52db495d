#pragma once

// What the program finds in the tag reader's module (TagLib), by these names.
#include "model/metadata_reader.h"

// readFileMetadata() and readFirstPicture() of the module, writing their answer to `out`.
using OrvellaReadMetadataFunction = void (*)(const QString &path, FileMetadata *out);
using OrvellaReadPictureFunction = void (*)(const QString &path, QByteArray *out);

inline constexpr const char *orvellaReadMetadataSymbol = "orvellaReadMetadata";
inline constexpr const char *orvellaReadPictureSymbol = "orvellaReadPicture";
