#pragma once

#include <QDir>
#include <QString>
#include <QUrl>

// The committed fixture files (tests/fixtures, made by its make-fixtures script).
inline QString fixturePath(const QString &name)
{
    return QDir(QStringLiteral(ORVELLA_FIXTURES)).filePath(name);
}

inline QUrl fixtureUrl(const QString &name)
{
    return QUrl::fromLocalFile(fixturePath(name));
}
