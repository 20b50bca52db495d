#pragma once

#include <QByteArrayList>
#include <QString>

// The two questions a command line can ask without starting the player: its usage and its version.
// They are answered on standard output before any window, bus or running player is touched.
namespace Usage {

enum class Request { Run, Help, Version };

struct Reading
{
    Request request = Request::Run;
    // The arguments to open, `--` taken out: after it every argument is a file, even "--help".
    QByteArrayList files;
};

// "--help" (or "-h") and "--version" anywhere before a `--` ask their question; the first one wins.
// Everything else is a file, as before.
Reading read(const QByteArrayList &arguments);

// What `orvella --help` prints: the synopsis and options of the manual page, in the player's language.
QString helpText();
// What `orvella --version` prints: the program's name and version.
QString versionText();

} // namespace Usage
