/*
 * Reads fixture files into Track objects and checks the tags, the defaults used where tags are
 * absent, the duration and the artwork shared through a CoverArtStore. Table-driven tests come in
 * pairs: a _data function fills rows, and the function it is named after runs once per row and
 * fetches that row's values. Tests that read files build their own store, so sharing seen in a
 * test comes from that test's reads. The decoded-picture cache and the decode counter are static
 * in Artwork and outlive a test, so the tests that depend on them clear the cache or count from a
 * starting value.
 */
#include "fixtures.h"
#include "model/cover_art_store.h"
#include "model/track.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

class TestTrack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_fixture_data();
    void read_fixture();
    void titleFromFileName_data();
    void titleFromFileName();
    void read_firstPictureBroken_hasNoArtwork_data();
    void read_firstPictureBroken_hasNoArtwork();
    void read_sameCoverInTwoFiles_sharesOneArtwork();
    void read_missingFile_givesNameDefaults();
    void cover_decodedWhenFirstDrawn_onceForAnAlbum();
    void cover_fileChangedAfterReading_data();
    void cover_fileChangedAfterReading();
    void equality_followsIdOnly();
    void location_givesTheSameAddressBack_data();
    void location_givesTheSameAddressBack();
};

// The loop yields twelve rows, a tagged and an untagged file for each of six extensions; the eight
// rows after it cover one special case each.
void TestTrack::read_fixture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<double>("duration"); // 0: must be 0; otherwise within 0.1 s
    QTest::addColumn<bool>("artwork");

    const QString title = QStringLiteral("Canción de prueba");
    const QString artist = QStringLiteral("Orvella Ensemble");
    const QString album = QStringLiteral("Pruebas");
    // The default texts are spelled out here rather than taken from Track, so changing them in the
    // program makes these rows fail until they are changed too.
    const QString noArtist = QStringLiteral("Artista desconocido");
    const QString noAlbum = QStringLiteral("Álbum desconocido");

    for (const char *ext : {"mp3", "m4a", "flac", "ogg", "opus", "wav"}) {
        const QString e = QString::fromLatin1(ext);
        // Of the tagged files, these three formats are expected to carry a cover. For "ogg" the
        // value is false, so the row "tagged ogg" demands a null artwork; covers in Ogg and Opus
        // have their own fixtures below.
        const bool cover =
            e == QLatin1String("mp3") || e == QLatin1String("m4a") || e == QLatin1String("flac");
        QTest::newRow(qPrintable(QStringLiteral("tagged ") + e))
            << QStringLiteral("tagged.") + e << title << artist << album << 1.0 << cover;
        QTest::newRow(qPrintable(QStringLiteral("untagged ") + e))
            << QStringLiteral("untagged.") + e << QStringLiteral("untagged") << noArtist << noAlbum << 1.0
            << false;
    }
    // clang-format off
    QTest::newRow("ogg picture comment") << "cover.ogg" << title << artist << album << 1.0 << true;
    QTest::newRow("opus picture comment") << "cover.opus" << title << artist << album << 1.0 << true;
    // The fallback works field by field: an empty title gives way to the file name, while artist
    // and album still come from the tags.
    QTest::newRow("empty title tag") << "empty-title.mp3" << "empty-title" << "Solo Artista"
                                     << "Solo Álbum" << 1.0 << false;
    QTest::newRow("several dots") << "live.2019.flac" << "live.2019" << noArtist << noAlbum << 1.0 << false;
    // The duration is 1.0 although the name has no extension, so a reader that chose the format by
    // extension alone would fail here.
    QTest::newRow("no extension") << "README" << "README" << noArtist << noAlbum << 1.0 << false;
    // In a URL's text '#', '%' and '?' have a meaning of their own. The title shows that they
    // survive the way from path to address and back to a name.
    QTest::newRow("url characters") << "Canción #1 100% ¿qué? 日本 'a' \"b\".mp3"
                                    << "Canción #1 100% ¿qué? 日本 'a' \"b\"" << noArtist << noAlbum << 1.0
                                    << false;
    // Content that can't be read as audio still gives a track, with the name as title and a
    // duration of exactly zero.
    QTest::newRow("not audio") << "not-audio.mp3" << "not-audio" << noArtist << noAlbum << 0.0 << false;
    QTest::newRow("empty file") << "empty.mp3" << "empty" << noArtist << noAlbum << 0.0 << false;
    // clang-format on
}

// Reads the same file twice through one store, first by address and then by path, and expects
// equal results from both ways.
void TestTrack::read_fixture()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(double, duration);
    QFETCH(bool, artwork);

    CoverArtStore covers;
    const QUrl url = fixtureUrl(file);
    // Reading a missing file does not fail but gives name defaults, so without this check a row
    // that expects defaults would pass with its fixture absent.
    QVERIFY2(QFile::exists(url.toLocalFile()), qPrintable(url.toLocalFile()));
    const Track track = Track::read(url, covers);
    QCOMPARE(track.url(), url);
    QCOMPARE(track.title(), title);
    QCOMPARE(track.artist(), artist);
    QCOMPARE(track.album(), album);
    // A measured length may differ slightly from the nominal one: 1.05 passes for 1.0 and 1.2 does
    // not. Zero stands for no length at all and gets no such margin.
    if (duration == 0)
        QCOMPARE(track.duration(), 0.0);
    else
        QVERIFY2(qAbs(track.duration() - duration) < 0.1, qPrintable(QString::number(track.duration())));
    QCOMPARE(track.artwork() != nullptr, artwork);
    if (artwork) {
        // The 600 x 400 cover is kept as its middle square, no larger than the tile draws it.
        QCOMPARE(track.artwork()->side(), Artwork::maxStoredSide);
        // The decoded image is measured as well as the side the artwork reports, so the two cannot
        // drift apart unnoticed.
        QCOMPARE(track.artwork()->image().size(), QSize(Artwork::maxStoredSide, Artwork::maxStoredSide));
        QCOMPARE(track.artwork()->thumbnail().size(), QSize(Artwork::thumbnailSide, Artwork::thumbnailSide));
    }
    // Read by its path (as an import reads its files), the same entry, the same address.
    const Track byPath = Track::read(TrackLocation::fromStandardPath(url.toLocalFile()), covers);
    QCOMPARE(byPath.url(), url);
    QCOMPARE(byPath.localPath(), url.toLocalFile());
    QVERIFY(byPath.location().isStandardPath());
    QCOMPARE(byPath.title(), title);
    QCOMPARE(byPath.artist(), artist);
    QCOMPARE(byPath.album(), album);
    QCOMPARE(byPath.duration(), track.duration());
    // This compares pointers: the second read has to get the very object the first one got from
    // the store, or null in both cases.
    QCOMPARE(byPath.artwork(), track.artwork());
}

void TestTrack::titleFromFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "Intro.mp3"
                           << "Intro";
    QTest::newRow("several dots") << "live.2019.flac"
                                  << "live.2019";
    QTest::newRow("no extension") << "README"
                                  << "README";
    // The leading dot does not start an extension here. Cutting at it would leave an empty title,
    // so the whole name is kept.
    QTest::newRow("hidden name") << ".hidden"
                                 << ".hidden";
    // With nothing after the last dot, the dot itself is still cut off.
    QTest::newRow("trailing dot") << "name."
                                  << "name";
}

void TestTrack::titleFromFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QCOMPARE(Track::titleFromFileName(name), title);
    // The constructor has to agree with the static function. The test puts no file under /music,
    // so the title must come from the name alone.
    QCOMPARE(Track(QUrl::fromLocalFile(QStringLiteral("/music/") + name)).title(), title);
}

void TestTrack::read_firstPictureBroken_hasNoArtwork_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("id3v2") << "broken-first-picture.mp3";
    QTest::newRow("flac") << "broken-first-picture.flac";
}

// A picture that can't be used must leave the artwork pointer null, which lets callers test the
// pointer instead of inspecting an image.
void TestTrack::read_firstPictureBroken_hasNoArtwork()
{
    QFETCH(QString, file);
    CoverArtStore covers;
    QVERIFY(!Track::read(fixtureUrl(file), covers).artwork());
}

void TestTrack::read_sameCoverInTwoFiles_sharesOneArtwork()
{
    QTemporaryDir dir;
    // A copy puts the same bytes under a second address, so sharing has to follow from the picture
    // and not from the path.
    const QString copy = dir.filePath(QStringLiteral("copy.mp3"));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")), copy));
    CoverArtStore covers;
    const Track a = Track::read(fixtureUrl(QStringLiteral("tagged.mp3")), covers);
    const Track b = Track::read(QUrl::fromLocalFile(copy), covers);
    QVERIFY(a.artwork());
    QCOMPARE(a.artwork().get(), b.artwork().get());
    // One examination for two reads shows that the second picture was recognised as known, not
    // examined again and merged afterwards.
    QCOMPARE(covers.examinedCount(), 1);
}

// A file that isn't there is no error for the caller: the track is usable, with its title cut from
// the address and the rest at its defaults.
void TestTrack::read_missingFile_givesNameDefaults()
{
    CoverArtStore covers;
    const Track track = Track::read(QUrl::fromLocalFile(QStringLiteral("/nonexistent/Intro.mp3")), covers);
    QCOMPARE(track.title(), QStringLiteral("Intro"));
    QCOMPARE(track.artist(), QStringLiteral("Artista desconocido"));
    QCOMPARE(track.album(), QStringLiteral("Álbum desconocido"));
    QCOMPARE(track.duration(), 0.0);
    QVERIFY(!track.artwork());
}

// Follows the decode counter through the stages of use. With a starting value of 7 it must still
// be 7 after three reads, 8 after three thumbnails and 9 after two full images.
void TestTrack::cover_decodedWhenFirstDrawn_onceForAnAlbum()
{
    QTemporaryDir dir;
    QList<QUrl> album;
    for (const QString &name :
         {QStringLiteral("01.mp3"), QStringLiteral("02.mp3"), QStringLiteral("03.mp3")}) {
        QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")), dir.filePath(name)));
        album.append(QUrl::fromLocalFile(dir.filePath(name)));
    }
    // An earlier test may have decoded this same cover. Without clearing, the thumbnails could
    // come from the cache and the counter would not move.
    Artwork::clearDecodedCache();
    const int before = Artwork::decodeCount();
    CoverArtStore covers;
    QList<Track> tracks;
    for (const QUrl &url : std::as_const(album))
        tracks.append(Track::read(url, covers));
    // Reading the files decodes no picture.
    QCOMPARE(Artwork::decodeCount(), before);
    // Tracks without artwork would leave the counter unchanged too, so this makes sure that there
    // was a picture to decode.
    QVERIFY(tracks.at(0).artwork());

    // The rows of the album: one decode, shared.
    for (const Track &track : std::as_const(tracks))
        QCOMPARE(track.coverThumbnail().size(), QSize(Artwork::thumbnailSide, Artwork::thumbnailSide));
    QCOMPARE(Artwork::decodeCount(), before + 1);
    // The tile is decoded at its own size when a track of the album becomes current, once too.
    QCOMPARE(tracks.at(1).coverImage().size(), QSize(Artwork::maxStoredSide, Artwork::maxStoredSide));
    QCOMPARE(tracks.at(2).coverImage().size(), QSize(Artwork::maxStoredSide, Artwork::maxStoredSide));
    QCOMPARE(Artwork::decodeCount(), before + 2);
    // Both are the cover's middle square: the tile brought to the row's size looks the same.
    const QImage row = tracks.at(0).coverThumbnail().convertToFormat(QImage::Format_RGB32);
    // Scaling to the row's size lets one pair of coordinates address both images, and the shared
    // format makes their channel values comparable.
    const QImage tile = tracks.at(0)
                            .coverImage()
                            .scaled(row.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB32);
    qint64 difference = 0;
    for (int y = 0; y < row.height(); ++y) {
        for (int x = 0; x < row.width(); ++x) {
            const QRgb p = row.pixel(x, y), q = tile.pixel(x, y);
            difference += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    }
    // This is the mean difference per colour channel on a scale of 0 to 255. For a 10 x 10 image
    // there are 300 channel values, so a sum of 3000 gives 10, which passes the limit of 12.
    const double perChannel = double(difference) / (3.0 * row.width() * row.height());
    QVERIFY2(perChannel < 12, qPrintable(QString::number(perChannel)));
}

void TestTrack::cover_fileChangedAfterReading_data()
{
    QTest::addColumn<QString>("replacement"); // a fixture, or empty for a file deleted
    // The null string makes change() stop after removing the file.
    QTest::newRow("deleted") << QString();
    QTest::newRow("now without a picture") << QStringLiteral("untagged.mp3");
    QTest::newRow("now with another first picture") << QStringLiteral("broken-first-picture.mp3");
    QTest::newRow("now not audio") << QStringLiteral("not-audio.mp3");
    QTest::newRow("now empty") << QStringLiteral("empty.mp3");
}

// Takes one artwork shared by two tracks through four states: both files intact, the first
// changed, both changed, and the second restored. Clearing the cache between states forces the
// next request back to the files.
void TestTrack::cover_fileChangedAfterReading()
{
    QFETCH(QString, replacement);
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("01.mp3"));
    const QString second = dir.filePath(QStringLiteral("02.mp3"));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")), first));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")), second));
    CoverArtStore covers;
    const Track a = Track::read(QUrl::fromLocalFile(first), covers);
    const Track b = Track::read(QUrl::fromLocalFile(second), covers);
    // The steps below rely on this sharing: it is what lets one track find its cover in the
    // other's file.
    QCOMPARE(a.artwork().get(), b.artwork().get());
    Artwork::clearDecodedCache();
    QVERIFY(!a.coverThumbnail().isNull()); // decoded and cached while the file was there

    // The old file is removed first because QFile::copy refuses to overwrite. The lambda returns
    // nothing, as QVERIFY leaves by a plain return.
    auto change = [&](const QString &path) {
        QVERIFY(QFile::remove(path));
        if (!replacement.isEmpty())
            QVERIFY(QFile::copy(fixturePath(replacement), path));
    };
    change(first);
    // What was decoded keeps showing.
    QVERIFY(!a.coverThumbnail().isNull());
    Artwork::clearDecodedCache();
    // Read again, the picture is found in the other track's file, and from then on read there.
    QCOMPARE(b.coverImage().size(), QSize(Artwork::maxStoredSide, Artwork::maxStoredSide));
    // The file of this track no longer holds the cover, so a thumbnail here must come from the
    // second file.
    QVERIFY(!a.coverThumbnail().isNull());
    // With both files changed, the tracks show no cover, and nothing fails.
    change(second);
    Artwork::clearDecodedCache();
    QVERIFY(a.coverThumbnail().isNull());
    QVERIFY(b.coverThumbnail().isNull());
    QVERIFY(b.coverImage().isNull());
    // The encoded bytes are held to the same rule as the images: with no file left that has the
    // picture, the result is empty.
    QVERIFY(b.artwork()->encodedFile(b.url()).bytes.isEmpty());
    // The file back as it was, the cover is found again once the cache lets it go.
    QVERIFY(QFile::remove(second) || replacement.isEmpty());
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")), second));
    Artwork::clearDecodedCache();
    QVERIFY(!b.coverThumbnail().isNull());
}

// Two tracks of one address differ because each construction makes a new id. A copy keeps the id
// and stays equal even after its title changes.
void TestTrack::equality_followsIdOnly()
{
    const QUrl url = fixtureUrl(QStringLiteral("untagged.mp3"));
    const Track a(url);
    const Track b(url);
    QVERIFY(a != b);
    QVERIFY(a.id() != b.id());
    Track copy = a;
    copy.setTitle(QStringLiteral("Otro título"));
    QVERIFY(copy == a);
    // Ids are random UUIDs, as the bus shows them, and no two tracks of a long list share one:
    // also tracks made on several threads at once, as an import's readers make them.
    QCOMPARE(a.id().version(), QUuid::Random);
    QCOMPARE(a.id().variant(), QUuid::DCE);
    constexpr int perThread = 20000;
    // The outer vector gets its full size before a thread starts and is not resized later, so the
    // references the threads hold stay valid. Each thread fills its own inner vector, so no lock
    // is needed.
    std::vector<std::vector<QUuid>> made(4);
    std::vector<std::thread> threads;
    for (auto &ids : made) {
        threads.emplace_back([&ids, &url] {
            for (int i = 0; i < perThread; ++i)
                ids.push_back(Track(url).id());
        });
    }
    // The threads use "made" and "url" by reference, so they must end before the ids are read and
    // before those variables go away.
    for (std::thread &thread : threads)
        thread.join();
    QSet<QUuid> distinct;
    for (const auto &ids : made)
        distinct.unite(QSet<QUuid>(ids.cbegin(), ids.cend()));
    // A set drops duplicates, so the full 4 x 20000 = 80000 entries remain only if no id occurred
    // twice.
    QCOMPARE(distinct.size(), qsizetype(made.size()) * perThread);
}

// The two expectations are separate: "path" tells whether the address is kept as a local path at
// all, and "standard" whether that path is already in its plain form.
void TestTrack::location_givesTheSameAddressBack_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("path"); // empty: not kept as a local file's path
    QTest::addColumn<bool>("standard");

    const QString odd = QStringLiteral("/música/Canción #1 100% ¿qué? 日本 'a' \"b\".mp3");
    // clang-format off
    QTest::newRow("plain path")          << QUrl::fromLocalFile(QStringLiteral("/m/a.mp3")) << "/m/a.mp3" << true;
    QTest::newRow("characters of urls")  << QUrl::fromLocalFile(odd) << odd << true;
    QTest::newRow("root")                << QUrl::fromLocalFile(QStringLiteral("/")) << "/" << true;
    // The path must come back exactly as given. Simplifying it to "/m/a.mp3" would change the
    // address, so it is kept and reported as not standard.
    QTest::newRow("dot dot")             << QUrl::fromLocalFile(QStringLiteral("/m/x/../a.mp3")) << "/m/x/../a.mp3" << false;
    QTest::newRow("dot")                 << QUrl::fromLocalFile(QStringLiteral("/m/./a.mp3")) << "/m/./a.mp3" << false;
    QTest::newRow("double slash")        << QUrl::fromLocalFile(QStringLiteral("/m//a.mp3")) << "/m//a.mp3" << false;
    QTest::newRow("trailing slash")      << QUrl::fromLocalFile(QStringLiteral("/m/")) << "/m/" << false;
    QTest::newRow("ends in dot dot")     << QUrl::fromLocalFile(QStringLiteral("/m/..")) << "/m/.." << false;
    QTest::newRow("with a host")         << QUrl(QStringLiteral("file://equipo/m/a.mp3")) << "//equipo/m/a.mp3" << false;
    // A path has no place for a fragment. Kept as a path, this address would lose its "#x".
    QTest::newRow("with a fragment")     << QUrl(QStringLiteral("file:///m/a.mp3#x")) << "" << false;
    QTest::newRow("with a query")        << QUrl(QStringLiteral("file:///m/a.mp3?x=1")) << "" << false;
    QTest::newRow("relative file name")  << QUrl(QStringLiteral("file:a.mp3")) << "" << false;
    // Decoded, "%2F" would become a separator and "/m/a/b.mp3" would name a different file.
    QTest::newRow("encoded slash")       << QUrl(QStringLiteral("file:///m/a%2Fb.mp3")) << "" << false;
    QTest::newRow("not a file")          << QUrl(QStringLiteral("https://example.org/a.mp3")) << "" << false;
    // The text looks like an absolute path, but without the file scheme it does not count as a
    // local file.
    QTest::newRow("schemeless path")     << QUrl(QStringLiteral("/m/a.mp3")) << "" << false;
    QTest::newRow("schemeless relative") << QUrl(QStringLiteral("media/c8.ogg")) << "" << false;
    QTest::newRow("empty")               << QUrl() << "" << false;
    // clang-format on
}

void TestTrack::location_givesTheSameAddressBack()
{
    QFETCH(QUrl, url);
    QFETCH(QString, path);
    QFETCH(bool, standard);

    const Track track(url);
    QCOMPARE(track.url(), url);
    // The encoded spelling must survive as well, so that an escape such as "%2F" comes back as it
    // was.
    QCOMPARE(track.url().toString(QUrl::FullyEncoded), url.toString(QUrl::FullyEncoded));
    QCOMPARE(track.isLocalFile(), !path.isEmpty());
    QCOMPARE(track.localPath(), path);
    QCOMPARE(track.location().isStandardPath(), standard);
    // A second trip through the address must lead to the same path, so nothing may change by
    // repeating the conversion.
    QCOMPARE(Track(track.url()).localPath(), path);
    // Any local path kept, read as it stands, names the file by the same address and title.
    if (!path.isEmpty()) {
        CoverArtStore covers;
        // Where no file lies at the path, reading falls back to the name, so "/m/a.mp3" gives the
        // title "a" both here and from the constructor.
        const Track read = Track::read(track.location(), covers);
        QCOMPARE(read.url(), url);
        QCOMPARE(read.title(), track.title());
    }
}

// An application without a GUI is enough, since QImage can be decoded and scaled without a window
// system.
QTEST_GUILESS_MAIN(TestTrack)
#include "tst_track.moc"
