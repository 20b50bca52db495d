#pragma once

#include <QString>

// Writes one line to standard output and flushes it, so that the line is there at once even when
// the output is a pipe or a file.
void writeConsoleLine(const QString &text);
