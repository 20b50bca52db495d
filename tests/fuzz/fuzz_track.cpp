// Builds a Track from arbitrary bytes: the first byte picks the file name's extension, the rest is
// written to a temporary file of that name and read as the player reads every added file. An MP3
// is also read by TagLib alone: the quick reading of common MP3s must give the same.
#include "model/cover_art_store.h"
#include "model/metadata_reader.h"
#include "model/track.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace {

const char *const extensions[] = {"mp3", "m4a", "aac", "flac", "ogg", "opus", "oga",
                                  "spx", "wav", "aif", "aiff", "wma", "asf",  "ape",
                                  "mpc", "wv",  "tta", "dsf",  "dff", "mp4",  ""};
constexpr size_t extensionCount = sizeof extensions / sizeof *extensions;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv); // image plugins for the covers
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const QString folder = QDir::temp().filePath(QStringLiteral("orvella-fuzz-%1").arg(::getpid()));
    QDir().mkpath(folder);
    const char *extension = extensions[data[0] % extensionCount];
    const QString path = folder + QStringLiteral("/input") +
                         (*extension ? QLatin1Char('.') + QLatin1String(extension) : QString());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    file.close();
    CoverArtStore covers;
    const Track track = Track::read(QUrl::fromLocalFile(path), covers);
    if (track.title().isEmpty())
        __builtin_trap(); // a track always has a title
    if (QLatin1String(extension) == QLatin1String("mp3")) {
        const FileMetadata read = readFileMetadata(path);
        const FileMetadata library = readFileMetadataWithLibrary(path);
        if (read.title != library.title || read.artist != library.artist || read.album != library.album ||
            read.durationSeconds != library.durationSeconds || read.firstPicture != library.firstPicture)
            __builtin_trap();
    }
    return 0;
}
