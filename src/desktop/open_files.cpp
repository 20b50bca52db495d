#include "open_files.h"

#include "player_manager.h"

#include <QSet>

void openFiles(PlayerManager &engine, const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    engine.addFiles(urls);
    if (engine.isPlaying())
        return;
    QSet<QUrl> opened;
    for (const QUrl &url : urls)
        opened.insert(PlayerManager::standardizedUrl(url));
    for (const Track &track : engine.playlist()) {
        if (opened.contains(PlayerManager::standardizedUrl(track.url()))) {
            engine.load(track, true);
            return;
        }
    }
}
