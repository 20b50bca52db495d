#pragma once

#include <QCollator>
#include <QList>
#include <QUrl>

// The file browser's order of names: case ignored, runs of digits by their value, in the user's
// locale. Shared by the playlist's intake and by whatever lists files for it.
namespace NaturalOrder {

// A collator set up for that order. Collators are not thread-safe: one per thread.
QCollator collator();

// `urls` sorted by file name in that order; stable.
QList<QUrl> sortedByFileName(const QList<QUrl> &urls);

} // namespace NaturalOrder
