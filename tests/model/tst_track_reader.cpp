/*
 * Gives TrackReader::read lists of fixture files and checks which tracks come back, in what order,
 * and whether threads did the reading. The result is held against the names in the row, against
 * Track::read on each file alone, and against the playlist an engine builds from the same input.
 * Files already listed are set up first, because they must be left out of the result. A last test
 * compares the addresses of string data to show that equal names from different files are stored
 * once.
 */
#include "engine_rig.h"
#include "fixtures.h"
#include "model/cover_art_store.h"
#include "model/track_reader.h"

#include <QDir>
#include <QTest>

class TestTrackReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_files_newTracksInOrderAsReadOneByOne_data();
    void read_files_newTracksInOrderAsReadOneByOne();
    void read_tracksOfOneAlbum_shareOneCopyOfTheirNames();
};

namespace {

QList<QUrl> fixtureUrls(const QStringList &names)
{
    QList<QUrl> urls;
    for (const QString &name : names)
        urls.append(fixtureUrl(name));
    return urls;
}

// Keeps the last part of each address, so "missing/deeper.flac" appears as "deeper.flac" in the
// expected lists.
QStringList fileNames(const QList<Track> &tracks)
{
    QStringList names;
    for (const Track &track : tracks)
        names.append(track.url().fileName());
    return names;
}

// Every fixture file, in the reverse of the folder's order.
QStringList everyFixture()
{
    // entryList sorts by name unless told otherwise, so the reversed list is an order that an
    // unwanted sort would disturb. Folders such as "pictures" are left out.
    QStringList names = QDir(QStringLiteral(ORVELLA_FIXTURES)).entryList(QDir::Files);
    std::reverse(names.begin(), names.end());
    return names;
}

} // namespace

void TestTrackReader::read_files_newTracksInOrderAsReadOneByOne_data()
{
    QTest::addColumn<QStringList>("listed"); // already in the playlist
    QTest::addColumn<QStringList>("files");  // passed in, relative to the fixtures
    QTest::addColumn<bool>("byFileName");
    QTest::addColumn<QStringList>("tracks"); // file names of the new tracks, in order
    QTest::addColumn<bool>("nameOnly");      // every new track carries only what its name tells
    QTest::addColumn<bool>("onThreads");

    const QStringList none;
    // clang-format off
    QTest::newRow("order as given kept")
        << none << QStringList{"tagged.mp3", "untagged.flac", "cover.ogg", "seq3.wav", "seq1.wav"} << false
        << QStringList{"tagged.mp3", "untagged.flac", "cover.ogg", "seq3.wav", "seq1.wav"} << false << true;
    // Four new files are expected to be read on threads, while the next row, with three, expects
    // the calling thread to do the work.
    QTest::newRow("by file name, natural")
        << none << QStringList{"untagged.mp3", "seq3.wav", "tagged.mp3", "seq1.wav"} << true
        << QStringList{"seq1.wav", "seq3.wav", "tagged.mp3", "untagged.mp3"} << false << true;
    QTest::newRow("a few files, on this thread")
        << none << QStringList{"tagged.flac", "tagged.m4a", "untagged.ogg"} << true
        << QStringList{"tagged.flac", "tagged.m4a", "untagged.ogg"} << false << false;
    // Four addresses come in but two files remain, and no threads are expected: what counts is the
    // number of files left after duplicates are dropped.
    QTest::newRow("duplicates in one call, any spelling")
        << none << QStringList{"tagged.mp3", "pictures/../tagged.mp3", "untagged.mp3", "./untagged.mp3"} << false
        << QStringList{"tagged.mp3", "untagged.mp3"} << false << false;
    // The third file is spelled differently from its listed address and must still be recognised,
    // which leaves "tagged.flac" as the one new track.
    QTest::newRow("duplicates of listed files")
        << QStringList{"tagged.mp3", "seq1.wav"} << QStringList{"seq1.wav", "tagged.flac", "pictures/../tagged.mp3"}
        << true << QStringList{"tagged.flac"} << false << false;
    QTest::newRow("every file listed already")
        << QStringList{"seq1.wav", "seq2.wav"} << QStringList{"seq2.wav", "seq1.wav"} << true
        << none << false << false;
    // Missing files, an empty one and a folder are not dropped. Each yields a track in its place
    // with what its name tells.
    QTest::newRow("unreadable files")
        << none << QStringList{"missing.mp3", "empty.mp3", "pictures", "missing/deeper.flac"} << false
        << QStringList{"missing.mp3", "empty.mp3", "pictures", "deeper.flac"} << true << true;
    QTest::newRow("not audio")
        << none << QStringList{"not-audio.mp3", "pictures/cover.png", "pictures/cover.jpg", "make-fixtures"} << true
        << QStringList{"cover.jpg", "cover.png", "make-fixtures", "not-audio.mp3"} << true << true;
    QTest::newRow("nothing") << none << none << true << none << false << false;
    QTest::newRow("every fixture, reversed")
        << none << everyFixture() << false << everyFixture() << false << true;
    // clang-format on
}

void TestTrackReader::read_files_newTracksInOrderAsReadOneByOne()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, files);
    QFETCH(bool, byFileName);
    QFETCH(QStringList, tracks);
    QFETCH(bool, nameOnly);
    QFETCH(bool, onThreads);
    const auto order = byFileName ? TrackReader::Order::ByFileName : TrackReader::Order::AsGiven;
    QList<Track> listedTracks;
    // Tracks made from the address alone are enough here, as the listed ones serve only to
    // recognise duplicates.
    for (const QUrl &url : fixtureUrls(listed))
        listedTracks.append(Track(url));

    CoverArtStore covers;
    QStringList told;
    const TrackReader::Result result =
        TrackReader::read(fixtureUrls(files), order, listedTracks, covers,
                          [&](const TrackLocation &location) { told.append(location.url().fileName()); });
    QCOMPARE(fileNames(result.tracks), tracks);
    // The callback must have run once per new track and in the order of the result, also when
    // threads did the reading.
    QCOMPARE(told, tracks);
    QCOMPARE(result.readOnThreads, onThreads);

    // Each track as reading its file alone gives it.
    CoverArtStore alone;
    for (const Track &track : result.tracks) {
        // The separate store keeps this read from borrowing a cover from the call under test.
        // Artwork objects of two stores can't be the same, so below only their presence is
        // compared.
        const Track expected = Track::read(track.url(), alone);
        QCOMPARE(track.title(), expected.title());
        QCOMPARE(track.artist(), expected.artist());
        QCOMPARE(track.album(), expected.album());
        QCOMPARE(track.duration(), expected.duration());
        QCOMPARE(bool(track.artwork()), bool(expected.artwork()));
        if (nameOnly) {
            QCOMPARE(track.title(), Track::titleFromFileName(track.url().fileName()));
            QCOMPARE(track.artist(), Track::unknownArtist());
            QCOMPARE(track.duration(), 0.0);
            QVERIFY(!track.artwork());
        }
    }

    // The engine appends the same tracks, in the same order, and grants access to the same files.
    EngineRig rig;
    // The engine gets the same starting playlist as the direct call, so that it meets the same
    // duplicates.
    rig.engine->addFilesInOrder(fixtureUrls(listed), false);
    // Forgets the calls made for the listed files, so that the comparison at the end sees only
    // those for the new ones.
    rig.access->calls.clear();
    if (byFileName)
        rig.engine->addFiles(fixtureUrls(files));
    else
        rig.engine->addFilesInOrder(fixtureUrls(files), false);
    // The listed tracks stand at the front, so with two of them the new ones begin at index 2.
    const QList<Track> appended = rig.engine->playlist().mid(listed.size());
    // The sizes must agree before the loop uses one index for both lists.
    QCOMPARE(appended.size(), result.tracks.size());
    QStringList grants;
    for (qsizetype i = 0; i < appended.size(); ++i) {
        const Track &track = result.tracks.at(i);
        QCOMPARE(appended[i].url(), track.url());
        QCOMPARE(appended[i].title(), track.title());
        QCOMPARE(appended[i].artist(), track.artist());
        QCOMPARE(appended[i].album(), track.album());
        QCOMPARE(appended[i].duration(), track.duration());
        QCOMPARE(bool(appended[i].artwork()), bool(track.artwork()));
        grants.append(QStringLiteral("start ") + track.url().fileName());
    }
    QCOMPARE(rig.access->calls, grants);
}

// QString shares its data between copies, so equal constData() pointers mean one buffer, whereas
// equal texts in two buffers would give different pointers.
void TestTrackReader::read_tracksOfOneAlbum_shareOneCopyOfTheirNames()
{
    CoverArtStore covers;
    const QList<Track> tracks =
        TrackReader::read(fixtureUrls({QStringLiteral("tagged.mp3"), QStringLiteral("tagged.flac"),
                                       QStringLiteral("untagged.mp3"), QStringLiteral("untagged.ogg")}),
                          TrackReader::Order::AsGiven, {}, covers)
            .tracks;
    QCOMPARE(tracks.size(), 4);
    QCOMPARE(tracks[0].artist(), QStringLiteral("Orvella Ensemble"));
    // Equal texts read from different files, held once.
    QCOMPARE(tracks[0].artist().constData(), tracks[1].artist().constData());
    QCOMPARE(tracks[0].album().constData(), tracks[1].album().constData());
    // The default names are shared in the same way, though these two files have different formats.
    QCOMPARE(tracks[2].artist().constData(), tracks[3].artist().constData());
    // Different texts must have different buffers, which rules out that the comparisons above hold
    // for just any two strings.
    QVERIFY(tracks[0].artist().constData() != tracks[2].artist().constData());
}

QTEST_GUILESS_MAIN(TestTrackReader)
#include "tst_track_reader.moc"
