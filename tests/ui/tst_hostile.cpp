// Broken and hostile input: the player stays up, stays quick and says what it could not play.
#include "console_capture.h"
#include "engine/gst_audio_output.h"
#include "engine/player_manager.h"
#include "fixtures.h"
#include "id3_tag.h"
#include "model/cover_art_store.h"
#include "model/freed_memory.h"
#include "time_limits.h"
#include "ui/controls/transport_actions.h"
#include "ui/window/content_view.h"
#include "ui/window/eliding_label.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray mpegFrames()
{
    return mpegFramesOf(fixturePath(QStringLiteral("untagged.mp3")));
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

} // namespace

class TestHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { engine.reset(); }

    void notRegularFiles_areAddedAndRefusedQuickly();
    void unreadableFile_isRefusedWithALine();
    void fileTruncatedWhilePlaying_reportsWithoutHanging();
    void hugeTags_readAndShownQuickly();
    void invalidUtf8_inTagsAndNames();
    void hundredThousandFiles_oneCall_boundedMemory();

private:
    QTemporaryDir dir;
    std::unique_ptr<PlayerManager> engine;
};

void TestHostile::init()
{
    engine = std::make_unique<PlayerManager>(
        std::make_unique<GstAudioOutputFactory>(QStringLiteral("fakesink sync=true")),
        std::make_unique<LocalFileAccess>());
}

void TestHostile::notRegularFiles_areAddedAndRefusedQuickly()
{
    const QString folder = dir.filePath(QStringLiteral("a folder.mp3"));
    const QString fifo = dir.filePath(QStringLiteral("b fifo.mp3"));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    ConsoleCapture console;
    QElapsedTimer timer;
    timer.start();
    engine->addFiles({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(fifo)});
    engine->next();
    console.restore();
    QVERIFY2(timer.elapsed() < hangLimitMs(5000),
             "a FIFO or a folder held the player up"); // nothing may wait for a writer
    QCOMPARE(engine->playlist().size(), 2);
    QVERIFY(!engine->currentTrack());
    // The load after adding, then Next: each tries both entries once, and says so for each.
    QCOMPARE(console.text().count(QStringLiteral("No se pudo reproducir el archivo: ")), 4);
    QVERIFY(engine->securityScopedUrls().isEmpty()); // neither is a readable file
}

void TestHostile::unreadableFile_isRefusedWithALine()
{
    if (::geteuid() == 0)
        QSKIP("running as root, where a removed read permission stops nothing: the check needs another user");
    const QString path = dir.filePath(QStringLiteral("locked.mp3"));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("tagged.mp3")), path));
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    ConsoleCapture console;
    engine->addFiles({QUrl::fromLocalFile(path)});
    console.restore();
    QCOMPARE(engine->playlist().first().title(), QStringLiteral("locked"));
    QVERIFY(engine->securityScopedUrls().isEmpty());
    QVERIFY(console.text().startsWith(QStringLiteral("No se pudo reproducir el archivo: ")));
}

void TestHostile::fileTruncatedWhilePlaying_reportsWithoutHanging()
{
    const QString path = dir.filePath(QStringLiteral("shrinking.mp3"));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("long.mp3")), path));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    engine->addFiles({QUrl::fromLocalFile(path)});
    engine->play();
    QTRY_VERIFY(engine->currentTime() > 0.3);
    QVERIFY(::truncate(QFile::encodeName(path).constData(), 4000) == 0);
    ConsoleCapture console;
    // It stops by itself (the file ended early, or decoding failed). The pipeline has most of the
    // file queued by now and plays that out in real time first (about 8 s here); the limit only
    // tells a hang from a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(!engine->isPlaying() || engine->currentTrack()->url().toLocalFile() != path ||
                                 engine->currentTime() < 0.3,
                             hangLimitMs(30000));
    console.restore();
    engine->pause();
    QVERIFY(engine->hasAudioOutput());
}

void TestHostile::hugeTags_readAndShownQuickly()
{
    // Near the longest text a tag may give; longer ones read as no tag at all.
    constexpr int length = 60 * 1024;
    const QByteArray huge = QByteArray("\x03", 1) + QByteArray(length, 'x');
    const QString path = dir.filePath(QStringLiteral("huge-tags.mp3"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(id3Tag({{"TIT2", huge}, {"TPE1", huge}, {"COMM", QByteArray("\x03spa\0", 5) + huge}}) +
            mpegFrames());
    f.close();

    QElapsedTimer timer;
    timer.start();
    CoverArtStore covers;
    const Track track = Track::read(QUrl::fromLocalFile(path), covers);
    QCOMPARE(track.title().size(), length);
    TransportActions transport(*engine);
    ContentView view(*engine, transport);
    view.resize(900, 820);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    engine->addFiles({QUrl::fromLocalFile(path)});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    view.repaint();
    auto *title = view.findChild<ElidingLabel *>(QStringLiteral("titleLabel"));
    QVERIFY(title->isElided());
    QVERIFY(title->text().size() < 4096);
    qInfo("60 KB tags read and shown in %lld ms", static_cast<long long>(timer.elapsed()));
    QVERIFY2(timer.elapsed() < hangLimitMs(10000), "a huge tag froze the window");
}

void TestHostile::invalidUtf8_inTagsAndNames()
{
    // A title in "UTF-8" that is not, and a file whose name is not UTF-8 either.
    const QString tagged = dir.filePath(QStringLiteral("bad-utf8.mp3"));
    QFile f(tagged);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(id3Tag({{"TIT2", QByteArray("\x03\xff\xfe\xc3(\xa0\xa1 ok", 11)}}) + mpegFrames());
    f.close();
    const QByteArray rawName = QFile::encodeName(dir.path()) + "/\xff\xfe name.mp3";
    const int fd = ::open(rawName.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    const QByteArray audio = mpegFrames();
    QCOMPARE(::write(fd, audio.constData(), size_t(audio.size())), ssize_t(audio.size()));
    ::close(fd);

    // Qt lists no such name and cannot spell it: the nearest a caller can hand over is the name
    // with its bad bytes replaced, which names no file.
    const QList<QUrl> urls{QUrl::fromLocalFile(tagged), QUrl::fromLocalFile(QFile::decodeName(rawName))};
    ConsoleCapture console;
    engine->addFiles(urls);
    for (const Track &track : engine->playlist()) {
        engine->load(track, true);
        QTest::qWait(50);
    }
    console.restore();
    QCOMPARE(engine->playlist().size(), 2);
    const auto bad = std::find_if(engine->playlist().begin(), engine->playlist().end(), [](const Track &t) {
        return t.url().fileName() == QLatin1String("bad-utf8.mp3");
    });
    QVERIFY(bad != engine->playlist().end());
    qInfo("a title of invalid UTF-8 reads: %s", qPrintable(bad->title()));
    QVERIFY(!bad->title().isEmpty());
    for (const QString &line : console.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(QStringLiteral("No se pudo reproducir el archivo: ")), qPrintable(line));
}

void TestHostile::hundredThousandFiles_oneCall_boundedMemory()
{
    QList<QUrl> urls;
    urls.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        urls.append(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone/%1 track.mp3").arg(i))));
    releaseFreedMemory(); // what earlier tests freed is not counted as this one's
    const qint64 before = residentBytes();
    QElapsedTimer timer;
    timer.start();
    ConsoleCapture quiet;
    engine->addFiles(urls);
    quiet.restore();
    const qint64 grown = residentBytes() - before;
    qInfo("100000 files in one call: %lld ms, %.1f MiB more resident",
          static_cast<long long>(timer.elapsed()), double(grown) / (1024 * 1024));
    QCOMPARE(engine->playlist().size(), 100000);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds up to 256 MB of freed blocks in quarantine before it reuses them: what
    // the intake frees on its way counts as resident there, not in a normal build.
    constexpr qint64 quarantine = 256ll * 1024 * 1024;
#else
    constexpr qint64 quarantine = 0;
#endif
    QVERIFY2(grown < 400ll * 1024 * 1024 + quarantine, qPrintable(QString::number(grown)));
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
