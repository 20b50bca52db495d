#include "cover_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

QString CoverFiles::urlFor(const std::shared_ptr<const Artwork> &artwork)
{
    if (!artwork)
        return {};
    const auto found = m_files.find(artwork.get());
    if (found != m_files.end()) {
        // The same address may come back for a new picture once the old one is freed.
        if (found->second.artwork.lock() == artwork)
            return found->second.url;
        QFile::remove(found->second.path);
        m_files.erase(found);
    }
    if (!ensureFolder())
        return {};
    dropExpired();

    // A new name for every picture written: viewers keep what they loaded under an address.
    const QString path = m_folder->filePath(QStringLiteral("cover-%1.%2").arg(++m_written).arg(artwork->encodedSuffix()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(artwork->encoded()) != artwork->encoded().size() ||
        !file.commit())
        return {};
    const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    m_files.emplace(artwork.get(), Entry{artwork, url, path});
    return url;
}

bool CoverFiles::ensureFolder()
{
    if (m_folder)
        return true;
    if (m_folderFailed)
        return false;
    // Asked of the environment, not QStandardPaths, which complains aloud when it is unset.
    QString parent = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (parent.isEmpty() || !QFileInfo(parent).isDir())
        parent = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (parent.isEmpty() || !QDir().mkpath(parent)) {
        m_folderFailed = true;
        return false;
    }
    m_folder.emplace(QDir(parent).filePath(QStringLiteral("orvella-covers-XXXXXX")));
    if (!m_folder->isValid()) {
        m_folder.reset();
        m_folderFailed = true;
        return false;
    }
    return true;
}

void CoverFiles::dropExpired()
{
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (it->second.artwork.expired()) {
            QFile::remove(it->second.path);
            it = m_files.erase(it);
        } else {
            ++it;
        }
    }
}
