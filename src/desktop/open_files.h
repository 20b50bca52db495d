#pragma once

#include "engine/import_queue.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>

class PlayerManager;

// Called with what one hand-over could not open (lines as on standard error), once it is read.
using ProblemsHandler = std::function<void(const QStringList &problems)>;

// Opening things from outside the window (the command line, a file manager's "Open with", another
// launch, the bus). Each hand-over goes to the engine's import queue and so passes the one intake
// filter, off the main thread; what it lets through is added in its order (folders and playlists
// in their own), and the first of the opened files plays as soon as it is in, its entry new or
// already in the list. Answers at once. What was left out is written to standard error, one line
// each, and the lines go to `showProblems` (when there are any and it is set).
void openItems(PlayerManager &engine, QList<ImportQueue::Item> items, ProblemsHandler showProblems);

// The same for addresses handed over the bus.
void openAddresses(PlayerManager &engine, const QList<QUrl> &urls, ProblemsHandler showProblems);

// How an address from the bus is named in messages: its path when it names a local one.
QString shownAddress(const QUrl &url);

// Writes each line to standard error.
void writeProblems(const QStringList &problems);
