#include "engine/file_access.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Asked once for every file added, on the main thread: two system calls, nothing cached.
bool isReadableFile(const QByteArray &path)
{
    struct stat st = {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.constData(), R_OK) == 0;
}

} // namespace

bool LocalFileAccess::startAccessing(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    return isReadableFile(QFile::encodeName(url.toLocalFile()));
}

bool LocalFileAccess::startAccessingFile(const TrackLocation &location)
{
    return location.isLocalFile() ? isReadableFile(QFile::encodeName(location.localPath()))
                                  : startAccessing(location.url());
}

void LocalFileAccess::stopAccessing(const QUrl &)
{
}
