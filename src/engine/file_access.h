#pragma once

#include "model/track.h"

#include <QUrl>

// The right to read a file the user chose. Linux has no sandbox grant to ask for: access counts as
// granted when this process can read the file, and giving it back does nothing. The engine's
// bookkeeping of every grant, and their release in order when it goes away, stays the same on
// every platform, so it lives behind this interface and tests can count the calls.
class FileAccess
{
public:
    virtual ~FileAccess() = default;

    // Answers whether access was granted.
    virtual bool startAccessing(const QUrl &url) = 0;
    virtual void stopAccessing(const QUrl &url) = 0;
    // The same for a track's file, as the track keeps it: called once per entry of a long import,
    // on the main thread, where building an address for each would cost more than the answer.
    virtual bool startAccessingFile(const TrackLocation &location) { return startAccessing(location.url()); }
    virtual void stopAccessingFile(const TrackLocation &location) { stopAccessing(location.url()); }
    // The same for a file the intake found a readable regular file a moment ago, on the thread
    // that read it: where that finding is the grant, nothing needs asking again.
    virtual bool startAccessingCheckedFile(const TrackLocation &location)
    {
        return startAccessingFile(location);
    }
};

class LocalFileAccess final : public FileAccess
{
public:
    bool startAccessing(const QUrl &url) override;
    void stopAccessing(const QUrl &url) override;
    bool startAccessingFile(const TrackLocation &location) override;
    void stopAccessingFile(const TrackLocation &) override {}
    // A local file the intake checked is granted as it stands: no system call on the main thread
    // for each entry of a long import.
    bool startAccessingCheckedFile(const TrackLocation &location) override { return location.isLocalFile(); }
};
