#include "model/audio_types.h"

#include <QMimeDatabase>
#include <QSet>

namespace {

// Lists of other files filed under audio: the player reads M3U and PLS, and no other kind.
bool isPlaylistType(const QString &name)
{
    return name == QLatin1String("audio/x-mpegurl") || name == QLatin1String("audio/x-scpls");
}

bool isUnreadPlaylistType(const QString &name)
{
    return name == QLatin1String("audio/x-ms-asx") || name == QLatin1String("audio/x-iriver-pla");
}

QList<QMimeType> audioTypes()
{
    QList<QMimeType> types;
    for (const QMimeType &type : QMimeDatabase().allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("audio/")) && !isUnreadPlaylistType(type.name()))
            types.append(type);
    }
    return types;
}

bool isPlaylistPattern(const QString &glob)
{
    // The M3U type also lists VLC's own "*.vlc" files, which are no M3U.
    const QString lower = glob.toLower();
    return lower == QLatin1String("*.m3u") || lower == QLatin1String("*.m3u8") ||
           lower == QLatin1String("*.pls");
}

} // namespace

QStringList AudioTypes::mimeTypeNames()
{
    QStringList names;
    for (const QMimeType &type : audioTypes())
        names.append(type.name());
    names.sort();
    return names;
}

QStringList AudioTypes::filePatterns()
{
    QSet<QString> patterns;
    for (const QMimeType &type : audioTypes()) {
        for (const QString &glob : type.globPatterns()) {
            if (isPlaylistType(type.name()) && !isPlaylistPattern(glob))
                continue;
            patterns.insert(glob.toLower());
            patterns.insert(glob.toUpper());
        }
    }
    QStringList sorted(patterns.cbegin(), patterns.cend());
    sorted.sort();
    return sorted;
}

QStringList AudioTypes::audioFileSuffixes()
{
    QSet<QString> suffixes;
    for (const QMimeType &type : audioTypes()) {
        if (isPlaylistType(type.name()))
            continue;
        for (const QString &glob : type.globPatterns()) {
            // Only plain "*.ext" patterns name a suffix; the database has no other kind for audio.
            if (glob.startsWith(QLatin1String("*.")) && !glob.mid(2).contains(QLatin1Char('*')) &&
                !glob.mid(2).contains(QLatin1Char('[')) && !glob.mid(2).contains(QLatin1Char('?')))
                suffixes.insert(glob.mid(2).toLower());
        }
    }
    QStringList sorted(suffixes.cbegin(), suffixes.cend());
    sorted.sort();
    return sorted;
}
