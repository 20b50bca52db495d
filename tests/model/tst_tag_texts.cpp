// The title, artist and album an MP3's ID3v2 tag gives are the first values its property map lists
// under those keys, read from the frames that give them: checked against the map itself.
#include "fixtures.h"
#include "id3_tag.h"
#include "model/metadata_reader.h"

#include <QTemporaryDir>
#include <QTest>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <optional>

namespace {

using Frames = QList<QPair<QByteArray, QByteArray>>;

// The zero in front is the encoding byte for Latin-1; no terminator is added.
QByteArray latin1(const QByteArray &value)
{
    return '\0' + value;
}

// UTF-16 with a byte-order mark, little-endian.
QByteArray utf16(const QString &value)
{
    QByteArray bytes("\x01\xff\xfe", 3);
    for (const QChar c : value)
        bytes.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return bytes;
}

// The first zero is the encoding byte, the second ends the description. Everything after that is
// the value.
QByteArray userText(const QByteArray &description, const QByteArray &value)
{
    return '\0' + description + '\0' + value;
}

// An ID3v1 tag (at the end of the file) with these texts.
QByteArray id3v1(const QByteArray &title, const QByteArray &artist, const QByteArray &album)
{
    // Cuts as well as pads, so each field has its exact width and the tag is 3 + 90 + 4 + 30 + 1 =
    // 128 bytes whatever the texts.
    auto field = [](const QByteArray &text, int size) { return text.left(size).leftJustified(size, '\0'); };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field("2001", 4) +
           field(QByteArray(), 30) + QByteArray(1, char(255));
}

// What the library's property map lists first under `key`, else the tag's plain accessor.
std::optional<QString> mapValue(const TagLib::PropertyMap &map, const char *key, const TagLib::String &plain)
{
    const auto it = map.find(key);
    // Asks whether the list has entries, not whether the first has text: an entry that is an empty
    // string is returned as an empty value and does not fall through to the accessor.
    if (it != map.end() && !it->second.isEmpty())
        return QString::fromStdString(it->second.front().to8Bit(true));
    // The accessor returns a plain string with no way to say "missing", so an empty one is taken
    // as no value. It is needed where the map lacks a key that an ID3v1 tag fills.
    if (!plain.isEmpty())
        return QString::fromStdString(plain.to8Bit(true));
    return std::nullopt;
}

QString shown(const std::optional<QString> &value)
{
    return value ? QStringLiteral("«%1»").arg(*value) : QStringLiteral("none");
}

} // namespace

class TestTagTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void read_id3v2_givesFirstMapValues_data();
    void read_id3v2_givesFirstMapValues();

private:
    QTemporaryDir m_dir;
    QByteArray m_audio;
};

void TestTagTexts::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_audio = mpegFramesOf(fixturePath(QStringLiteral("untagged.mp3")));
    // Stops here if the fixture yields next to no audio, before every row fails for that reason.
    QVERIFY(m_audio.size() > 1000);
}

void TestTagTexts::read_id3v2_givesFirstMapValues_data()
{
    QTest::addColumn<Frames>("frames");
    QTest::addColumn<QByteArray>("trailer"); // an ID3v1 tag, or nothing
    // "-" for no value at all.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");

    // The 14 bytes are the encoding, the ten letters of the type, its terminator, the picture type
    // and an empty description.
    const QByteArray cover = QByteArray("\0image/jpeg\0\x03\0", 14) + QByteArray("\xff\xd8\xff\xe0", 4);
    const QString none = QStringLiteral("-");
    // clang-format off
    QTest::newRow("one frame each")
        << Frames{{"TIT2", latin1("Nombre")}, {"TPE1", latin1("Artista")}, {"TALB", latin1("Disco")}}
        << QByteArray() << "Nombre" << "Artista" << "Disco";
    QTest::newRow("several values in a frame: the first")
        << Frames{{"TIT2", latin1(QByteArray("Uno\0Dos", 7))}, {"TPE1", latin1(QByteArray("A\0B", 3))}}
        << QByteArray() << "Uno" << "A" << none;
    // Order in the tag decides, not the kind of frame: with TIT2 first the title would be
    // "Nombre". The lower-case description still counts as TITLE.
    QTest::newRow("a user text frame before the text frame comes first")
        << Frames{{"TXXX", userText("title", "De usuario")}, {"TIT2", latin1("Nombre")}}
        << QByteArray() << "De usuario" << none << none;
    // The artist has no TPE1 to compete with; the album has a TALB, which loses because it comes
    // later.
    QTest::newRow("user text frames name artist and album in any case")
        << Frames{{"TIT2", latin1("Nombre")}, {"TXXX", userText("Artist", "Alguien")},
                  {"TXXX", userText("ALBUM", "Otro")}, {"TALB", latin1("Disco")}}
        << QByteArray() << "Nombre" << "Alguien" << "Otro";
    QTest::newRow("an empty text frame gives way to a later value")
        << Frames{{"TIT2", QByteArray(1, '\0')}, {"TPE1", latin1("Artista")}, {"TXXX", userText("TITLE", "Luego")}}
        << QByteArray() << "Luego" << "Artista" << none;
    // No second zero follows the description, so there is no value at all. Unlike the empty TIT2
    // in the row above, this still settles the title, as an empty text, and the later "Nombre" is
    // not used.
    QTest::newRow("a user text frame without a value gives an empty one")
        << Frames{{"TXXX", QByteArray("\0TITLE", 6)}, {"TIT2", latin1("Nombre")}}
        << QByteArray() << "" << none << none;
    // Each of these comes close to a wanted key: TITLESORT begins with TITLE, and TIPL and TPE2
    // name people, yet the artist must stay missing.
    QTest::newRow("other user texts and involvement lists are not these")
        << Frames{{"TXXX", userText("TITLESORT", "Orden")}, {"TIPL", latin1(QByteArray("producer\0Alguien", 16))},
                  {"TPE2", latin1("Del disco")}, {"TIT2", latin1("Nombre")}}
        << QByteArray() << "Nombre" << none << none;
    QTest::newRow("UTF-16 with a byte-order mark")
        << Frames{{"TIT2", utf16(QStringLiteral("Canción"))}, {"TPE1", utf16(QStringLiteral("日本"))}}
        << QByteArray() << "Canción" << "日本" << none;
    QTest::newRow("a tag with only a cover gives way to ID3v1")
        << Frames{{"APIC", cover}}
        << id3v1("Viejo", "Viejo artista", "Viejo disco") << "Viejo" << "Viejo artista" << "Viejo disco";
    // Each field falls back by itself: the title stays with ID3v2, the artist comes from ID3v1,
    // and the album, blank there as well, is missing.
    QTest::newRow("what the ID3v2 tag lacks, ID3v1 gives")
        << Frames{{"TIT2", latin1("Nuevo")}, {"APIC", cover}}
        << id3v1("Viejo", "Viejo artista", "") << "Nuevo" << "Viejo artista" << none;
    // clang-format on
}

void TestTagTexts::read_id3v2_givesFirstMapValues()
{
    QFETCH(Frames, frames);
    QFETCH(QByteArray, trailer);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, album);

    const QString path = m_dir.filePath(QStringLiteral("texts.mp3"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The trailer has to be last, since an ID3v1 tag is looked for in the final 128 bytes.
        file.write(id3Tag(frames) + m_audio + trailer);
    }
    // "-" becomes no value while an empty string stays a value, a difference that shown() keeps
    // visible in the comparison.
    auto expected = [](const QString &value) {
        return value == QLatin1String("-") ? std::nullopt : std::optional<QString>(value);
    };

    // The library's own map says the same as the table.
    const TagLib::FileRef ref(QFile::encodeName(path).constData());
    // Must hold before ref.file() and ref.tag() are followed below.
    QVERIFY(!ref.isNull() && ref.tag());
    const TagLib::PropertyMap map = ref.file()->properties();
    // The table is tested against the library first. A failure in these three lines points at the
    // row or at TagLib's behaviour, one in the last three at readFileMetadata.
    QCOMPARE(shown(mapValue(map, "TITLE", ref.tag()->title())), shown(expected(title)));
    QCOMPARE(shown(mapValue(map, "ARTIST", ref.tag()->artist())), shown(expected(artist)));
    QCOMPARE(shown(mapValue(map, "ALBUM", ref.tag()->album())), shown(expected(album)));

    const FileMetadata metadata = readFileMetadata(path);
    QCOMPARE(shown(metadata.title), shown(expected(title)));
    QCOMPARE(shown(metadata.artist), shown(expected(artist)));
    QCOMPARE(shown(metadata.album), shown(expected(album)));
}

QTEST_GUILESS_MAIN(TestTagTexts)
#include "tst_tag_texts.moc"
