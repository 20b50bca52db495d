#include "cover_art_store.h"
#include "fixtures.h"
#include "track.h"

#include <QTemporaryDir>
#include <QTest>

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
    void equality_followsIdOnly();
};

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
    const QString noArtist = QStringLiteral("Artista desconocido");
    const QString noAlbum = QStringLiteral("Álbum desconocido");

    for (const char *ext : {"mp3", "m4a", "flac", "ogg", "opus", "wav"}) {
        const QString e = QString::fromLatin1(ext);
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
    QTest::newRow("empty title tag") << "empty-title.mp3" << "empty-title" << "Solo Artista"
                                     << "Solo Álbum" << 1.0 << false;
    QTest::newRow("several dots") << "live.2019.flac" << "live.2019" << noArtist << noAlbum << 1.0 << false;
    QTest::newRow("no extension") << "README" << "README" << noArtist << noAlbum << 1.0 << false;
    QTest::newRow("url characters") << "Canción #1 100% ¿qué? 日本 'a' \"b\".mp3"
                                    << "Canción #1 100% ¿qué? 日本 'a' \"b\"" << noArtist << noAlbum << 1.0
                                    << false;
    QTest::newRow("not audio") << "not-audio.mp3" << "not-audio" << noArtist << noAlbum << 0.0 << false;
    QTest::newRow("empty file") << "empty.mp3" << "empty" << noArtist << noAlbum << 0.0 << false;
    // clang-format on
}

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
    QVERIFY2(QFile::exists(url.toLocalFile()), qPrintable(url.toLocalFile()));
    const Track track = Track::read(url, covers);
    QCOMPARE(track.url(), url);
    QCOMPARE(track.title(), title);
    QCOMPARE(track.artist(), artist);
    QCOMPARE(track.album(), album);
    if (duration == 0)
        QCOMPARE(track.duration(), 0.0);
    else
        QVERIFY2(qAbs(track.duration() - duration) < 0.1, qPrintable(QString::number(track.duration())));
    QCOMPARE(track.artwork() != nullptr, artwork);
    if (artwork) {
        // The 600 x 400 cover is kept as its middle square, no larger than the tile draws it.
        QCOMPARE(track.artwork()->side(), Artwork::maxStoredSide);
        QCOMPARE(track.artwork()->image().size(), QSize(Artwork::maxStoredSide, Artwork::maxStoredSide));
        QCOMPARE(track.artwork()->thumbnail().size(), QSize(Artwork::thumbnailSide, Artwork::thumbnailSide));
    }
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
    QTest::newRow("hidden name") << ".hidden"
                                 << ".hidden";
    QTest::newRow("trailing dot") << "name."
                                  << "name";
}

void TestTrack::titleFromFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QCOMPARE(Track::titleFromFileName(name), title);
    QCOMPARE(Track(QUrl::fromLocalFile(QStringLiteral("/music/") + name)).title(), title);
}

void TestTrack::read_firstPictureBroken_hasNoArtwork_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("id3v2") << "broken-first-picture.mp3";
    QTest::newRow("flac") << "broken-first-picture.flac";
}

void TestTrack::read_firstPictureBroken_hasNoArtwork()
{
    QFETCH(QString, file);
    CoverArtStore covers;
    QVERIFY(!Track::read(fixtureUrl(file), covers).artwork());
}

void TestTrack::read_sameCoverInTwoFiles_sharesOneArtwork()
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.mp3"));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")), copy));
    CoverArtStore covers;
    const Track a = Track::read(fixtureUrl(QStringLiteral("tagged.mp3")), covers);
    const Track b = Track::read(QUrl::fromLocalFile(copy), covers);
    QVERIFY(a.artwork());
    QCOMPARE(a.artwork().get(), b.artwork().get());
    QCOMPARE(covers.examinedCount(), 1);
}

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
}

QTEST_GUILESS_MAIN(TestTrack)
#include "tst_track.moc"
