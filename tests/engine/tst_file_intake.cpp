/*
 * Checks how addresses become a list of files to play, and how that list enters the engine. The
 * tests build small trees on disk with make, pass them to FileIntake and compare two results: the
 * files it takes, with their order and repeats, and the lines that say what it refused. Those
 * lines are compared with the Spanish text the user sees, so a change of wording has to be made
 * here too. The tests with an EngineRig go on from there: they hand files over through ImportQueue
 * or addFilesInOrder and check the playlist, the current track and which outputs were created.
 */
#include "console_capture.h"
#include "engine/import_queue.h"
#include "engine_rig.h"
#include "fixtures.h"
#include "model/audio_types.h"
#include "model/file_intake.h"
#include "model/natural_order.h"
#include "model/playlist_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates `relative` below `root` (and its folders) with `content`.
bool make(const QString &root, const QString &relative, const QByteArray &content = QByteArray())
{
    const QString path = root + QLatin1Char('/') + relative;
    // QFile does not create missing folders, so the parents have to exist before the file is
    // opened.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    // A short or failed write gives another number than the size. Empty content writes 0 bytes and
    // counts as success.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QStringList relativePaths(const QList<QUrl> &urls, const QString &root)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        // With root "/tmp/t", "/tmp/t/a.mp3" becomes "a.mp3": the 6 characters of the root and the
        // slash go. A path outside the root stays absolute, so it stands out in a failed
        // comparison.
        paths.append(path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size() + 1) : path);
    }
    return paths;
}

// Runs one path through a new intake, with the path itself as the name shown in messages. The list
// behind problems is replaced, not added to, so a test can pass the same one again.
QList<QUrl> intakeOf(const QString &path, QStringList *problems = nullptr)
{
    FileIntake intake;
    intake.add(QUrl::fromLocalFile(path), path);
    const QList<QUrl> files = intake.takeFiles();
    if (problems)
        *problems = intake.problems();
    return files;
}

} // namespace

class TstFileIntake : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    // Each thing that cannot be music is refused alike, whether it is named on its own (the
    // command line, the open panel, the bus, a second launch all hand the intake an address), met
    // in a folder, or listed in a playlist.
    void refusals_areTheSameThroughEveryWayIn_data()
    {
        // The kind selects how the bad file is built below; the reason is a piece of the message
        // expected for it.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // clang-format off
        QTest::newRow("link to a kernel file")  << "kernel"   << "es un archivo del sistema";
        QTest::newRow("link to a device")       << "device"   << "no es un archivo normal";
        QTest::newRow("pipe")                   << "pipe"     << "no es un archivo normal";
        QTest::newRow("newline in the name")    << "control"  << "caracteres de control";
        QTest::newRow("unreadable")             << "locked"   << "permiso denegado";
        QTest::newRow("NUL written %00")        << "nul"      << "caracteres de control";
        // clang-format on
    }

    // Builds one bad file beside a good one, then offers it by name, in its folder and in a
    // playlist. By name and in the folder the message has to be the same to the letter; in a
    // playlist the bad entries are just counted, in one line.
    void refusals_areTheSameThroughEveryWayIn()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("carpeta"));
        QVERIFY(make(folder, QStringLiteral("fine.mp3")));
        QString path = folder + QStringLiteral("/bad.mp3");
        QUrl url = QUrl::fromLocalFile(path);
        // The system calls below take bytes, so the path is put into the file system's encoding
        // once.
        const QByteArray native = QFile::encodeName(path);
        if (kind == QLatin1String("kernel")) {
            // Files under /proc report themselves as regular files, so a check of the file type
            // alone would let this one through. Hence its own reason in the data.
            QCOMPARE(::symlink("/proc/self/environ", native.constData()), 0);
        } else if (kind == QLatin1String("device")) {
            // Reading this device never comes to an end, so it has to be refused before anything
            // reads from it.
            QCOMPARE(::symlink("/dev/zero", native.constData()), 0);
        } else if (kind == QLatin1String("pipe")) {
            // Opening a pipe to read waits until something opens it to write. An intake that tried
            // would hang the test here.
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == QLatin1String("control")) {
            // Both names change for this kind, since the line break has to be in the path and in
            // the address alike.
            path = folder + QStringLiteral("/bad\n.mp3");
            url = QUrl::fromLocalFile(path);
            QVERIFY(make(folder, QStringLiteral("bad\n.mp3")));
        } else if (kind == QLatin1String("locked")) {
            // Permission bits do not stop the superuser, so the refusal could not happen.
            if (::geteuid() == 0)
                QSKIP("the superuser reads any file");
            QVERIFY(make(folder, QStringLiteral("bad.mp3")));
            QCOMPARE(::chmod(native.constData(), 0), 0);
        } else if (kind == QLatin1String("nul")) {
            // The part before the NUL is a real file: the check must not stop there.
            QVERIFY(make(folder, QStringLiteral("b8.flac")));
            // Decoded, this name is "b8.flac", a NUL and ".mp3". A C string ends at the NUL and
            // would name the real file, which is why that file exists. path keeps the bad.mp3 name
            // and serves as the text shown.
            url = QUrl::fromEncoded(QUrl::fromLocalFile(folder + QStringLiteral("/b8.flac")).toEncoded() +
                                    "%00.mp3");
        }

        // Named on its own.
        FileIntake named;
        named.add(url, path);
        QVERIFY(named.takeFiles().isEmpty());
        QCOMPARE(named.problems().size(), 1);
        QVERIFY2(named.problems().first().contains(reason), qPrintable(named.problems().first()));
        // The static refusal gives the same sentence without an intake, so a caller may use
        // either.
        QCOMPARE(FileIntake::refusal(url, path), std::optional<QString>(named.problems().first()));

        // In a folder: the good file is kept, the bad one named as the command line names it.
        if (kind != QLatin1String("nul")) {
            // No name on disk can hold a NUL, so that kind exists as an address alone and has
            // nothing to find in a folder.
            QStringList problems;
            const QList<QUrl> found = intakeOf(folder, &problems);
            QCOMPARE(relativePaths(found, folder), QStringList{QStringLiteral("fine.mp3")});
            QCOMPARE(problems, named.problems());
        }

        // Listed in a playlist, as a path and as an address: an entry skipped.
        // (A name with a line break can only be listed as an address.)
        const bool pathListable = kind != QLatin1String("nul") && kind != QLatin1String("control");
        // Three entries: the bad file twice, first as a path where that is possible, then the good
        // file. A line break inside a path would split it into two entries, so those kinds are
        // written as an address both times.
        const QByteArray list = (pathListable ? QFile::encodeName(path) : url.toEncoded()) + "\n" +
                                url.toEncoded() + "\n" +
                                QFile::encodeName(folder + QStringLiteral("/fine.mp3")) + "\n";
        QVERIFY(make(dir.path(), QStringLiteral("list.m3u"), list));
        QStringList problems;
        const QList<QUrl> listed = intakeOf(dir.filePath(QStringLiteral("list.m3u")), &problems);
        QCOMPARE(relativePaths(listed, folder), QStringList{QStringLiteral("fine.mp3")});
        QCOMPARE(problems.size(), 1);
        // Both bad entries are counted, even though they name the same file.
        QVERIFY2(problems.first().contains(QStringLiteral("se omiten 2 entradas")),
                 qPrintable(problems.first()));
    }

    void folder_manyRefusals_keepFewLinesAndCountTheRest()
    {
        QTemporaryDir dir;
        QVERIFY(make(dir.path(), QStringLiteral("fine.mp3")));
        // Each of the 150 pipes is refused. The last line counts 50 of them, which leaves 100
        // named on lines of their own.
        for (int i = 0; i < 150; ++i) {
            const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("p%1.mp3").arg(i)));
            QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        }
        QStringList problems;
        QCOMPARE(intakeOf(dir.path(), &problems).size(), 1);
        // The extra line is the one that sums up the rest, so the list stays short however large
        // the folder is.
        QCOMPARE(problems.size(), FileIntake::maxProblemLines + 1);
        QCOMPARE(problems.last(),
                 QStringLiteral("orvella: otros archivos que se ignoran, sin nombrarlos aquí: 50."));
    }

    void folder_anUnreadableSubfolder_isNamed()
    {
        // The superuser can list a folder of mode 0, so there would be no problem to report.
        if (::geteuid() == 0)
            QSKIP("the superuser reads any folder");
        QTemporaryDir dir;
        QVERIFY(make(dir.path(), QStringLiteral("a/1.mp3")));
        QVERIFY(make(dir.path(), QStringLiteral("b/2.mp3")));
        // Without its read bit the folder cannot be listed. The mode is put back after the intake,
        // because QTemporaryDir has to empty this folder when it is destroyed.
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("b"))).constData(), 0), 0);
        QStringList problems;
        // One closed folder does not end the walk: the file in the other folder is still found.
        QCOMPARE(relativePaths(intakeOf(dir.path(), &problems), dir.path()),
                 QStringList{QStringLiteral("a/1.mp3")});
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("b"))).constData(), 0700);
        QCOMPARE(problems,
                 (QStringList{QStringLiteral("orvella: se ignora «%1/b»: no se puede leer la carpeta: "
                                             "permiso denegado.")
                                  .arg(dir.path())}));
    }

    void playlist_parentEntries_resolveAgainstItsFolder_neverAboveTheRoot()
    {
        QTemporaryDir dir;
        QVERIFY(make(dir.path(), QStringLiteral("music/a.mp3")));
        // Forty steps up are far more than the depth of the test's folder, so the path reaches the
        // root and has steps left over, which must have no effect there.
        const QString up = QStringLiteral("../").repeated(40);
        // Three entries: one relative to lists/, one that climbs to the root and comes down again
        // to the same file, and an address that climbs past the root. mid(1) drops the leading
        // slash, since the climb already ends in one.
        const QByteArray content = "../music/a.mp3\n" + up.toUtf8() + QFile::encodeName(dir.path()).mid(1) +
                                   "/music/a.mp3\nfile:///" + up.toUtf8() + "x.mp3\n";
        QVERIFY(make(dir.path(), QStringLiteral("lists/l.m3u"), content));
        QStringList problems;
        const QList<QUrl> found = intakeOf(dir.filePath(QStringLiteral("lists/l.m3u")), &problems);
        const QUrl a = QUrl::fromLocalFile(dir.filePath(QStringLiteral("music/a.mp3")));
        // The same file comes twice because two entries name it; the intake does not remove
        // repeats.
        QCOMPARE(found, (QList<QUrl>{a, a}));
        QCOMPARE(problems.size(), 1);
        // The message shows the path after the steps up are resolved, so the surplus ones have
        // vanished.
        QVERIFY2(problems.first().contains(QStringLiteral("«/x.mp3»")), qPrintable(problems.first()));
    }

    void playlist_largeList_isReadAPieceAtATime()
    {
        // Entries split across the reader's pieces, CRLF endings split between two of them, and a
        // PLS whose numbers are out of order: the same entries as reading the list whole.
        QTemporaryDir dir;
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
            QVERIFY(make(dir.path(), QString::fromUtf8(name)));
        QByteArray m3u;
        QByteArray pls = "[playlist]\r\n";
        for (int i = 0; i < 30000; ++i) {
            const char *name = i % 3 == 0 ? "a.mp3" : i % 3 == 1 ? "b.mp3" : "c.mp3";
            // Lines end in LF and CRLF by turns, so entries take 6 and 7 bytes and their ends fall
            // at shifting places within the pieces.
            m3u += QByteArray(name) + (i % 2 ? "\r\n" : "\n");
            // The numbers run backwards: the first line is File30000 and the last File1. Sorted by
            // number the list starts with c.mp3, the name written for i = 29999.
            pls += "File" + QByteArray::number(30000 - i) + "=" + name + "\r\n";
        }
        for (const auto &[name, content] :
             {std::pair{QStringLiteral("l.m3u"), m3u}, std::pair{QStringLiteral("l.pls"), pls}}) {
            QVERIFY(make(dir.path(), name, content));
            // Parses the content held in memory to get the reference that the intake's result is
            // compared with.
            const PlaylistFile::Entries whole = PlaylistFile::read(content, name, dir.path());
            // Makes sure the reference is complete; otherwise two lists cut short in the same way
            // would agree.
            QCOMPARE(whole.paths.size(), 30000);
            const QList<QUrl> found = intakeOf(dir.filePath(name));
            QStringList paths;
            for (const QUrl &url : found)
                paths.append(url.toLocalFile());
            QCOMPARE(paths, whole.paths);
        }
    }

    void alertText_longNames_areShortened()
    {
        // A name of a million characters, to see that the length of a message does not follow the
        // length of the name.
        const QString huge =
            QStringLiteral("file:///") + QString(1000000, QLatin1Char('x')) + QStringLiteral(".mp3");
        FileIntake intake;
        intake.add(QUrl(huge), huge);
        QCOMPARE(intake.problems().size(), 1);
        QVERIFY2(intake.problems().first().size() < 400, qPrintable(intake.problems().first().left(400)));
        // The end of the name survives the shortening, so the user can still see the file type.
        QVERIFY(intake.problems().first().contains(QStringLiteral("x.mp3»")));
        // A count of every refusal, however many came.
        const QString text = FileIntake::alertText(intake.problems(), 5000);
        // The second argument counts refusals that have no line in the list, and it appears as
        // given in the closing line.
        QVERIFY(text.endsWith(QStringLiteral("Y 5000 más.")));
    }

    // Imports a folder of 3,000 files in the background, then destroys the engine during a second
    // import. The first half checks order and repeats, the second that the destructor comes back
    // promptly.
    void importQueue_appendsInOrder_onceEach_andStopsAtOnceWhenTheEngineGoes()
    {
        QTemporaryDir dir;
        QStringList names;
        for (int i = 0; i < 3000; ++i) {
            // Thirty folders of a hundred files: i = 1234 gives "d12/34.wav". Without leading
            // zeros, sorting by text would put d10 before d2.
            names.append(QStringLiteral("d%1/%2.wav").arg(i / 100).arg(i % 100));
            QVERIFY(make(dir.path(), names.last()));
        }
        EngineRig rig;
        // The second item is d0/5.wav, which the folder already contains. The callback must still
        // report 3000 added, not 3001.
        QList<ImportQueue::Item> items{{QUrl::fromLocalFile(dir.path()), dir.path()},
                                       {QUrl::fromLocalFile(dir.filePath(names.at(5))), names.at(5)}};
        QStringList problemsSeen;
        bool done = false;
        // The callback writes to locals by reference, which holds because the test waits for done
        // before it goes on. A failed QCOMPARE in here leaves the lambda before done is set, so
        // the wait below fails as well.
        rig.engine->imports().enqueue({items, false, [&](const QStringList &problems, qsizetype added) {
                                           problemsSeen = problems;
                                           QCOMPARE(added, 3000);
                                           done = true;
                                       }});
        // Answered at once; the list grows while the files are read.
        QVERIFY(rig.engine->playlist().isEmpty());
        // Reading 3,000 files takes what the machine gives it: under the sanitizers with every core
        // busy that is well past QTRY's five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
        QVERIFY(problemsSeen.isEmpty());
        const QList<Track> &playlist = rig.engine->playlist();
        QCOMPARE(playlist.size(), 3000);
        QStringList paths;
        for (const Track &track : playlist)
            paths.append(track.url().toLocalFile().mid(dir.path().size() + 1));
        QStringList expected = names;
        NaturalOrder::collator(); // the walk's order: folders by natural order of their names
        // Builds the expected order without the code under test: "d12/34.wav" becomes the pair
        // (12, 34), and pairs compare by folder first, then by file. chopped(4) removes ".wav".
        std::stable_sort(expected.begin(), expected.end(), [](const QString &x, const QString &y) {
            const auto split = [](const QString &p) {
                return std::pair{p.section(QLatin1Char('/'), 0, 0).mid(1).toInt(),
                                 p.section(QLatin1Char('/'), 1).chopped(4).toInt()};
            };
            return split(x) < split(y);
        });
        QCOMPARE(paths, expected);
        QVERIFY(rig.engine->currentTrack());
        // The import loads a track but does not start it.
        QVERIFY(!rig.engine->isPlaying());

        // Again, and the engine goes while it reads: nothing waits for the rest of the folder.
        rig.engine->clearPlaylist();
        // The playlist was emptied first, so the same files are new to the engine and there is
        // real work to interrupt.
        rig.engine->imports().enqueue({items, false});
        QElapsedTimer clock;
        clock.start();
        rig.engine.reset();
        // The limit covers the destructor alone. It leaves time for the file in hand, not for the
        // remaining thousands.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }
    // Builds one tree with the awkward cases together: mixed case, numbers in names, hidden
    // entries, deep nesting, links and a pipe. The whole result is compared, so a file too many
    // shows up as well as one missing.
    void folder_givesItsAudioFilesInNaturalOrderOfPaths_eachFolderOnce()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        for (const char *name : {"b/Track 10.mp3", "b/Track 2.mp3", "a 1/x.flac", "A 10/y.ogg", "a 2/z.wav",
                                 "UPPER.MP3", "cover.jpg", "notes.txt", "list.m3u", ".hidden/h.mp3",
                                 ".dot.mp3", "b/.cache/c.mp3", "deep/1/2/3/4/5/6/7/8/9/leaf.opus"})
            QVERIFY(make(root, QString::fromUtf8(name)));
        // Links back up (loops), a second way to a folder already read, a link to a file.
        QCOMPARE(::symlink(".", QFile::encodeName(root + QStringLiteral("/loop")).constData()), 0);
        // Following this link from b leads back to the root and from there to b again, without end
        // unless folders already read are remembered.
        QCOMPARE(::symlink("..", QFile::encodeName(root + QStringLiteral("/b/up")).constData()), 0);
        // A second name for b. Its tracks are expected once, under "b/", not again under "link to
        // b/".
        QCOMPARE(::symlink("b", QFile::encodeName(root + QStringLiteral("/link to b")).constData()), 0);
        // Unlike folders, files are not compared with one another here: "a 1/x.flac" and
        // "linked.flac" are the same file, and both are expected.
        QCOMPARE(
            ::symlink("a 1/x.flac", QFile::encodeName(root + QStringLiteral("/linked.flac")).constData()), 0);
        // Not a file, whatever it is called: left out and named, as on the command line.
        QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.mp3")).constData(), 0600), 0);

        QStringList problems;
        const QStringList found = relativePaths(intakeOf(root, &problems), root);
        // Case is ignored and numbers compare by value, so "a 2" comes before "A 10" and "Track 2"
        // before "Track 10". Files in the root are sorted in among the folders, as "linked.flac"
        // and "UPPER.MP3" show.
        QCOMPARE(found, (QStringList{QStringLiteral("a 1/x.flac"), QStringLiteral("a 2/z.wav"),
                                     QStringLiteral("A 10/y.ogg"), QStringLiteral("b/Track 2.mp3"),
                                     QStringLiteral("b/Track 10.mp3"),
                                     QStringLiteral("deep/1/2/3/4/5/6/7/8/9/leaf.opus"),
                                     QStringLiteral("linked.flac"), QStringLiteral("UPPER.MP3")}));
        // The pipe alone is reported. The picture, the text file, the playlist and the hidden
        // entries are passed over without a word.
        QCOMPARE(problems,
                 (QStringList{QStringLiteral("orvella: se ignora «%1/pipe.mp3»: no es un archivo normal, "
                                             "sino una tubería, un dispositivo o un socket.")
                                  .arg(root)}));
    }

    void folder_withNamesThatAreNotUtf8_saysHowManyItLeftOut()
    {
        QTemporaryDir dir;
        QVERIFY(make(dir.path(), QStringLiteral("ok.mp3")));
        const QByteArray root = QFile::encodeName(dir.path());
        for (const QByteArray &name :
             {QByteArray("/caf\xe9.mp3"), QByteArray("/\xff\xfe.flac"), QByteArray("/\xe9.txt")}) {
            // Uses the system call because these bytes are not valid UTF-8, so a QString could not
            // carry them to the file system unchanged.
            const int fd = ::open((root + name).constData(), O_CREAT | O_WRONLY, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        QStringList problems;
        QCOMPARE(relativePaths(intakeOf(dir.path(), &problems), dir.path()),
                 QStringList{QStringLiteral("ok.mp3")});
        QCOMPARE(problems.size(), 1);
        // Three such names exist but the message says 2, since the .txt file would not have been
        // taken under any name.
        QVERIFY2(problems.first().contains(
                     QStringLiteral("se omiten 2 archivos de audio cuyo nombre no es texto UTF-8")),
                 qPrintable(problems.first()));
    }

    void folder_withoutAudio_isSaid()
    {
        QTemporaryDir dir;
        QVERIFY(make(dir.path(), QStringLiteral("cover.jpg")));
        QVERIFY(make(dir.path(), QStringLiteral(".hidden/a.mp3")));
        QStringList problems;
        // The hidden folder does hold a track, but hidden entries do not count, so the folder is
        // treated as having no audio.
        QVERIFY(intakeOf(dir.path(), &problems).isEmpty());
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().contains(QStringLiteral("la carpeta no contiene archivos de audio")),
                 qPrintable(problems.first()));
    }

    // Shows what splits the sorting: loose files are sorted within an unbroken run, and a folder
    // or a playlist ends that run and stays where it was given.
    void folderAndPlaylists_keepTheirOrder_looseFilesAreSortedAmongThemselves()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        for (const char *name : {"f/2.mp3", "f/10.mp3", "z.mp3", "y.mp3", "x.mp3", "w.mp3"})
            QVERIFY(make(root, QString::fromUtf8(name)));
        // The list names w before x, against the alphabet, so sorting its entries would be
        // noticed.
        QVERIFY(make(root, QStringLiteral("l.m3u"), "w.mp3\nx.mp3\n"));
        FileIntake intake;
        for (const char *name : {"z.mp3", "y.mp3", "f", "x.mp3", "l.m3u", "w.mp3"})
            intake.add(QUrl::fromLocalFile(root + QLatin1Char('/') + QString::fromUtf8(name)),
                       QString::fromUtf8(name));
        // The run z, y is sorted to y, z; then come the folder with 2 before 10, x on its own, the
        // list's w and x, and the last w. Files named twice stay twice.
        QCOMPARE(relativePaths(intake.takeFiles(), root),
                 (QStringList{QStringLiteral("y.mp3"), QStringLiteral("z.mp3"), QStringLiteral("f/2.mp3"),
                              QStringLiteral("f/10.mp3"), QStringLiteral("x.mp3"), QStringLiteral("w.mp3"),
                              QStringLiteral("x.mp3"), QStringLiteral("w.mp3")}));
    }

    void playlist_givesItsLocalEntriesInItsOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // "@" stands for the test's folder
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("skipped");
        // Shared by several rows. The order is not alphabetical, so it can come from the list
        // alone.
        const QStringList abc{QStringLiteral("music/c.mp3"), QStringLiteral("a.mp3"),
                              QStringLiteral("b c.flac")};
        // clang-format off
        QTest::newRow("plain m3u, relative to the list")
            << QStringLiteral("lists/l.m3u") << QByteArray("../music/c.mp3\n../a.mp3\n../b c.flac\n") << abc << 0;
        // The byte-order mark, comment lines, the empty line and the spaces around a name must all
        // disappear without counting as skipped entries.
        QTest::newRow("extended m3u, CRLF, byte-order mark")
            << QStringLiteral("l.m3u")
            << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:123,Artist - C\r\nmusic/c.mp3\r\n\r\n#EXTINF:-1,A\r\n@/a.mp3\r\n  b c.flac  \r\n")
            << abc << 0;
        QTest::newRow("file addresses, encoded, localhost")
            << QStringLiteral("l.m3u8")
            << QByteArray("file://@/music/c.mp3\nfile://localhost@/a.mp3\nfile://@/b%20c.flac\n") << abc << 0;
        QTest::newRow("m3u8 in UTF-8") << QStringLiteral("l.m3u8") << QByteArray("canci\xC3\xB3n.mp3\n")
                                       << QStringList{QStringLiteral("canción.mp3")} << 0;
        // The byte F3 followed by "n" is not valid UTF-8, so the list has to be read as Latin-1,
        // where F3 is "ó".
        QTest::newRow("old m3u in Latin-1") << QStringLiteral("l.m3u") << QByteArray("canci\xF3n.mp3\n")
                                            << QStringList{QStringLiteral("canción.mp3")} << 0;
        // Of six entries five are skipped: two web addresses, a file on another host, a stream,
        // and "file:a.mp3", whose path is relative.
        QTest::newRow("network and other machines skipped, never fetched")
            << QStringLiteral("l.m3u")
            << QByteArray("http://example.org/a.mp3\na.mp3\nhttps://example.org/s.m3u\nfile://otherhost/a.mp3\nrtsp://x/y\nfile:a.mp3\n")
            << QStringList{QStringLiteral("a.mp3")} << 5;
        // Here l.m3u is the list itself. Playlists inside a playlist are skipped, not opened, so a
        // list cannot lead back into itself.
        QTest::newRow("missing entries, folders and lists skipped")
            << QStringLiteral("l.m3u") << QByteArray("missing.mp3\nmusic\nl.m3u\nother.pls\na.mp3\nC:\\\\Music\\\\a.mp3\n")
            << QStringList{QStringLiteral("a.mp3")} << 5;
        // Four spellings of a.mp3 give four entries, and missing.mp3, named twice, counts as two
        // skipped. What is known of a path may be reused, but its entries may not be merged.
        QTest::newRow("an entry named again, in any spelling, is listed again; a refused one is refused again")
            << QStringLiteral("l.m3u")
            << QByteArray("a.mp3\nmissing.mp3\n./a.mp3\nmusic/../a.mp3\nmissing.mp3\nfile://@/a.mp3\nmusic/c.mp3\n")
            << QStringList{QStringLiteral("a.mp3"), QStringLiteral("a.mp3"), QStringLiteral("a.mp3"),
                           QStringLiteral("a.mp3"), QStringLiteral("music/c.mp3")} << 2;
        // The numbers 1, 2 and 10 are compared by value, as sorting them as text would put 10
        // before 2. The keys count in either case, and the title and length lines are no entries.
        QTest::newRow("pls, in the order of its numbers")
            << QStringLiteral("l.pls")
            << QByteArray("[playlist]\nNumberOfEntries=3\nFile2=a.mp3\nTitle2=A\nfile10=b c.flac\nFILE1=music/c.mp3\nLength1=-1\nVersion=2\n")
            << abc << 0;
        // The content decides, not the suffix: a first line of text saying [Playlist] is enough,
        // in any case and after an empty line.
        QTest::newRow("pls header makes any name pls")
            << QStringLiteral("l.m3u") << QByteArray("\n[Playlist]\nFile1=a.mp3\n") << QStringList{QStringLiteral("a.mp3")} << 0;
        QTest::newRow("pls with a network entry")
            << QStringLiteral("l.pls") << QByteArray("[playlist]\nFile1=http://radio.example/stream\nFile2=@/a.mp3\n")
            << QStringList{QStringLiteral("a.mp3")} << 1;
        // clang-format on
    }

    void playlist_givesItsLocalEntriesInItsOrder()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, files);
        QFETCH(int, skipped);
        QTemporaryDir dir;
        const QString root = dir.path();
        // other.pls really exists, so the row that lists it is skipped because it is a playlist,
        // not because it is missing.
        for (const char *file : {"a.mp3", "b c.flac", "music/c.mp3", "canción.mp3", "other.pls"})
            QVERIFY(make(root, QString::fromUtf8(file)));
        // Puts the real folder in place of "@" now, since the data rows are made before this
        // folder exists.
        QVERIFY(make(root, name, content.replace('@', QFile::encodeName(root))));

        QStringList problems;
        const QList<QUrl> found = intakeOf(root + QLatin1Char('/') + name, &problems);
        QCOMPARE(relativePaths(found, root), files);
        if (skipped == 0) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        } else {
            // One line for the list, however many entries it skips.
            QCOMPARE(problems.size(), 1);
            // The message has a singular and a plural form, and both occur in the rows.
            QVERIFY2(problems.first().contains(skipped == 1
                                                   ? QStringLiteral("se omite 1 entrada")
                                                   : QStringLiteral("se omiten %1 entradas").arg(skipped)),
                     qPrintable(problems.first()));
        }
    }

    // Mixes a huge line, random bytes and 100,000 short entries in one list. The intake must still
    // find the good entries and answer with one short, printable line.
    void playlist_hostile_isReadQuicklyAndSaysLittle()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(make(root, QStringLiteral("a.mp3")));
        QVERIFY(make(root, QStringLiteral("b.mp3")));
        const QString list = root + QStringLiteral("/hostile.m3u");
        QByteArray content;
        content += QByteArray(20 * 1024 * 1024, 'x') + '\n'; // a 20-MB line
        QByteArray noise(256 * 1024, '\0');
        // A fixed seed gives the same noise on each run, so a failure can be repeated.
        QRandomGenerator random(14);
        for (char &c : noise)
            c = char(random.bounded(256));
        content += noise + '\n';
        for (int i = 0; i < 100000; ++i) {
            // Five kinds of entry by turns, 20,000 of each.
            switch (i % 5) {
            case 0:
                content += "a.mp3\n";
                break;
            case 1:
                content += "hostile.m3u\n";
                break; // itself
            case 2:
                content += QByteArray("missing-") + QByteArray::number(i) + ".mp3\n";
                break;
            case 3:
                // Carries an escape sequence and a bell character, which would act on a terminal
                // if a message repeated them as they are.
                content += "http://example.org/\x1b[31mred\x07.mp3\n";
                break;
            default:
                content += root.toUtf8() + "/b.mp3\n";
                break;
            }
        }
        QVERIFY(make(root, QStringLiteral("hostile.m3u"), content));

        QElapsedTimer clock;
        clock.start();
        QStringList problems;
        const QList<QUrl> found = intakeOf(list, &problems);
        qInfo("read in %lld ms", qlonglong(clock.elapsed()));
        // Two of the five kinds are good, a.mp3 and b.mp3, which makes 2 × 20,000 entries. The
        // list's mentions of itself are not among them.
        QCOMPARE(found.size(), 40000);
        QCOMPARE(QSet<QUrl>(found.cbegin(), found.cend()).size(), 2);
        QCOMPARE(problems.size(), 1);
        const QString &line = problems.first();
        QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
        // No control character may pass from the list into the message.
        QVERIFY2(std::none_of(line.cbegin(), line.cend(),
                              [](QChar c) { return c.category() == QChar::Other_Control; }),
                 qPrintable(line));

        // Into the engine: each file once, the list itself never an entry.
        EngineRig rig;
        // The intake keeps the repeats and the engine drops them: 40,000 addresses leave two
        // tracks.
        rig.engine->addFilesInOrder(found, true);
        QCOMPARE(rig.titles(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    }

    void playlist_tooLargeOrNotAFile_isRefusedUnread()
    {
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.m3u"));
        QVERIFY(make(dir.path(), QStringLiteral("big.m3u")));
        // Sets the size without writing data, so the test needs hardly any disk space. The cast
        // keeps the shift from overflowing an int.
        QCOMPARE(::truncate(QFile::encodeName(big).constData(), off_t(1) << 32), 0); // sparse 4 GB
        QStringList problems;
        QVERIFY(intakeOf(big, &problems).isEmpty());
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().contains(QStringLiteral("demasiado grande")), qPrintable(problems.first()));

        const QString pipe = dir.filePath(QStringLiteral("pipe.m3u"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(intakeOf(pipe, &problems).isEmpty()); // returns: a pipe is never opened for reading
        // intakeOf has replaced the list, so the first line here is about the pipe and not about
        // the large file above.
        QVERIFY2(problems.first().contains(QStringLiteral("no es un archivo normal")),
                 qPrintable(problems.first()));
    }

    void alertText_dropsTheProgramName_andCutsLongListsShort()
    {
        QStringList lines;
        for (int i = 0; i < 30; ++i)
            lines.append(QStringLiteral("orvella: se ignora «%1.mp3»: no existe.").arg(i));
        const QStringList shown = FileIntake::alertText(lines).split(QLatin1Char('\n'));
        // With the program name gone the sentence starts with a capital letter.
        QCOMPARE(shown.first(), QStringLiteral("Se ignora «0.mp3»: no existe."));
        // Twelve of the 30 lines are shown, and the thirteenth counts the other 18.
        QCOMPARE(shown.size(), 13);
        QCOMPARE(shown.last(), QStringLiteral("Y 18 más."));
    }

    void audioTypes_claimOnlyThePlaylistsThatAreRead()
    {
        // What is claimed here must match what can be read: a playlist type in this list with no
        // reader behind it would offer files that cannot be opened.
        const QStringList types = AudioTypes::mimeTypeNames();
        QVERIFY(types.contains(QStringLiteral("audio/mpeg")));
        QVERIFY(types.contains(QStringLiteral("audio/x-mpegurl")));
        QVERIFY(types.contains(QStringLiteral("audio/x-scpls")));
        QVERIFY(!types.contains(QStringLiteral("audio/x-ms-asx")));
        QVERIFY(!types.contains(QStringLiteral("audio/x-iriver-pla")));
        const QStringList patterns = AudioTypes::filePatterns();
        // The search is case-sensitive, so the patterns have to contain the upper-case spelling
        // themselves.
        for (const char *read : {"*.m3u", "*.M3U8", "*.pls", "*.mp3"})
            QVERIFY2(patterns.contains(QString::fromUtf8(read)), read);
        for (const char *unread : {"*.asx", "*.wax", "*.pla", "*.vlc"})
            QVERIFY2(!patterns.contains(QString::fromUtf8(unread)), unread);
        // Folders are searched for audio, not for lists.
        QVERIFY(AudioTypes::audioFileSuffixes().contains(QStringLiteral("flac")));
        // If playlist suffixes were in this list, a folder's own playlist would be taken for a
        // track.
        QVERIFY(!AudioTypes::audioFileSuffixes().contains(QStringLiteral("m3u")));
    }

    // --- the engine's side: opened files keep their order and the first plays, loaded once ---

    void addFilesInOrder_playFirst_playsTheFirstNowAndLoadsItOnce()
    {
        EngineRig rig;
        rig.add({QStringLiteral("a.mp3")});
        rig.engine->play();
        // Forgets the output made for a.mp3, so the log below shows just what this call creates.
        rig.outputs->log.clear();
        rig.engine->addFilesInOrder(
            {EngineRig::url(QStringLiteral("c.mp3")), EngineRig::url(QStringLiteral("b.mp3"))}, true);
        // The given order c, b is kept after the track already there; it is not sorted.
        QCOMPARE(rig.titles(), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")}));
        QCOMPARE(rig.current(), QStringLiteral("c"));
        QVERIFY(rig.engine->isPlaying());
        // A single output is created, for the track that plays. b.mp3 is listed without being
        // opened.
        QCOMPARE(rig.outputs->log.filter(QStringLiteral("create")),
                 QStringList{QStringLiteral("create c.mp3")});

        // Into an empty engine too: no silent load of the first entry before it plays.
        EngineRig empty;
        // In an empty engine an added file is also loaded as the current track. Done separately
        // from playing it, that would show as a second "create z.mp3".
        empty.engine->addFilesInOrder(
            {EngineRig::url(QStringLiteral("z.mp3")), EngineRig::url(QStringLiteral("y.mp3"))}, true);
        QCOMPARE(empty.current(), QStringLiteral("z"));
        QVERIFY(empty.engine->isPlaying());
        QCOMPARE(empty.outputs->log.filter(QStringLiteral("create")),
                 QStringList{QStringLiteral("create z.mp3")});
    }

    void addFilesInOrder_playFirst_anEntryAlreadyListed()
    {
        EngineRig rig;
        rig.add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
        // Listed but not current: that entry plays, nothing is added.
        rig.engine->addFilesInOrder({QUrl::fromLocalFile(QStringLiteral("/music/x/../b.mp3"))}, true);
        QCOMPARE(rig.titles(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // The path with ".." in it is recognised as the b.mp3 already listed, so the engine moves
        // to that entry.
        QCOMPARE(rig.current(), QStringLiteral("b"));
        QVERIFY(rig.engine->isPlaying());

        // The current track, paused midway: it resumes where it was rather than start over.
        rig.engine->seek(42);
        rig.engine->pause();
        // Kept to compare with the output after the call: the same object means that the track was
        // not loaded again.
        FakeAudioOutput *output = rig.output();
        rig.engine->addFilesInOrder({EngineRig::url(QStringLiteral("b.mp3"))}, true);
        QCOMPARE(rig.output(), output);
        QVERIFY(rig.engine->isPlaying());
        // A fresh start would put the position back to 0.
        QCOMPARE(rig.engine->currentTime(), 42.0);
    }

    void addFilesInOrder_theFirstCannotBePlayed_thePanelRuleStillHolds()
    {
        EngineRig rig;
        // Makes the fake output refuse this file with the given reason, as a damaged file would.
        rig.outputs->failures.insert(QStringLiteral("bad.mp3"), QStringLiteral("roto"));
        ConsoleCapture console;
        rig.engine->addFilesInOrder(
            {EngineRig::url(QStringLiteral("bad.mp3")), EngineRig::url(QStringLiteral("ok.mp3"))}, true);
        console.restore();
        // One message, even though the engine goes on to look for another entry to load.
        QCOMPARE(console.text().count(QStringLiteral("No se pudo reproducir el archivo:")), 1);
        // Nothing plays; the first entry that opens is loaded, and the one that failed is not tried
        // a second time.
        QVERIFY(!rig.engine->isPlaying());
        QCOMPARE(rig.current(), QStringLiteral("ok"));
        // The log has each file once, in this order: the failed one is passed over in the search
        // that follows.
        QCOMPARE(rig.outputs->log.filter(QStringLiteral("create")),
                 (QStringList{QStringLiteral("create bad.mp3"), QStringLiteral("create ok.mp3")}));

        // Without playFirst the first entry is loaded, not played; when the wanted file then fails,
        // what was loaded stays loaded.
        EngineRig other;
        other.outputs->failures.insert(QStringLiteral("bad.mp3"), QStringLiteral("roto"));
        other.engine->addFilesInOrder(
            {EngineRig::url(QStringLiteral("n.mp3")), EngineRig::url(QStringLiteral("m.mp3"))}, false);
        QCOMPARE(other.current(), QStringLiteral("n"));
        QVERIFY(!other.engine->isPlaying());
        // Keeps the expected failure message out of the test's own output. Its text is not
        // examined here.
        ConsoleCapture quiet;
        other.engine->addFilesInOrder({EngineRig::url(QStringLiteral("bad.mp3"))}, true);
        // A file that fails to open must not take away the track that was loaded before it.
        QCOMPARE(other.current(), QStringLiteral("n"));
        QVERIFY(!other.engine->isPlaying());
    }
};

// Provides a QCoreApplication without a GUI, which is enough for the event loop that the import
// test waits on.
QTEST_GUILESS_MAIN(TstFileIntake)
#include "tst_file_intake.moc"
