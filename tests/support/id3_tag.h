#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

// An ID3v2.3 tag made of the given frames (id, payload), for files whose tags no encoder writes.
inline QByteArray id3Tag(const QList<QPair<QByteArray, QByteArray>> &frames)
{
    QByteArray body;
    for (const auto &[id, payload] : frames) {
        const auto size = quint32(payload.size());
        body += id;
        body.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
        body.append(2, '\0');
        body += payload;
    }
    const auto size = quint32(body.size()); // "syncsafe": seven bits a byte
    QByteArray tag("ID3\x03\x00\x00", 6);
    tag.append(char((size >> 21) & 0x7f)).append(char((size >> 14) & 0x7f));
    tag.append(char((size >> 7) & 0x7f)).append(char(size & 0x7f));
    return tag + body;
}

// The MPEG frames of an MP3 file, its leading ID3v2 tag left out.
inline QByteArray mpegFramesOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray data = file.readAll();
    if (!data.startsWith("ID3") || data.size() < 10)
        return data;
    const int size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9];
    return data.mid(10 + size);
}
