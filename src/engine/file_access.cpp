#include "engine/file_access.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

bool LocalFileAccess::startAccessing(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    // Asked once for every file added, on the main thread: two system calls, nothing cached.
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    struct stat st = {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.constData(), R_OK) == 0;
}

void LocalFileAccess::stopAccessing(const QUrl &)
{
}
