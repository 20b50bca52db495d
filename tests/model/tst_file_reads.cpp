#include "model/bounded_file_stream.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// The cache the tag reading goes through must give, for every read, exactly the bytes a plain read
// of the file gives: wherever its windows stand, however the reads hop between front and end.
class TestFileReads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readAt_anySequence_givesTheFileBytes_data();
    void readAt_anySequence_givesTheFileBytes();
    void read_fewSystemCalls_forSmallReadsAtFrontAndEnd();
};

namespace {

using Reads = QList<std::pair<qint64, qint64>>; // offset, length

QByteArray fileBytes(qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    QRandomGenerator random(42);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// What a plain read of `bytes` gives: short at the end, nothing before the start or past the end.
QByteArray expected(const QByteArray &bytes, qint64 offset, qint64 length)
{
    if (offset < 0 || length <= 0 || offset >= bytes.size())
        return {};
    return bytes.mid(qsizetype(offset), qsizetype(qMin(length, bytes.size() - offset)));
}

} // namespace

void TestFileReads::readAt_anySequence_givesTheFileBytes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Reads>("reads");
    constexpr qint64 window = FileReads::windowBytes;
    constexpr qint64 big = 3 * window + 123;
    // clang-format off
    QTest::newRow("small file, front then end")
        << qint64(28555) << Reads{{0, 10}, {0, 19988}, {19988, 1024}, {28555 - 128, 128}, {28555 - 32, 32}};
    QTest::newRow("large file, header, tag, frames, end, back to front")
        << big << Reads{{0, 10}, {10, 40000}, {40010, 4}, {big - 128, 3}, {big - 160, 32}, {0, 10}, {5, 5}};
    QTest::newRow("a read longer than a window, kept")
        << big << Reads{{3, 2 * window + 7}, {5, 2 * window}, {big - 2 * window, 2 * window}};
    QTest::newRow("a read across a window's end")
        << big << Reads{{0, 10}, {window - 5, 10}, {window - 5, 10}, {2 * window - 1, 2}};
    QTest::newRow("reads past the end come back short or empty")
        << qint64(1000) << Reads{{990, 100}, {1000, 10}, {5000, 1}, {0, 2000}};
    QTest::newRow("nothing for a negative offset or length")
        << qint64(1000) << Reads{{-5, 10}, {10, -1}, {10, 0}, {0, 1}};
    QTest::newRow("a read larger than is kept, then small ones around it")
        << qint64(FileReads::maxKeptBytes + 5000) << Reads{{0, FileReads::maxKeptBytes + 10}, {100, 10},
                                                           {FileReads::maxKeptBytes + 4000, 2000}};
    QTest::newRow("a third place pushes out the oldest")
        << big << Reads{{0, 10}, {big - 10, 10}, {window + 100, 10}, {0, 10}, {big - 10, 10}, {window + 100, 10}};
    QTest::newRow("an empty file") << qint64(0) << Reads{{0, 10}, {0, 0}};
    // clang-format on
}

void TestFileReads::readAt_anySequence_givesTheFileBytes()
{
    QFETCH(qint64, size);
    QFETCH(Reads, reads);
    const QByteArray bytes = fileBytes(size);
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(bytes), bytes.size());
    QVERIFY(file.flush());

    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    FileReads cached(fd, size);
    for (const auto &[offset, length] : reads) {
        const QByteArray got = cached.readAt(offset, length);
        QVERIFY2(
            got == expected(bytes, offset, length),
            qPrintable(
                QStringLiteral("at %1, %2 bytes: %3 bytes read").arg(offset).arg(length).arg(got.size())));
        // The other way in gives the same.
        QByteArray into(qsizetype(qMax<qint64>(0, qMin(length, size))), '\0');
        const qint64 count = cached.read(into.data(), offset, into.size());
        QCOMPARE(into.left(qsizetype(count)), expected(bytes, offset, into.size()));
    }
    ::close(fd);
}

void TestFileReads::read_fewSystemCalls_forSmallReadsAtFrontAndEnd()
{
    // A file changed behind the cache's back shows what was read from the system and what came
    // from the cache: the reads a tag reader makes of one file's front and end cost two reads.
    const qint64 size = 5 * FileReads::windowBytes;
    QByteArray bytes = fileBytes(size);
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(bytes);
    QVERIFY(file.flush());
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    FileReads cached(fd, size);
    QCOMPARE(cached.readAt(0, 10), bytes.left(10));
    QCOMPARE(cached.readAt(size - 128, 128), bytes.right(128));

    file.seek(0);
    file.write(QByteArray(20, 'x'));
    file.seek(size - 200);
    file.write(QByteArray(200, 'x'));
    QVERIFY(file.flush());
    // Served from what was read before: the old bytes.
    QCOMPARE(cached.readAt(10, 10), bytes.mid(10, 10));
    QCOMPARE(cached.readAt(size - 32, 32), bytes.right(32));
    QCOMPARE(cached.readAt(size - 160, 32), bytes.mid(qsizetype(size - 160), 32));
    // Somewhere else: read anew.
    QCOMPARE(cached.readAt(2 * FileReads::windowBytes, 4), bytes.mid(2 * FileReads::windowBytes, 4));
    ::close(fd);
}

QTEST_GUILESS_MAIN(TestFileReads)
#include "tst_file_reads.moc"
