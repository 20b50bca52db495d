#include "engine/file_access.h"

#include <QFileInfo>

bool LocalFileAccess::startAccessing(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    return info.isFile() && info.isReadable();
}

void LocalFileAccess::stopAccessing(const QUrl &)
{
}
