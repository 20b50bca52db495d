#pragma once

#include <QString>

#include <functional>

// Where the player's console lines go. By default each is written to standard output and flushed,
// so that it is there at once even when the output is a pipe or a file; tests put a sink of their
// own in its place to read the lines as text.
using ConsoleSink = std::function<void(const QString &line)>;

// Hands one line (without its newline) to the current sink. May be called from any thread; lines
// reach the sink one at a time, in the order they were written.
void writeConsoleLine(const QString &text);

// Puts `sink` in place and returns the sink it replaces, so that the caller can put that one back.
// An empty sink stands for standard output. A sink must not write console lines itself.
ConsoleSink setConsoleSink(ConsoleSink sink);
