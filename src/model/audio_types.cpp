#include "audio_types.h"

#include <QMimeDatabase>
#include <QSet>

namespace {

QList<QMimeType> audioTypes()
{
    QList<QMimeType> types;
    for (const QMimeType &type : QMimeDatabase().allMimeTypes()) {
        if (type.name().startsWith(QLatin1String("audio/")))
            types.append(type);
    }
    return types;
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
            patterns.insert(glob.toLower());
            patterns.insert(glob.toUpper());
        }
    }
    QStringList sorted(patterns.cbegin(), patterns.cend());
    sorted.sort();
    return sorted;
}
