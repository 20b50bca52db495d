// The common MP3 is read without TagLib: what it gives (texts, length to the millisecond, the
// picture's bytes) must be what TagLib gives, and every file it cannot read alike must go to TagLib.
#include "fixtures.h"
#include "id3_tag.h"
#include "model/bounded_file_stream.h"
#include "model/metadata_reader.h"
#include "model/mp3_quick_reader.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Left as an aggregate so that a table row can give just an id and a payload; both flag bytes are
// then zero.
struct Frame
{
    QByteArray id;
    QByteArray payload;
    // The two flag bytes of the frame header.
    quint8 status = 0;
    quint8 format = 0;
};
using Frames = QList<Frame>;

// Spreads the low 28 bits over four bytes, seven to each and the highest first, so no byte has its
// top bit set. 300 is 2 * 128 + 44 and comes out as 00 00 02 2c; bits above the 28th are dropped.
QByteArray synchsafe(quint32 size)
{
    QByteArray bytes;
    bytes.append(char((size >> 21) & 0x7f)).append(char((size >> 14) & 0x7f));
    return bytes.append(char((size >> 7) & 0x7f)).append(char(size & 0x7f));
}

// Big-endian with all eight bits of each byte in use: 300 comes out as 00 00 01 2c. Below 128 the
// result is the same as synchsafe's.
QByteArray plain(quint32 size)
{
    QByteArray bytes;
    return bytes.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
}

// An ID3v2 tag of version 2.`major` (frame sizes as that version writes them, or plain ones in a
// 2.4 tag when `plainSizes`), `padding` zero bytes after the frames.
QByteArray tagOf(int major, const Frames &frames, int padding = 0, quint8 flags = 0, bool plainSizes = false)
{
    QByteArray body;
    for (const Frame &frame : frames) {
        const auto size = quint32(frame.payload.size());
        // The size counts the payload alone, not the ten bytes of the frame header.
        body += frame.id + (major == 4 && !plainSizes ? synchsafe(size) : plain(size));
        body.append(char(frame.status)).append(char(frame.format)) += frame.payload;
    }
    body.append(padding, '\0');
    QByteArray tag("ID3", 3);
    tag.append(char(major)).append('\0').append(char(flags));
    // The tag's own size is synchsafe in either version, whatever the frames use. It takes in the
    // padding but not the ten header bytes.
    return tag + synchsafe(quint32(body.size())) + body;
}

QByteArray latin1(const QByteArray &value)
{
    return '\0' + value;
}

// The leading byte names the encoding: 1 for text that opens with a byte-order mark, 2 for
// big-endian text without one. Little-endian without a mark would still be labelled 1, so don't
// ask for that pair.
QByteArray utf16(const QString &value, bool littleEndian = true, bool mark = true)
{
    QByteArray bytes(1, littleEndian || mark ? '\x01' : '\x02');
    if (mark)
        bytes += littleEndian ? QByteArray("\xff\xfe", 2) : QByteArray("\xfe\xff", 2);
    // Goes by UTF-16 code units, so a character past the first plane is written as its two
    // surrogates.
    for (const QChar c : value) {
        const char low = char(c.unicode() & 0xff), high = char(c.unicode() >> 8);
        littleEndian ? bytes.append(low).append(high) : bytes.append(high).append(low);
    }
    return bytes;
}

QByteArray utf8(const QString &value)
{
    return '\x03' + value.toUtf8();
}

// `encodedDescription` must bring its own terminator, in the width that `encoding` calls for; the
// default is an empty Latin-1 description, a lone zero byte.
QByteArray picture(const QByteArray &encodedDescription = QByteArray(1, '\0'), char encoding = '\0')
{
    // Only the first bytes are those of a JPEG. The picture is compared as bytes and not decoded,
    // but its length matters: with 304 bytes the APIC payload is 1 + 12 + 1 + 304 = 318, past 127,
    // where plain and synchsafe sizes begin to differ.
    QByteArray jpeg("\xff\xd8\xff\xe0", 4);
    for (int i = 0; i < 300; ++i)
        jpeg.append(char(i * 7));
    return encoding + QByteArray("image/jpeg\0\x03", 12) + encodedDescription + jpeg;
}

// The title stays first: a row below drops it with mid(1) to put a frame of its own in its place.
Frames texts(const QByteArray &title, const QByteArray &artist, const QByteArray &album)
{
    return {{"TIT2", title}, {"TPE1", artist}, {"TALB", album}};
}

// Must come to exactly 128 bytes: 3 + 30 + 94 + 1. The title is padded but not cut, so it may have
// at most 30 bytes. Artist, album, year and comment are the 94 zeros.
QByteArray id3v1(const QByteArray &title)
{
    return "TAG" + title.leftJustified(30, '\0') + QByteArray(94, '\0') + QByteArray(1, char(255));
}

QByteArray apeFooter()
{
    // A footer alone: version 2000, a tag of its own 32 bytes and no items.
    QByteArray footer("APETAGEX", 8);
    footer += QByteArray("\xd0\x07\0\0\x20\0\0\0\0\0\0\0\0\0\0\0", 16) + QByteArray(8, '\0');
    return footer;
}

// Asks the quick reader alone, with no fallback to the library, so an empty result shows that it
// declined. A file that cannot be opened gives the same empty result.
std::optional<FileMetadata> quickRead(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st = {};
    ::fstat(fd, &st);
    FileReads reads(fd, st.st_size);
    // The reading has to be finished before the descriptor is closed below.
    std::optional<FileMetadata> metadata = Mp3QuickReader::read(reads, false);
    ::close(fd);
    return metadata;
}

// The quotes keep an empty text, «», apart from a missing one.
QString shown(const std::optional<QString> &value)
{
    return value ? QStringLiteral("«%1»").arg(*value) : QStringLiteral("none");
}

// Every field the player takes, as the two readings give it.
void compareWithLibrary(const QString &path)
{
    // A failed QCOMPARE returns from this function only, and the caller runs on. A caller that
    // loops must ask QTest::currentTestFailed().
    const FileMetadata read = readFileMetadata(path);
    const FileMetadata library = readFileMetadataWithLibrary(path);
    QCOMPARE(shown(read.title), shown(library.title));
    QCOMPARE(shown(read.artist), shown(library.artist));
    QCOMPARE(shown(read.album), shown(library.album));
    QCOMPARE(read.durationSeconds, library.durationSeconds);
    QCOMPARE(read.firstPicture.toHex(), library.firstPicture.toHex());
    // readFirstPicture is an entry point of its own, so it is held to the library's bytes as well.
    QCOMPARE(readFirstPicture(path).toHex(), library.firstPicture.toHex());
}

} // namespace

class TestMp3QuickReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void read_layout_likeLibrary_data();
    void read_layout_likeLibrary();
    void read_everyFixtureAndCorpusFile_likeLibrary();

private:
    QTemporaryDir m_dir;
    QByteArray m_audio;
};

void TestMp3QuickReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // LAME's frames, the first with its Info header.
    m_audio = mpegFramesOf(fixturePath(QStringLiteral("long.mp3")));
    // Above zero, not merely found: the label lies inside the first frame, behind the frame's
    // header. The "cbr" rows need it, as they work by overwriting it.
    QVERIFY(m_audio.indexOf("Info") > 0 || m_audio.indexOf("Xing") > 0);
}

void TestMp3QuickReader::read_layout_likeLibrary_data()
{
    QTest::addColumn<QByteArray>("front"); // the tag, or what stands before the audio
    QTest::addColumn<QString>("audio");    // "vbr" (with its header), "cbr" (without) or "junk" first
    QTest::addColumn<QByteArray>("trailer");
    QTest::addColumn<bool>("quick"); // read without the library

    const Frames common = texts(latin1("Nombre"), latin1("Artista"), latin1("Disco"));
    const Frames withCover = common + Frames{{"APIC", picture()}};
    // clang-format off
    QTest::newRow("2.3, Latin-1 texts and a cover") << tagOf(3, withCover) << "vbr" << QByteArray() << true;
    QTest::newRow("2.4, the same") << tagOf(4, withCover) << "vbr" << QByteArray() << true;
    QTest::newRow("2.3, padding after the frames") << tagOf(3, withCover, 2048) << "vbr" << QByteArray() << true;
    QTest::newRow("Latin-1 past ASCII")
        << tagOf(3, texts(latin1("Canci\xf3n"), latin1("Se\xf1or"), latin1("\xc1lbum"))) << "vbr" << QByteArray() << true;
    QTest::newRow("UTF-16 with either mark, UTF-16BE")
        << tagOf(3, texts(utf16(QStringLiteral("Canción")), utf16(QStringLiteral("日本"), false),
                          utf16(QStringLiteral("Ñandú"), false, false))) << "vbr" << QByteArray() << true;
    QTest::newRow("UTF-8 in 2.4")
        << tagOf(4, texts(utf8(QStringLiteral("Canción")), utf8(QStringLiteral("日本")), utf8(QStringLiteral("Ñu"))))
        << "vbr" << QByteArray() << true;
    // The second UTF-16 value, B, has no mark of its own and follows the byte order of the first.
    // The album ends in extra zeros, which must not become part of "Disco".
    QTest::newRow("several values: the first")
        << tagOf(4, texts(latin1(QByteArray("Uno\0Dos", 7)), utf16(QStringLiteral("A")) + QByteArray(2, '\0') +
                          QByteArray("B\0", 2), latin1(QByteArray("Disco\0\0\0", 8)))) << "vbr" << QByteArray() << true;
    QTest::newRow("an empty frame gives way to a later one")
        << tagOf(3, Frames{{"TIT2", QByteArray(1, '\0')}} + common) << "vbr" << QByteArray() << true;
    // mid(1) takes off the encoding byte, since an APIC frame carries a single one at its front;
    // the mark stays, and the terminator is two bytes wide.
    QTest::newRow("a cover described in UTF-16")
        << tagOf(3, common + Frames{{"APIC", picture(utf16(QStringLiteral("Portada")).mid(1) + QByteArray(2, '\0'), '\x01')}})
        << "vbr" << QByteArray() << true;
    QTest::newRow("no cover, an ID3v1 tag behind") << tagOf(3, common) << "vbr" << id3v1("Viejo") << true;
    QTest::newRow("other frames around them")
        << tagOf(3, Frames{{"TSSE", latin1("Lavf")}, {"COMM", QByteArray("\0spa\0Hola", 9)}} + withCover + Frames{{"TXXX", latin1("x")}})
        << "vbr" << QByteArray() << true;

    QTest::newRow("no VBR header: counted to the last frame") << tagOf(3, withCover) << "cbr" << QByteArray() << false;
    QTest::newRow("something between the tag and the audio") << tagOf(3, withCover) << "junk" << QByteArray() << false;
    // The description is TITLE and the frame stands ahead of TIT2, so its "Otro" competes with
    // "Nombre" for the title.
    QTest::newRow("a user text frame among them")
        << tagOf(3, Frames{{"TXXX", QByteArray("\0TITLE\0Otro", 11)}} + withCover) << "vbr" << QByteArray() << false;
    QTest::newRow("an album missing, ID3v1 behind")
        << tagOf(3, Frames{{"TIT2", latin1("Nombre")}, {"TPE1", latin1("Artista")}}) << "vbr" << id3v1("Viejo") << false;
    // The same tag as in the row with ID3v1 behind and no cover; the trailer alone turns the
    // answer to false.
    QTest::newRow("no cover, an APE tag behind") << tagOf(3, common) << "vbr" << apeFooter() << false;
    // The note is U+1F3B5, written as the surrogates D83C DFB5.
    QTest::newRow("a character past the first plane")
        << tagOf(3, texts(utf16(QStringLiteral("Nota 🎵")), latin1("A"), latin1("B"))) << "vbr" << QByteArray() << false;
    // The flag alone says compressed; the payload is ordinary text.
    QTest::newRow("a compressed frame")
        << tagOf(3, Frames{{"TIT2", latin1("x"), 0, 0x80}} + withCover) << "vbr" << QByteArray() << false;
    // mid(1) drops the common TIT2, which leaves the flagged frame as the sole title.
    QTest::newRow("a frame flagged read-only")
        << tagOf(3, Frames{{"TIT2", latin1("Nombre"), 0x20, 0}} + withCover.mid(1)) << "vbr" << QByteArray() << false;
    QTest::newRow("unsynchronised as a whole") << tagOf(3, common, 0, 0x80) << "vbr" << QByteArray() << false;
    // The texts are shorter than 128 bytes and read alike both ways. The cover tells: its 318 is
    // written 00 00 01 3e, which read as synchsafe is 128 + 62 = 190.
    QTest::newRow("2.4 with plain frame sizes")
        << tagOf(4, withCover, 0, 0, true) << "vbr" << QByteArray() << false;
    // "Disco" and its encoding byte make the size 6 that is searched for, so another album text
    // would leave nothing to replace. The new size, 0x7f06, is 32518 in a tag of a few hundred
    // bytes.
    QTest::newRow("a frame running past the tag")
        << tagOf(3, withCover).replace(QByteArray("TALB\0\0\0\x06", 8), QByteArray("TALB\0\0\x7f\x06", 8))
        << "vbr" << QByteArray() << false;
    QTest::newRow("no tag") << QByteArray() << "vbr" << QByteArray() << false;
    QTest::newRow("version 2.2") << QByteArray("ID3\x02\0\0\0\0\0\x10", 10) + QByteArray(16, '\0') << "vbr" << QByteArray() << false;
    // clang-format on
}

void TestMp3QuickReader::read_layout_likeLibrary()
{
    QFETCH(QByteArray, front);
    QFETCH(QString, audio);
    QFETCH(QByteArray, trailer);
    QFETCH(bool, quick);

    QByteArray frames = m_audio;
    // The new label is as long as the old one, so every frame keeps its place and size.
    if (audio == QLatin1String("cbr")) {
        frames.replace("Info", "None");
        frames.replace("Xing", "None");
    } else if (audio == QLatin1String("junk")) {
        frames.prepend(QByteArray(17, 'x'));
    }
    const QString path = m_dir.filePath(QStringLiteral("layout.mp3"));
    {
        // The block closes the file, so that everything written is on disk before the path is
        // opened again for reading.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(front + frames + trailer);
    }
    // Checked apart from the values, because readFileMetadata gives the right ones through the
    // library too; a quick reader that declined everything would otherwise go unnoticed.
    QCOMPARE(quickRead(path).has_value(), quick);
    compareWithLibrary(path);
    // Each of these has a length; an answer without one would be a reading gone wrong.
    QVERIFY(readFileMetadata(path).durationSeconds > 0);
}

void TestMp3QuickReader::read_everyFixtureAndCorpusFile_likeLibrary()
{
    QStringList paths;
    int quick = 0;
    for (const QString &root : {QStringLiteral(ORVELLA_FIXTURES), QStringLiteral(ORVELLA_SHARED_CORPUS)}) {
        QDirIterator it(root, {QStringLiteral("*.mp3"), QStringLiteral("*.MP3")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    }
    // One root may hold no files; the test fails only if both are empty.
    QVERIFY(!paths.isEmpty());
    for (const QString &path : std::as_const(paths)) {
        if (quickRead(path))
            ++quick;
        compareWithLibrary(path);
        // Stops at the first file that differs and names it, as the comparison's own message does
        // not.
        if (QTest::currentTestFailed()) {
            qWarning("in %s", qPrintable(path));
            return;
        }
    }
    // The fixtures' tagged files are of the common kind.
    QVERIFY(quick > 0);
    qInfo("%d of %lld files read without the library", quick, qlonglong(paths.size()));
}

QTEST_GUILESS_MAIN(TestMp3QuickReader)
#include "tst_mp3_quick_reader.moc"
