#include "desktop/cover_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// Each folder carries its player's process id, so that the next start can tell whose it is.
const QString folderPrefix = QStringLiteral("orvella-covers-");

bool processExists(qint64 pid)
{
    // Signal 0 only asks; a process of another user still exists.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

CoverFiles::CoverFiles()
{
    removeLeftovers(parentFolder());
}

QString CoverFiles::parentFolder()
{
    // Asked of the environment, not QStandardPaths, which complains aloud when it is unset.
    QString parent = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (parent.isEmpty() || !QFileInfo(parent).isDir())
        parent = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return parent;
}

void CoverFiles::removeLeftovers(const QString &parent)
{
    if (parent.isEmpty())
        return;
    const QFileInfoList folders = QDir(parent).entryInfoList(
        {folderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        // orvella-covers-PID-XXXXXX; anything else is not ours to judge.
        const QStringList parts = folder.fileName().mid(folderPrefix.size()).split(QLatin1Char('-'));
        bool isNumber = false;
        const qint64 pid = parts.size() == 2 ? parts.first().toLongLong(&isNumber) : 0;
        if (!isNumber || pid <= 0 || pid == qint64(::getpid()) || folder.isSymLink() || processExists(pid))
            continue;
        QDir(folder.filePath()).removeRecursively();
    }
}

QString CoverFiles::urlFor(const std::shared_ptr<const Artwork> &artwork, const QUrl &trackFile)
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

    const Artwork::EncodedFile encoded = artwork->encodedFile(trackFile);
    if (encoded.bytes.isEmpty())
        return {};
    // A new name for every picture written: viewers keep what they loaded under an address.
    const QString path =
        m_folder->filePath(QStringLiteral("cover-%1.%2").arg(++m_written).arg(encoded.suffix));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(encoded.bytes) != encoded.bytes.size() ||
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
    const QString parent = parentFolder();
    if (parent.isEmpty() || !QDir().mkpath(parent)) {
        m_folderFailed = true;
        return false;
    }
    m_folder.emplace(
        QDir(parent).filePath(folderPrefix + QString::number(::getpid()) + QStringLiteral("-XXXXXX")));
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
