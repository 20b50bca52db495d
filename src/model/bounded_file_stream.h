#pragma once

#include <QByteArray>

#include <taglib/tiostream.h>

#include <map>
#include <optional>

// Reads of one open file at given offsets, served from a copy of the two places last read (a tag
// reader goes back and forth between the file's front and its end, mostly a few bytes at a time):
// one system call per region, not one per read. A read that falls outside both reads a window of
// `windowBytes` around it, ending at the end of the file when it is near there. Not thread-safe;
// the file must not change while it is read.
class FileReads
{
public:
    FileReads(int fd, qint64 fileSize) : m_fd(fd), m_size(fileSize) {}

    // Up to `length` bytes at `offset`, short at the end of the file or on an error.
    QByteArray readAt(qint64 offset, qint64 length);
    // The same into `into`, which holds `length` bytes; answers how many were read.
    qint64 read(char *into, qint64 offset, qint64 length);
    qint64 fileSize() const { return m_size; }
    int fd() const { return m_fd; }

    static constexpr qint64 windowBytes = 64 * 1024;
    // Longer reads are not kept: a tag that large is read once, by the library.
    static constexpr qint64 maxKeptBytes = 4 * 1024 * 1024;

private:
    struct Region
    {
        qint64 offset = 0;
        QByteArray bytes;
    };
    const Region *regionHolding(qint64 offset, qint64 length) const;

    int m_fd;
    qint64 m_size;
    Region m_regions[2];
    int m_older = 0;
};

// A file as the tag library sees it while reading metadata: opened read-only, starting at a
// chosen offset (so that a tag the library must not parse can be left out in front, or stand in
// front as the part of it that may be parsed), and with a budget of bytes. Once it is spent, every
// read comes back empty, which ends any scan the library is in, and `exhausted()` says that what it
// read is not to be trusted. The bounds are counts, never time: a file reads the same on any
// machine.
//
// Every ID3v2 tag the library is about to parse, wherever in the file, is looked at first: the
// library reads a tag's 10-byte header on its own before the rest, and a tag out of bounds gets a
// header saying "empty" instead.
class BoundedFileStream : public TagLib::IOStream
{
public:
    // `reads` (and the file it reads) stays owned by the caller. `name` is what the library picks
    // the format by. The library sees `front` (a tag already looked at), then the file from `start`
    // on.
    BoundedFileStream(FileReads &reads, QByteArray name, QByteArray front, qint64 start, qint64 byteBudget);

    bool exhausted() const { return m_exhausted; }

    TagLib::FileName name() const override { return m_name.constData(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector &) override {}
    void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return long(m_position); }
    long length() override { return long(m_size); }
    void truncate(long) override {}

    // Reads up to `length` bytes at `offset` of the file itself, outside the budget; short at the
    // end of the file or on an error.
    static QByteArray readAt(int fd, qint64 offset, qint64 length);
    // Whether the ID3v2 tag at `offset` of the file may be parsed.
    static bool tagWithinBounds(int fd, qint64 offset, qint64 fileSize);
    static bool tagWithinBounds(FileReads &reads, qint64 offset);
    static constexpr size_t maxTagsLookedAt = 8;
    // Where the file goes on past the ID3v2 tags at its front that may not be parsed (0 when the
    // first tag may be, or there is none); each one left out may be followed by another, which
    // gets the same look. None when more than `maxTagsLookedAt` such tags follow one another.
    static std::optional<qint64> startPastRefusedTags(int fd, qint64 fileSize);
    static std::optional<qint64> startPastRefusedTags(FileReads &reads);

private:
    FileReads &m_reads;
    QByteArray m_name;
    QByteArray m_front;
    qint64 m_start;
    qint64 m_size; // of what the library sees: the front, then the file past `start`
    qint64 m_position = 0;
    qint64 m_budget;
    bool m_exhausted = false;
    std::map<qint64, bool> m_tagVerdicts; // by offset in the file
};
