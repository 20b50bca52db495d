#pragma once

#include "model/track.h"

#include <QList>
#include <QUrl>

#include <functional>

class CoverArtStore;

// Turns the files being added to the playlist into its new entries: leaves out the files it already
// lists, reads the rest and hands back their tracks in the order they are to be appended.
namespace TrackReader {

enum class Order {
    ByFileName, // the natural order of the file names, stable for equal names
    AsGiven,    // the order of the files as passed in
};

// What one reading gives.
struct Result
{
    // One track per new file, in the order asked for.
    QList<Track> tracks;
    // The files were read on threads of a pool of the reading's own, which is gone again: the heap
    // memory they freed stays with the process until it is handed back (releaseFreedMemory).
    bool readOnThreads = false;
};

// Called for each new file, in order, on the calling thread, before any file is read.
using NewFileHandler = std::function<void(const TrackLocation &location)>;

// The tracks of those of `urls` that are neither among `listed` nor named earlier in `urls`
// (compared by standardizedUrl), in `order`. Each is read as Track::read reads it, its cover
// through `covers`; past a few files the reading is spread over the cores, with the same result as
// reading them one by one. Tracks naming the same artist or album share one copy of that text.
// Blocks until every file is read; never fails (what cannot be read keeps its name-derived values).
Result read(const QList<QUrl> &urls, Order order, const QList<Track> &listed, CoverArtStore &covers,
            const NewFileHandler &onNewFile = {});

// One spelling for every way of naming a file ("a/../b", "./b", relative paths): what the
// duplicate check compares.
QUrl standardizedUrl(const QUrl &url);

} // namespace TrackReader
