#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// What the player's command line names: files, folders or playlists to open, as paths or file://
// addresses (what a file manager's "Open with" passes). The player has no options. Each argument
// becomes one address, for the intake that every way of opening files shares to check.
struct CommandLine
{
    struct Argument
    {
        QUrl url;
        // As it was typed, for the line that says why it was left out.
        QString shown;
    };
    QList<Argument> arguments;

    // `arguments` without the program's name, as the system passed them (a name need not be UTF-8);
    // relative paths are taken from `workingFolder`.
    static CommandLine parse(const QList<QByteArray> &arguments, const QString &workingFolder);
    static CommandLine parse(const QStringList &arguments, const QString &workingFolder);
};
