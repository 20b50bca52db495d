#pragma once

#include "model/artwork.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <unordered_map>

// Cover pictures as files, for programs that show what is playing and take a picture's address
// (media widgets, notifications). Each distinct cover is written once, when first asked for, into a
// private folder of the user's runtime folder (memory-backed, gone at logout), or of the cache
// folder when there is none. Files of covers no track holds any more are removed; the folder goes
// with the object.
class CoverFiles
{
public:
    // Removes the folders that players no longer running left behind (a player that was killed
    // cannot remove its own).
    CoverFiles();
    CoverFiles(const CoverFiles &) = delete;
    CoverFiles &operator=(const CoverFiles &) = delete;

    // The file:// address of `artwork`'s file, decoded and written now if needed (read from
    // `trackFile` when the picture is no longer where it was found); empty when it could not be.
    QString urlFor(const std::shared_ptr<const Artwork> &artwork, const QUrl &trackFile = {});

    // Where the folders go: the runtime folder, else the cache folder; empty when neither is there.
    static QString parentFolder();
    // The folders of `parent` whose owning process is gone, and removes them.
    static void removeLeftovers(const QString &parent);

private:
    struct Entry
    {
        std::weak_ptr<const Artwork> artwork;
        QString url;
        QString path;
    };

    bool ensureFolder();
    void dropExpired();

    std::optional<QTemporaryDir> m_folder;
    bool m_folderFailed = false;
    std::unordered_map<const Artwork *, Entry> m_files;
    quint64 m_written = 0;
};
