#pragma once

#include <QList>
#include <QUrl>

class PlayerManager;

// Opening files from outside the window (the command line, a file manager's "Open with", another
// launch, the bus): they are added as if chosen in the open panel and, when nothing is playing, the
// first of them in the playlist's order starts, even one that was already in the list.
void openFiles(PlayerManager &engine, const QList<QUrl> &urls);
