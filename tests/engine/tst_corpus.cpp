// Every file of the shared corpus of real-world audio (valid, odd and broken files from other
// projects' test suites) is added and played for a moment: the player must stay up, consistent and
// quick, and say in one console line what it could not open.
#include "console_capture.h"
#include "engine/gst_audio_output.h"
#include "engine/player_manager.h"
#include "hang_watch.h"
#include "time_limits.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

class TestCorpus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void corpus_everyFileLeavesThePlayerRunning();
};

void TestCorpus::corpus_everyFileLeavesThePlayerRunning()
{
    const QDir corpus(QStringLiteral(ORVELLA_SHARED_CORPUS));
    if (!corpus.exists())
        QSKIP("../shared/corpus is not there: the real-world corpus check is skipped");
    QStringList files;
    QDirIterator it(corpus.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String("MANIFEST.md")))
            files.append(path);
    }
    files.sort();
    QVERIFY(files.size() > 50);
    // ORVELLA_CORPUS_SHARD=i/n takes every n-th file from the i-th, so that runs can share the work.
    const QStringList shard = qEnvironmentVariable("ORVELLA_CORPUS_SHARD").split(QLatin1Char('/'));
    if (shard.size() == 2 && shard[1].toInt() > 1) {
        const int first = shard[0].toInt(), step = shard[1].toInt();
        QStringList mine;
        for (qsizetype i = first; i < files.size(); i += step)
            mine.append(files[i]);
        files = mine;
    }

    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(QStringLiteral("fakesink sync=false")),
                         std::make_unique<LocalFileAccess>());
    const QRegularExpression line(
        QStringLiteral("^(No se pudo reproducir el archivo|Error decodificando el audio): .+$"));
    int failed = 0;
    // A file the player hangs on is named, not left to CTest's time limit to kill without a word.
    HangWatch hangs(hangLimitMs(60000));
    for (const QString &path : std::as_const(files)) {
        hangs.begin(path);
        ConsoleCapture console;
        QElapsedTimer timer;
        timer.start();
        engine.clearPlaylist();
        engine.addFiles({QUrl::fromLocalFile(path)});
        QCOMPARE(engine.playlist().size(), 1);
        const Track &track = engine.playlist().first();
        QVERIFY2(!track.title().isEmpty() && !track.artist().isEmpty() && !track.album().isEmpty(),
                 qPrintable(path));
        // A length is a real time or unknown (0): a damaged header once gave minus 24 days, and the
        // playlist total read "0:00".
        QVERIFY2(std::isfinite(track.duration()) && track.duration() >= 0,
                 qPrintable(path + QStringLiteral(": ") + QString::number(track.duration())));
        if (engine.currentTrack()) {
            engine.play();
            (void)QTest::qWaitFor([&] { return !engine.isPlaying(); },
                                  300); // played to its end, or 300 ms of it
            engine.pause();
        }
        QCoreApplication::processEvents();
        console.restore();
        // The engine's own rules hold whatever the file did.
        QCOMPARE(engine.hasAudioOutput(), engine.currentTrack().has_value());
        QCOMPARE(engine.hasProgressTimer(), engine.isPlaying());
        const QStringList lines = console.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &said : lines) {
            QVERIFY2(line.match(said).hasMatch(), qPrintable(path + QStringLiteral(": ") + said));
        }
        failed += engine.currentTrack() ? 0 : 1;
        // Bounded: the longest wait is the preroll limit of a file that never starts.
        QVERIFY2(timer.elapsed() < hangLimitMs(15000), qPrintable(path));
    }
    qInfo("%lld corpus files, %d could not be opened", static_cast<long long>(files.size()), failed);
}

QTEST_GUILESS_MAIN(TestCorpus)
#include "tst_corpus.moc"
