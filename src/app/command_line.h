#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// What the player's command line holds: files to open, as paths or file:// addresses (what a file
// manager's "Open with" passes). The player has no options; anything that is not a readable file
// is reported and left out.
struct CommandLine
{
    QList<QUrl> files;
    // One line per argument left out, ready for standard error.
    QStringList complaints;

    // `arguments` without the program's name; relative paths are taken from `workingFolder`.
    static CommandLine parse(const QStringList &arguments, const QString &workingFolder);
};
