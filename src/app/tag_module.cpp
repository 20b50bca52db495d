// The tag reading of the program itself: the same two functions the model declares, answered by
// the tag reader's module, loaded (TagLib with it) the first time a file's tags are read. Linked
// into the program as an object of its own, so that the model's TagLib reader is never linked in
// beside it.
#include "app/tag_module.h"

#include "app/module_loader.h"
#include "app/tag_module_entry.h"

#include <cstdio>

namespace {

constexpr const char *moduleFileName = "orvella_taglib.so";

struct Entries
{
    OrvellaReadMetadataFunction readMetadata = nullptr;
    OrvellaReadPictureFunction readPicture = nullptr;
};

// Loaded once, by whichever reading thread comes first; the others wait for it.
const Entries &entries()
{
    static const Entries loaded = [] {
        Entries result;
        QString why;
        result.readMetadata = reinterpret_cast<OrvellaReadMetadataFunction>(
            ModuleLoader::symbol(moduleFileName, orvellaReadMetadataSymbol, &why));
        if (result.readMetadata)
            result.readPicture = reinterpret_cast<OrvellaReadPictureFunction>(
                ModuleLoader::symbol(moduleFileName, orvellaReadPictureSymbol, &why));
        if (!result.readMetadata || !result.readPicture) {
            // Every file then reads as untagged: said once, where a user or a bug report sees it.
            result = {};
            std::fprintf(stderr, "orvella: no se puede cargar el lector de etiquetas: %s\n",
                         why.toLocal8Bit().constData());
            std::fflush(stderr);
        }
        return result;
    }();
    return loaded;
}

} // namespace

void TagModule::load()
{
    (void)entries();
}

FileMetadata readFileMetadata(const QString &path)
{
    FileMetadata metadata;
    if (const OrvellaReadMetadataFunction read = entries().readMetadata)
        read(path, &metadata);
    return metadata;
}

QByteArray readFirstPicture(const QString &path)
{
    QByteArray picture;
    if (const OrvellaReadPictureFunction read = entries().readPicture)
        read(path, &picture);
    return picture;
}
