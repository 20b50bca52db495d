#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

class FileIntake;
class PlayerManager;

// Opening things from outside the window (the command line, a file manager's "Open with", another
// launch, the bus). Each hand-over passes the one intake filter; what it lets through is added
// as if chosen in the open panel (folders and playlists in their own order), and the first of the
// opened files plays now, its entry new or already in the list. What was left out is written to
// standard error, one line each, and the lines are returned for the window to show.
QStringList openFiles(PlayerManager &engine, FileIntake &intake);

// The same for addresses handed over the bus.
QStringList openAddresses(PlayerManager &engine, const QList<QUrl> &urls);

// How an address from the bus is named in messages: its path when it names a local one.
QString shownAddress(const QUrl &url);

// Writes each line to standard error.
void writeProblems(const QStringList &problems);
