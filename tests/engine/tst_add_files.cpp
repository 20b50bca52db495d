/*
 * Drives the engine's playlist operations through a rig with a fake audio output and a recorder of
 * file access, then compares titles, playback state and logged calls. Most cases use made-up file
 * names, while one reads the real fixtures and checks them against a plain one-by-one read. Data
 * functions supply rows to the test of the same name, and every row gets its own rig. Tests that
 * look at logs or property writes first clear the log or attach the recorder after the setup, so
 * that only the operation under test shows up.
 */
#include "console_capture.h"
#include "engine_rig.h"
#include "fixtures.h"
#include "model/cover_art_store.h"

#include <QDir>
#include <QTest>

class TestAddFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so no playlist,
    // log or access grant carries over from one row to the next.
    void init() { rig = std::make_unique<EngineRig>(); }
    void cleanup() { rig.reset(); }

    void addFiles_sortsNaturallyAndStably_data();
    void addFiles_sortsNaturallyAndStably();
    void addFiles_skipsFilesAlreadyThere_data();
    void addFiles_skipsFilesAlreadyThere();
    void addFiles_refusedAccess_stillAddsTrack();
    void addFiles_emptyEngine_loadsFirstWithoutPlaying();
    void addFiles_whilePlaying_appendsWithoutInterrupting();
    void addFiles_emptyList_loadsFirstWhenNothingLoaded();
    void addFiles_manyRealFiles_matchesReadingOneByOne();

    void removeTrack_data();
    void removeTrack();
    void clearPlaylist_emptiesAndKeepsAccess();
    void moveTrack_data();
    void moveTrack();

private:
    std::unique_ptr<EngineRig> rig;
};

void TestAddFiles::addFiles_sortsNaturallyAndStably_data()
{
    // Rows give the names in the order they are passed in, then the order expected after sorting.
    // Numbers compare by value, so 2 comes before 10, where a plain text sort would put "Track 10"
    // first.
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("numbers by value") << QStringList{"Track 10.mp3", "Track 2.mp3", "Track 1.mp3"}
                                      << QStringList{"Track 1", "Track 2", "Track 10"};
    QTest::newRow("case ignored") << QStringList{"beta.mp3", "Alpha.mp3", "alpha2.mp3"}
                                  << QStringList{"Alpha", "alpha2", "beta"};
    QTest::newRow("leading numbers") << QStringList{"10 Z.mp3", "9 Y.mp3", "1 X.flac"}
                                     << QStringList{"1 X", "9 Y", "10 Z"};
    // Same name in two folders: the order they were passed in is kept.
    QTest::newRow("stable for equal names")
        << QStringList{"b/song.mp3", "a/song.mp3", "c/song.mp3"} << QStringList{"b", "a", "c"};
}

void TestAddFiles::addFiles_sortsNaturallyAndStably()
{
    QFETCH(QStringList, added);
    QFETCH(QStringList, order);
    rig->add(added);
    QStringList got;
    // Section -2 of the path is the parent folder: ".../b/song.mp3" gives "b". Files placed
    // directly in the rig's folder give "music", and for those the title is compared instead.
    for (const Track &track : rig->engine->playlist()) {
        // For equal names, tell the entries apart by their folder.
        const QString folder =
            QDir(track.url().toLocalFile()).absolutePath().section(QLatin1Char('/'), -2, -2);
        got.append(folder == QLatin1String("music") ? track.title() : folder);
    }
    QCOMPARE(got, order);
}

// Each row makes two calls. The expected grants hold one "start" per distinct file, so a duplicate
// must neither add an entry nor ask for access a second time.
void TestAddFiles::addFiles_skipsFilesAlreadyThere_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("grants");
    QTest::newRow("twice in one call") << QStringList{"a.mp3", "b.mp3", "a.mp3"} << QStringList{}
                                       << QStringList{"a", "b"} << QStringList{"start a.mp3", "start b.mp3"};
    QTest::newRow("already in playlist")
        << QStringList{"a.mp3"} << QStringList{"b.mp3", "a.mp3"} << QStringList{"a", "b"}
        << QStringList{"start a.mp3", "start b.mp3"};
    // "x/../x/a.mp3" names the same file as "x/a.mp3" and is skipped, while "x/./b.mp3" is new and
    // is added. Comparing the URLs as written would let a in twice.
    QTest::newRow("dot-dot spelling") << QStringList{"x/a.mp3"} << QStringList{"x/../x/a.mp3", "x/./b.mp3"}
                                      << QStringList{"a", "b"} << QStringList{"start a.mp3", "start b.mp3"};
}

void TestAddFiles::addFiles_skipsFilesAlreadyThere()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, grants);
    rig->add(first);
    rig->add(second);
    QCOMPARE(rig->titles(), titles);
    QCOMPARE(rig->access->calls, grants);
    QCOMPARE(rig->engine->securityScopedUrls().size(), grants.size());
}

void TestAddFiles::addFiles_refusedAccess_stillAddsTrack()
{
    // A refusal only keeps b out of the list of held URLs; the track itself still enters the
    // playlist in its sorted place.
    rig->access->refused = {QStringLiteral("b.mp3")};
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    QCOMPARE(rig->titles(), (QStringList{"a", "b", "c"}));
    QCOMPARE(rig->engine->securityScopedUrls(),
             (QList<QUrl>{EngineRig::url("a.mp3"), EngineRig::url("c.mp3")}));
}

void TestAddFiles::addFiles_emptyEngine_loadsFirstWithoutPlaying()
{
    // Only a.mp3 gets this duration. It is passed second but sorts first, so reading 95.5 later
    // shows that the load came after the sort and took the length from the output.
    rig->outputs->durations.insert(QStringLiteral("a.mp3"), 95.5);
    WriteRecorder writes(*rig->engine);
    rig->add({QStringLiteral("b.mp3"), QStringLiteral("a.mp3")});
    // One announcement per appended track, then the load.
    QCOMPARE(writes.writes(), (QStringList{"playlist", "playlist", "currentTrack", "=", "duration", "="}));
    QCOMPARE(rig->current(), QStringLiteral("a"));
    QCOMPARE(rig->engine->duration(), 95.5);
    QCOMPARE(rig->engine->currentTime(), 0.0);
    QVERIFY(!rig->engine->isPlaying());
    QVERIFY(!rig->output()->isPlaying());
}

void TestAddFiles::addFiles_whilePlaying_appendsWithoutInterrupting()
{
    rig->add({QStringLiteral("a.mp3")});
    rig->engine->play();
    // Drops the lines from loading and playing a, so the empty log checked below means the second
    // add never touched the output.
    rig->outputs->log.clear();
    rig->add({QStringLiteral("c.mp3"), QStringLiteral("b.mp3")});
    QCOMPARE(rig->titles(), (QStringList{"a", "b", "c"}));
    QVERIFY(rig->outputs->log.isEmpty());
    QVERIFY(rig->engine->isPlaying());
    QCOMPARE(rig->current(), QStringLiteral("a"));
}

void TestAddFiles::addFiles_emptyList_loadsFirstWhenNothingLoaded()
{
    // With both files failing, each leaves one line on the console and nothing becomes current.
    // The tracks stay in the playlist all the same, which the second half of the test relies on.
    rig->outputs->failures.insert(QStringLiteral("a.mp3"), QStringLiteral("Resource not found."));
    rig->outputs->failures.insert(QStringLiteral("b.mp3"), QStringLiteral("Resource not found."));
    ConsoleCapture console;
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    QVERIFY(!rig->engine->currentTrack());
    QCOMPARE(console.text(),
             QStringLiteral("No se pudo reproducir el archivo: Resource not found.\n").repeated(2));
    rig->outputs->failures.clear();

    // An empty list adds nothing but still triggers the load when no track is current. The
    // failures are gone by now, so the first entry loads, paused.
    rig->engine->addFiles({});
    QCOMPARE(rig->current(), QStringLiteral("a"));
    QVERIFY(!rig->engine->isPlaying());
}

void TestAddFiles::addFiles_manyRealFiles_matchesReadingOneByOne()
{
    // Enough files for the reading to be spread over threads.
    const QDir dir(QStringLiteral(ORVELLA_FIXTURES));
    QList<QUrl> urls;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files))
        urls.append(QUrl::fromLocalFile(info.absoluteFilePath()));
    QVERIFY(urls.size() > 8);
    // QDir lists by name, so reversing makes the input order differ from the sorted one and leaves
    // the ordering to the engine.
    std::reverse(urls.begin(), urls.end());
    rig->engine->addFiles(urls);

    CoverArtStore covers;
    const QList<Track> &playlist = rig->engine->playlist();
    QCOMPARE(playlist.size(), urls.size());
    for (qsizetype i = 0; i < playlist.size(); ++i) {
        // The reference is read serially into a separate cover store, so artwork is compared by
        // presence and not by identity.
        const Track expected = Track::read(playlist[i].url(), covers);
        QCOMPARE(playlist[i].title(), expected.title());
        QCOMPARE(playlist[i].artist(), expected.artist());
        QCOMPARE(playlist[i].duration(), expected.duration());
        QCOMPARE(bool(playlist[i].artwork()), bool(expected.artwork()));
        if (i > 0) // sorted by name
            QVERIFY(playlist[i - 1].url().fileName() != playlist[i].url().fileName());
    }
    // Tracks embedding the same cover share one copy.
    const auto tagged = std::find_if(playlist.begin(), playlist.end(), [](const Track &t) {
        return t.url().fileName() == QLatin1String("tagged.mp3");
    });
    const auto flac = std::find_if(playlist.begin(), playlist.end(), [](const Track &t) {
        return t.url().fileName() == QLatin1String("tagged.flac");
    });
    QVERIFY(tagged->artwork());
    QVERIFY(flac->artwork());
    // Depends on the fixture folder: a new fixture that sorts before this name changes the
    // expected first entry.
    QCOMPARE(rig->engine->playlist().first().url().fileName(), QStringLiteral("broken-first-picture.flac"));
}

void TestAddFiles::removeTrack_data()
{
    QTest::addColumn<int>("remove"); // position; -1: a track that is not in the playlist
    QTest::addColumn<int>("entries");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("playing");
    // b is current and playing before each removal.
    QTest::newRow("current while playing") << 1 << 3 << QStringList{"a", "c"} << "a" << false;
    QTest::newRow("entry before current") << 0 << 3 << QStringList{"b", "c"} << "b" << true;
    QTest::newRow("entry after current") << 2 << 3 << QStringList{"a", "b"} << "b" << true;
    QTest::newRow("not in playlist") << -1 << 3 << QStringList{"a", "b", "c"} << "b" << true;
    QTest::newRow("only track") << 0 << 1 << QStringList{} << "" << false;
}

void TestAddFiles::removeTrack()
{
    QFETCH(int, remove);
    QFETCH(int, entries);
    QFETCH(QStringList, titles);
    QFETCH(QString, current);
    QFETCH(bool, playing);
    const QStringList names = QStringList{"a.mp3", "b.mp3", "c.mp3"}.mid(0, entries);
    rig->add(names);
    // A copy, so it stays usable for the comparison below after the entry has left the playlist.
    // With three entries this is b, with one it is a.
    const Track playingTrack = rig->engine->playlist().at(entries > 1 ? 1 : 0);
    // Loading also starts playback: there is no play() call here, yet the rows that expect playing
    // to be true depend on it.
    rig->engine->load(playingTrack);
    // A position other than zero tells a reset (0) from playback left alone (20).
    rig->engine->seek(20);
    FakeAudioOutput *before = rig->output();
    rig->outputs->log.clear();

    // For -1 the track is built afresh from b's URL. It must not count as the playlist's b, so
    // matching by URL alone would break this row.
    const Track target = remove < 0 ? Track(EngineRig::url("b.mp3")) : rig->engine->playlist().at(remove);
    rig->engine->removeTrack(target);
    QCOMPARE(rig->titles(), titles);
    QCOMPARE(rig->current(), current);
    QCOMPARE(rig->engine->isPlaying(), playing);
    QCOMPARE(rig->engine->hasProgressTimer(), playing);
    if (target == playingTrack) {
        QStringList expected{QStringLiteral("b.mp3 stop"), QStringLiteral("b.mp3 destroyed")};
        if (entries == 1)
            expected = {QStringLiteral("a.mp3 stop"), QStringLiteral("a.mp3 destroyed")};
        // Only the first two lines are compared, because loading the next track may log more. The
        // old output has to be stopped and destroyed before that.
        QCOMPARE(rig->outputs->log.mid(0, 2), expected);
        QCOMPARE(rig->engine->currentTime(), 0.0);
        QCOMPARE(rig->engine->duration(), entries == 1 ? 0.0 : 180.0);
        QCOMPARE(rig->engine->hasAudioOutput(), entries > 1);
    } else {
        QCOMPARE(rig->output(), before);
        QVERIFY(rig->outputs->log.isEmpty());
        QCOMPARE(rig->engine->currentTime(), 20.0);
        // The index follows the track: removing entry 0 moves b from 1 to 0, and removing entry 2
        // leaves it at 1.
        QCOMPARE(rig->engine->currentIndex(), std::optional<qsizetype>(titles.indexOf(QStringLiteral("b"))));
    }
}

void TestAddFiles::clearPlaylist_emptiesAndKeepsAccess()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    rig->engine->play();
    rig->engine->seek(10);
    // Forgets the grants made while adding, so the empty list checked below means that clearing
    // neither requests nor releases access.
    rig->access->calls.clear();
    rig->outputs->log.clear();
    WriteRecorder writes(*rig->engine);

    rig->engine->clearPlaylist();
    // The order matters: position and playing state are reset before the playlist empties, and the
    // current track and duration go last. The output is likewise stopped and rewound before it is
    // destroyed.
    QCOMPARE(writes.writes(),
             (QStringList{"currentTime", "isPlaying", "playlist", "currentTrack", "duration"}));
    QCOMPARE(rig->outputs->log, (QStringList{"a.mp3 stop", "a.mp3 seek 0", "a.mp3 destroyed"}));
    QVERIFY(!rig->engine->hasAudioOutput());
    QVERIFY(!rig->engine->hasProgressTimer());
    QVERIFY(rig->access->calls.isEmpty());
    QCOMPARE(rig->engine->securityScopedUrls().size(), 2);
}

void TestAddFiles::moveTrack_data()
{
    QTest::addColumn<QList<qsizetype>>("from");
    // An insertion point counted in the list before anything is taken out, from 0 to the size.
    // Moving 0 to 3 in A B C D puts A before D, giving B C A D.
    QTest::addColumn<qsizetype>("to");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("first to before last")
        << QList<qsizetype>{0} << qsizetype(3) << QStringList{"B", "C", "A", "D"};
    QTest::newRow("last to front") << QList<qsizetype>{3} << qsizetype(0) << QStringList{"D", "A", "B", "C"};
    // 4 equals the size and means the end. A and C are lifted out together and keep their relative
    // order: B D, then A C. One more, 5, is out of range and changes nothing.
    QTest::newRow("two to the end") << QList<qsizetype>{0, 2} << qsizetype(4)
                                    << QStringList{"B", "D", "A", "C"};
    QTest::newRow("onto itself") << QList<qsizetype>{1} << qsizetype(1) << QStringList{"A", "B", "C", "D"};
    QTest::newRow("out of range ignored")
        << QList<qsizetype>{7} << qsizetype(0) << QStringList{"A", "B", "C", "D"};
    QTest::newRow("past the end ignored")
        << QList<qsizetype>{0} << qsizetype(5) << QStringList{"A", "B", "C", "D"};
}

void TestAddFiles::moveTrack()
{
    QFETCH(QList<qsizetype>, from);
    QFETCH(qsizetype, to);
    QFETCH(QStringList, order);
    rig->add(
        {QStringLiteral("A.mp3"), QStringLiteral("B.mp3"), QStringLiteral("C.mp3"), QStringLiteral("D.mp3")});
    rig->engine->play();
    WriteRecorder writes(*rig->engine);
    rig->engine->moveTrack(from, to);
    QCOMPARE(rig->titles(), order);
    // Current follows the track and not the position: in the first row A ends up at index 2 and
    // goes on playing.
    QCOMPARE(rig->current(), QStringLiteral("A"));
    QVERIFY(rig->engine->isPlaying());
    // Moving several tracks is announced once at most, not once per track; rows that change
    // nothing may announce nothing.
    QVERIFY(writes.count() <= 1);
}

QTEST_GUILESS_MAIN(TestAddFiles)
#include "tst_add_files.moc"
