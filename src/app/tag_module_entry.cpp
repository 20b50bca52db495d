// The tag reader's module: TagLib and the bounded reading of tags, reached through these two
// functions only.
#include "app/tag_module_entry.h"

extern "C" __attribute__((visibility("default"))) void orvellaReadMetadata(const QString &path,
                                                                           FileMetadata *out)
{
    *out = readFileMetadata(path);
}

extern "C" __attribute__((visibility("default"))) void orvellaReadPicture(const QString &path,
                                                                          QByteArray *out)
{
    *out = readFirstPicture(path);
}
