#include "open_files.h"

#include "player_manager.h"

#include <QDir>
#include <QSet>

namespace {

QUrl standardized(const QUrl &url)
{
    return url.isLocalFile() ? QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(url.toLocalFile())))
                             : url;
}

} // namespace

void openFiles(PlayerManager &engine, const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    engine.addFiles(urls);
    if (engine.isPlaying())
        return;
    QSet<QUrl> opened;
    for (const QUrl &url : urls)
        opened.insert(standardized(url));
    for (const Track &track : engine.playlist()) {
        if (opened.contains(standardized(track.url()))) {
            engine.load(track, true);
            return;
        }
    }
}
