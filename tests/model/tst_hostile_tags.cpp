// Files made to break tag readers: nothing may crash, and what is out of bounds reads as untagged.
#include "fixtures.h"
#include "id3_tag.h"
#include "model/cover_art_store.h"
#include "model/id3v2_check.h"
#include "model/track.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

using Frames = QList<QPair<QByteArray, QByteArray>>;

QByteArray text(const QByteArray &value)
{
    return '\0' + value; // Latin-1
}

// Version 4 writes sizes seven bits a byte, version 3 eight.
QByteArray frame(const QByteArray &id, const QByteArray &payload, int version = 3)
{
    // The size leaves out the 10-byte frame header and goes highest byte first. A payload of 200
    // bytes is written 00 00 00 C8 for version 3 and 00 00 01 48 for version 4 (128 + 72), so a
    // frame must be made for the version its tag announces.
    const auto size = quint32(payload.size());
    const int bits = version == 4 ? 7 : 8;
    const quint32 mask = (1u << bits) - 1;
    QByteArray bytes = id;
    for (int shift : {3, 2, 1, 0})
        bytes.append(char((size >> (shift * bits)) & mask));
    return bytes.append(2, '\0') + payload;
}

// A chapter holding `inner`, itself a chapter `depth - 1` times over, down to a title frame.
QByteArray nestedChapters(int depth, int version = 3)
{
    // Built from the inside out, since each size must cover all that the frame holds. A level adds
    // 28 bytes: the header, the identifier "c" with its null, and 16 bytes of times and offsets.
    // Depth 20,000 thus makes 560,016 bytes with the 16-byte title frame.
    QByteArray inner = frame("TIT2", text("inner"), version);
    for (int i = 0; i < depth; ++i)
        inner = frame("CHAP", QByteArray("c\0", 2) + QByteArray(16, '\0') + inner, version);
    return inner;
}

// An ID3v2.3 tag whose frames area is `body` as it stands.
QByteArray tagOf(const QByteArray &body)
{
    // The size leaves out the tag's own 10 bytes and has 28 bits, so the body must stay under 256
    // MB. Byte 3 is the version and byte 5 the flags; rows that need others overwrite them in the
    // finished tag.
    const auto size = quint32(body.size());
    QByteArray tag("ID3\x03\x00\x00", 6);
    tag.append(char((size >> 21) & 0x7f)).append(char((size >> 14) & 0x7f));
    tag.append(char((size >> 7) & 0x7f)).append(char(size & 0x7f));
    return tag + body;
}

QByteArray manyFrames(int count)
{
    QByteArray body;
    body.reserve(count * 20);
    for (int i = 0; i < count; ++i)
        body += frame("TIT2", text("Title " + QByteArray::number(i)));
    return body;
}

} // namespace

// The reading tests write a file into m_dir and read it through Track::read. A tag left out shows
// by the title falling back to the file name without its extension, so titles inside the tags must
// differ from the file names.
class TestHostileTags : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void read_hostileTag_data();
    void read_hostileTag();
    void read_tagOutOfBounds_keepsWhatFits_data();
    void read_tagOutOfBounds_keepsWhatFits();
    void read_deepChaptersOnReadingThread_readsUntagged();
    void read_hostileTagBehindJunk_doesNotCrash();
    void read_deepChaptersInWaveChunk_doesNotCrash();
    void read_sparseFileNamedMp3_readsUntagged();
    void read_deeplyNestedMp4Atoms_readsUntagged_data();
    void read_deeplyNestedMp4Atoms_readsUntagged();
    void withinBounds_data();
    void withinBounds();

private:
    QString write(const QString &name, const QByteArray &bytes);

    QTemporaryDir m_dir;
    QByteArray m_audio;
};

// Qt Test runs this first and skips the tests if it fails, so missing audio shows here and not as
// wrong durations later.
void TestHostileTags::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_audio = mpegFramesOf(fixturePath(QStringLiteral("untagged.mp3")));
    QVERIFY(m_audio.size() > 1000);
}

// Rows of one test reuse a name; opening for writing truncates, so nothing of a longer earlier row
// stays behind. Failure ends in qFatal because QVERIFY returns without a value, which a function
// returning QString cannot do.
QString TestHostileTags::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestHostileTags::read_hostileTag_data()
{
    QTest::addColumn<QByteArray>("tagBody");
    QTest::addColumn<QString>("title"); // empty: the file name stands in

    const QByteArray title = frame("TIT2", text("Nombre"));
    // A compressed version 2.3 frame puts its inflated size, here 16, in four bytes before the
    // data. Byte 9 is the second flag byte, after the identifier, the size and the first flag
    // byte.
    QByteArray compressed = frame("TALB", QByteArray("\0\0\0\x10xxxx", 8));
    compressed[9] = char(0x80); // zlib, inflating to who knows what
    // clang-format off
    QTest::newRow("chapters 3 deep") << title + nestedChapters(3) << "Nombre";
    QTest::newRow("chapters 20000 deep") << title + nestedChapters(20000) << "";
    // The payload is the identifier "t", a flag byte, a count of one and the child's identifier
    // "c". The literal is split because \x01c would be read as one hex escape.
    QTest::newRow("table of contents in chapters 20000 deep")
        << title + frame("CTOC", QByteArray("t\0\x03\x01" "c\0", 6) + nestedChapters(20000)) << "";
    QTest::newRow("1000 title frames") << manyFrames(1000) << "Title 0";
    QTest::newRow("100000 title frames") << manyFrames(100000) << "";
    // This row and the next stand on either side of the bound for one text frame: a payload of
    // 61,441 bytes reads, one of 71,681 does not.
    QTest::newRow("title of 60 KB") << frame("TIT2", text(QByteArray(60 * 1024, 't'))) << QString(60 * 1024, u't');
    QTest::newRow("title of 70 KB") << frame("TIT2", text(QByteArray(70 * 1024, 't'))) << "";
    QTest::newRow("title of 50 MB") << frame("TIT2", text(QByteArray(50 << 20, 't'))) << "";
    QTest::newRow("comment of 50 MB")
        << title + frame("COMM", QByteArray("\0eng\0", 5) + QByteArray(50 << 20, 'c')) << "Nombre";
    QTest::newRow("compressed frame") << title + compressed << "";
    // clang-format on
}

void TestHostileTags::read_hostileTag()
{
    QFETCH(QByteArray, tagBody);
    QFETCH(QString, title);

    const QString path = write(QStringLiteral("hostile.mp3"), tagOf(tagBody) + m_audio);
    tagBody.clear();
    CoverArtStore covers;
    const Track track = Track::read(QUrl::fromLocalFile(path), covers);
    QCOMPARE(track.title(), title.isEmpty() ? QStringLiteral("hostile") : title);
    QCOMPARE(track.artist(), Track::unknownArtist());
    // The audio behind a tag left out is still timed.
    QVERIFY2(qAbs(track.duration() - 1.0) < 0.1, qPrintable(QString::number(track.duration())));
}

void TestHostileTags::read_tagOutOfBounds_keepsWhatFits_data()
{
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QString>("title"); // empty: the file name stands in
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<bool>("cover");

    const QByteArray artist = frame("TPE1", text("Artista"));
    const QByteArray album = frame("TALB", text("\xc1lbum")); // Latin-1
    const QString albumText = QStringLiteral("Álbum");
    const QByteArray hugeTitle = frame("TIT2", text(QByteArray(70000, 't')));
    QFile jpeg(fixturePath(QStringLiteral("pictures/cover.jpg")));
    jpeg.open(QIODevice::ReadOnly);
    const QByteArray picture = jpeg.readAll();
    // A front cover whose picture runs on to `megabytes`; what follows the JPEG's end is not read.
    auto cover = [&](int megabytes) {
        // The 14 bytes before the picture are the encoding, the MIME type with its null, type 3
        // for a front cover and an empty description. Padding then brings the payload to exactly
        // the size asked for: 31,457,280 bytes for cover(30).
        QByteArray payload = QByteArray("\0image/jpeg\0\x03\0", 14) + picture;
        payload.append((megabytes << 20) - payload.size(), '\0');
        return frame("APIC", payload);
    };
    // tagOf writes version 3, so byte 3 is changed to match the frame sizes. The title's 70,001
    // bytes are written 00 04 22 71, which read at eight bits a byte would be 270,961 and run past
    // the tag's end.
    QByteArray v24 = tagOf(frame("TIT2", text(QByteArray(70000, 't')), 4) +
                           frame("TPE1", text("Artista"), 4) + frame("TALB", text("\xc1lbum"), 4));
    v24[3] = 4;
    // Each payload is 61,445 bytes, about that of the 60 KB title that reads on its own, but 20 of
    // them come to 1,228,900 and pass 1 MB together.
    QByteArray comments;
    for (int i = 0; i < 20; ++i)
        comments += frame("COMM", QByteArray("\0eng\0", 5) + QByteArray(60 * 1024, 'c'));
    const QString unknown = Track::unknownArtist();
    // clang-format off
    QTest::newRow("70,000-character title beside artist and album") << tagOf(hugeTitle + artist + album) << "" << "Artista" << albumText << false;
    QTest::newRow("the same, artist and album first")               << tagOf(artist + album + hugeTitle) << "" << "Artista" << albumText << false;
    QTest::newRow("the same, version 2.4")                          << v24 << "" << "Artista" << albumText << false;
    QTest::newRow("texts over 1 MB together, artist last")          << tagOf(frame("TIT2", text("Nombre")) + comments + artist) << "Nombre" << "Artista" << Track::unknownAlbum() << false;
    QTest::newRow("a 30-MB tag by its cover")                       << tagOf(frame("TIT2", text("Nombre")) + artist + cover(30)) << "Nombre" << "Artista" << Track::unknownAlbum() << true;
    QTest::newRow("a 39-MB tag by its cover")                       << tagOf(frame("TIT2", text("Nombre")) + artist + cover(39)) << "Nombre" << "Artista" << Track::unknownAlbum() << false;
    // With the picture first, its frame has to be stepped over to reach the title and album. The
    // artist is unknown because this tag has no artist frame.
    QTest::newRow("a 41-MB tag by its cover, texts after it")       << tagOf(cover(41) + frame("TIT2", text("Nombre")) + album) << "Nombre" << unknown << albumText << false;
    QTest::newRow("a 41-MB tag by a huge title and a cover")        << tagOf(hugeTitle + artist + cover(41)) << "" << "Artista" << Track::unknownAlbum() << false;
    QTest::newRow("too deep beside a huge title: nothing kept")     << tagOf(hugeTitle + artist + nestedChapters(20000)) << "" << unknown << Track::unknownAlbum() << false;
    // clang-format on
}

// A tag over its bounds loses only what breaks them: the text frame too big, or its pictures; the
// rest of it reads, the same on every machine. A tag too deep or with too many frames is still left
// out whole.
void TestHostileTags::read_tagOutOfBounds_keepsWhatFits()
{
    QFETCH(QByteArray, tag);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(bool, cover);

    const QString path = write(QStringLiteral("kept.mp3"), tag + m_audio);
    tag.clear();
    CoverArtStore covers;
    const Track track = Track::read(QUrl::fromLocalFile(path), covers);
    QCOMPARE(track.title(), title.isEmpty() ? QStringLiteral("kept") : title);
    QCOMPARE(track.artist(), artist);
    QCOMPARE(track.album(), album);
    QCOMPARE(bool(track.artwork()), cover);
    // The audio behind the tag is timed.
    QVERIFY2(qAbs(track.duration() - 1.0) < 0.1, qPrintable(QString::number(track.duration())));
}

void TestHostileTags::read_deepChaptersOnReadingThread_readsUntagged()
{
    // Reading threads have the same stack as the main thread or less; the tag must not reach the
    // library there either.
    const QString path = write(QStringLiteral("deep.mp3"), tagOf(nestedChapters(20000)) + m_audio);
    CoverArtStore covers;
    QThreadPool pool;
    // Set before the read is queued, as it applies to threads started afterwards. One megabyte
    // leaves about 52 bytes a level for 20,000 levels, too little for a call at each.
    pool.setStackSize(1024 * 1024);
    const Track track =
        QtConcurrent::run(&pool, [&] { return Track::read(QUrl::fromLocalFile(path), covers); }).result();
    QCOMPARE(track.title(), QStringLiteral("deep"));
}

// The 3,000 zero bytes keep the file from beginning with "ID3", so a look at its first bytes finds
// no tag to measure.
void TestHostileTags::read_hostileTagBehindJunk_doesNotCrash()
{
    // A tag the library finds by scanning, not at the start of the file.
    const QString path = write(QStringLiteral("junk first.mp3"),
                               QByteArray(3000, '\0') + tagOf(nestedChapters(20000)) + m_audio);
    CoverArtStore covers;
    const Track track = Track::read(QUrl::fromLocalFile(path), covers);
    QCOMPARE(track.title(), QStringLiteral("junk first"));
}

void TestHostileTags::read_deepChaptersInWaveChunk_doesNotCrash()
{
    // A tag in a chunk of its own, which the library parses wherever the chunk is.
    QFile fixture(fixturePath(QStringLiteral("untagged.wav")));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QByteArray wave = fixture.readAll();
    QVERIFY(wave.startsWith("RIFF"));
    const QByteArray tag = tagOf(frame("TIT2", text("Nombre")) + nestedChapters(20000));
    // RIFF sizes go lowest byte first, unlike those of ID3: the tag's 560,043 bytes become AB 8B
    // 08 00.
    auto littleEndian = [](quint32 v) {
        return QByteArray(1, char(v)) + char(v >> 8) + char(v >> 16) + char(v >> 24);
    };
    wave += "id3 " + littleEndian(quint32(tag.size())) + tag;
    // Chunks start at even offsets, so an odd-sized one is followed by a padding byte that its own
    // size does not count.
    if (tag.size() % 2)
        wave += '\0';
    // Bytes 4 to 7 hold the file's size less 8. They are set last, once chunk and padding are in,
    // or the new chunk would lie outside the RIFF.
    wave.replace(4, 4, littleEndian(quint32(wave.size() - 8)));
    const QString path = write(QStringLiteral("deep chunk.wav"), wave);
    CoverArtStore covers;
    const Track track = Track::read(QUrl::fromLocalFile(path), covers);
    QCOMPARE(track.title(), QStringLiteral("deep chunk"));
    QVERIFY2(qAbs(track.duration() - 1.0) < 0.1, qPrintable(QString::number(track.duration())));
}

void TestHostileTags::read_sparseFileNamedMp3_readsUntagged()
{
    // Two gigabytes of nothing: the library would scan all of it for an MPEG frame.
    const QString path = m_dir.filePath(QStringLiteral("sparse.mp3"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(qint64(2) << 30));
    file.close();
    CoverArtStore covers;
    const Track track = Track::read(QUrl::fromLocalFile(path), covers);
    QCOMPARE(track.title(), QStringLiteral("sparse"));
    QCOMPARE(track.album(), Track::unknownAlbum());
    QCOMPARE(track.duration(), 0.0);
    QFile::remove(path);
}

void TestHostileTags::read_deeplyNestedMp4Atoms_readsUntagged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("container");
    QTest::newRow("moov in moov") << "nested.m4a" << QByteArray("moov");
    QTest::newRow("meta in meta") << "nested.m4a" << QByteArray("meta");
    // The .bin extension does not tell the format; the ftyp atom in front does.
    QTest::newRow("told by its first atom") << "nested.bin" << QByteArray("moov");
}

void TestHostileTags::read_deeplyNestedMp4Atoms_readsUntagged()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, container);
    // 70,000 containers, each only its own header and its child: half a megabyte.
    constexpr int depth = 70000;
    QByteArray atoms(depth * 8, Qt::Uninitialized);
    for (int i = 0; i < depth; ++i) {
        // An atom's size covers itself and all inside it, so they all end where the file ends: the
        // first claims 560,000 bytes, the last only the 8 of its header.
        const auto size = quint32((depth - i) * 8);
        char *at = atoms.data() + i * 8;
        at[0] = char(size >> 24), at[1] = char(size >> 16), at[2] = char(size >> 8), at[3] = char(size);
        memcpy(at + 4, container.constData(), 4);
    }
    // Size 0x14 is the atom's own 20 bytes. The literal is split because the f of ftyp would be
    // taken as a digit of the hex escape.
    const QByteArray ftyp("\0\0\0\x14"
                          "ftypM4A \0\0\0\0M4A ",
                          20);
    const QString path = write(name, ftyp + atoms);
    CoverArtStore covers;
    const Track track = Track::read(QUrl::fromLocalFile(path), covers);
    QCOMPARE(track.title(), QStringLiteral("nested"));
}

// True means that no bound is broken, not that there is a readable tag: plain text and a cut
// header count as within.
void TestHostileTags::withinBounds_data()
{
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<bool>("within");

    const QByteArray title = frame("TIT2", text("Nombre"));
    QByteArray unsynchronised = tagOf(title + nestedChapters(Id3v2Check::maxDepth + 2));
    unsynchronised[5] = char(0x80); // nothing to undo in it, but the flag changes how it is read
    QByteArray v24 = tagOf(title + nestedChapters(Id3v2Check::maxDepth - 1, 4));
    v24[3] = 4;
    QByteArray v24Deep = tagOf(title + nestedChapters(Id3v2Check::maxDepth + 2, 4));
    v24Deep[3] = 4;
    // Version 2.2 frames have a three-letter identifier, a three-byte size and no flags, so
    // frame() cannot make them. Size 4 here covers the encoding byte and "Abc".
    QByteArray v22 = tagOf(QByteArray("TT2\0\0\x04\0Abc", 10));
    v22[3] = 2;

    // clang-format off
    QTest::newRow("no tag") << QByteArray("not a tag at all") << true;
    QTest::newRow("cut header") << QByteArray("ID3\x03") << true;
    QTest::newRow("empty") << tagOf({}) << true;
    QTest::newRow("padding only") << tagOf(QByteArray(4096, '\0')) << true;
    QTest::newRow("one title") << tagOf(title) << true;
    QTest::newRow("version 2.2") << v22 << true;
    // The title frame inside counts as a level too: maxDepth - 1 chapters and the title make
    // exactly maxDepth. One chapter more, in the next row, is out.
    QTest::newRow("chapters at the depth limit") << tagOf(nestedChapters(Id3v2Check::maxDepth - 1)) << true;
    QTest::newRow("chapters past the depth limit") << tagOf(nestedChapters(Id3v2Check::maxDepth)) << false;
    QTest::newRow("version 2.4 at the limit") << v24 << true;
    QTest::newRow("version 2.4 past the limit") << v24Deep << false;
    QTest::newRow("unsynchronised, too deep") << unsynchronised << false;
    QTest::newRow("frames at the limit") << tagOf(manyFrames(Id3v2Check::maxFrames)) << true;
    QTest::newRow("frames past the limit") << tagOf(manyFrames(Id3v2Check::maxFrames + 1)) << false;
    // The whole frame is 14 bytes with a payload of 4; cut to 12, it claims two bytes more than
    // the tag holds. That is damage, but breaks no bound.
    QTest::newRow("frame larger than the tag") << tagOf(frame("TIT2", text("abc")).left(12)) << true;
    // The first size byte has its top bit set, which a size of seven bits a byte cannot have.
    QTest::newRow("invalid size field") << QByteArray("ID3\x03\x00\x00\x80\x00\x00\x00", 10) + nestedChapters(50) << true;
    // clang-format on
}

void TestHostileTags::withinBounds()
{
    QFETCH(QByteArray, tag);
    QFETCH(bool, within);
    QCOMPARE(Id3v2Check::withinBounds(tag), within);
}

QTEST_GUILESS_MAIN(TestHostileTags)
#include "tst_hostile_tags.moc"
