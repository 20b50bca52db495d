#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a file's tags say, before any default is applied. Absent and empty values both come back as
// an empty optional or an empty text; the caller decides what stands in for them.
struct FileMetadata
{
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
    double durationSeconds = 0; // 0 when the length is unknown
    QByteArray firstPicture;    // the bytes of the first embedded picture, empty when there is none
};

// Reads tags, length and the first embedded picture with TagLib. Never fails: an unreadable or
// unknown file gives empty metadata. Safe to call from several threads for different files.
FileMetadata readFileMetadata(const QString &path);

// The same, every file read by TagLib: what the quicker reading of common MP3s must give alike.
FileMetadata readFileMetadataWithLibrary(const QString &path);

// The bytes of the first embedded picture of `path`, the same picture readFileMetadata gives, read
// within the same bounds; empty when there is none or the file cannot be read.
QByteArray readFirstPicture(const QString &path);
