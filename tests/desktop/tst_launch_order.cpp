// The player as the desktop starts it, in this process, one application per test function: the
// window shows before the files of the command line are in, and the start ends as it always did:
// the same playlist, the first file playing, the same alert; a second launch that hands over its
// files before the first frame adds them after this launch's own; closing the window during the
// start ends the player cleanly.
#include "app/main_window.h"
#include "app/orvella_app.h"
#include "desktop/desktop_ids.h"
#include "engine/gst_audio_output.h"
#include "engine/player_manager.h"
#include "fake_audio_output.h"
#include "fixtures.h"
#include "model/file_intake.h"
#include "private_session_bus.h"
#include "ui/window/content_view.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>

namespace {

QList<QByteArray> pathsOf(const QStringList &names)
{
    QList<QByteArray> paths;
    for (const QString &name : names)
        paths.append(QFile::encodeName(fixturePath(name)));
    return paths;
}

// What the one intake filter makes of `names`, in the order it gives them.
QList<QUrl> filesOf(const QStringList &names)
{
    FileIntake intake;
    for (const QString &name : names)
        intake.add(fixtureUrl(name), fixturePath(name));
    return intake.takeFiles();
}

QList<QUrl> playlistOf(PlayerManager &engine)
{
    QList<QUrl> urls;
    for (const Track &track : engine.playlist())
        urls.append(track.url());
    return urls;
}

// Records the playlist's length when `watched` first paints.
class FirstPaintProbe : public QObject
{
public:
    FirstPaintProbe(QWidget *watched, PlayerManager &engine) : m_engine(engine)
    {
        watched->installEventFilter(this);
        m_clock.start();
    }
    std::optional<qsizetype> entriesAtFirstPaint;
    qint64 firstPaintMs = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !entriesAtFirstPaint) {
            entriesAtFirstPaint = m_engine.playlist().size();
            firstPaintMs = m_clock.elapsed();
        }
        return false;
    }

private:
    PlayerManager &m_engine;
    QElapsedTimer m_clock;
};

} // namespace

class TstLaunchOrder : public QObject
{
    Q_OBJECT

public:
    TstLaunchOrder(int &argc, char **argv) : m_argc(argc), m_argv(argv) {}

private Q_SLOTS:
    void launch_showsTheWindowFirst_thenOpensTheFilesAndPlaysTheFirst()
    {
        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        auto outputs = std::make_shared<FakeOutputState>();
        OrvellaApp app(m_argc, m_argv, [outputs] { return std::make_unique<FakeOutputFactory>(outputs); });
        const QStringList names{QStringLiteral("untagged.ogg"), QStringLiteral("tagged.mp3"),
                                QStringLiteral("tagged.flac")};
        const QList<QUrl> expected = filesOf(names);
        QCOMPARE(expected.size(), 3);

        QVERIFY(app.start(pathsOf(names) << "missing.mp3", bus.connect(QStringLiteral("player"))));
        MainWindow &window = app.showWindow();
        // Shown at once, empty; nothing read or opened yet, nothing on the media-player bus.
        QVERIFY(window.isVisible());
        QVERIFY(app.engine().playlist().isEmpty());
        QVERIFY(outputs->log.isEmpty());
        QDBusConnection client = bus.connect(QStringLiteral("client"));
        QVERIFY(!client.interface()->isServiceRegistered(DesktopIds::mprisBusName()));
        // Building it read no picture through Qt's image-format plugins (each maps libraries of
        // its own: WebP, TIFF, MNG...).
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("/imageformats/"), mapped.constData());
        FirstPaintProbe probe(window.contentView(), app.engine());

        // Then the files fill in: the same playlist as ever, the first file playing, opened once.
        QTRY_COMPARE(playlistOf(app.engine()), expected);
        QVERIFY(probe.entriesAtFirstPaint);
        // (A machine so slow that the first frame came after the player stopped waiting for it
        // has the files in first, as a window that never draws does.)
        if (probe.firstPaintMs < OrvellaApp::launchFilesLatestMs)
            QCOMPARE(*probe.entriesAtFirstPaint, 0);
        QVERIFY(app.engine().isPlaying());
        QCOMPARE(app.engine().currentTrack()->url(), expected.first());
        const QString first = expected.first().fileName();
        QCOMPARE(outputs->log.filter(QStringLiteral("create")),
                 QStringList{QStringLiteral("create ") + first});
        QVERIFY2(outputs->callsOf(first).contains(QStringLiteral("play")),
                 qPrintable(outputs->log.join(QLatin1Char('\n'))));
        // What could not be opened is in the alert, as before.
        QTRY_VERIFY(window.contentView()->importAlert());
        QCOMPARE(window.contentView()->importAlert()->informativeText(),
                 QStringLiteral("Se ignora «missing.mp3»: no existe."));
        // The media-player interface comes once the files are in, listing them all.
        QTRY_VERIFY(client.interface()->isServiceRegistered(DesktopIds::mprisBusName()));
        QCOMPARE(app.engine().playlist().size(), expected.size());
    }

    void handOver_beforeTheFirstFrame_comesAfterTheLaunchsOwnFiles()
    {
        PrivateSessionBus bus;
        QString why;
        QVERIFY2(bus.start(&why), qPrintable(why));
        auto outputs = std::make_shared<FakeOutputState>();
        OrvellaApp app(m_argc, m_argv, [outputs] { return std::make_unique<FakeOutputFactory>(outputs); });
        const QStringList own{QStringLiteral("tagged.mp3"), QStringLiteral("tagged.flac")};
        const QStringList handed{QStringLiteral("tagged.ogg"), QStringLiteral("long.ogg")};

        QVERIFY(app.start(pathsOf(own), bus.connect(QStringLiteral("player"))));
        // The window holds back its first frame, so the hand-over comes first (unless the bus is
        // slower than the player's patience with a window that does not draw: then it comes after,
        // and the end is the same).
        app.showWindow().setUpdatesEnabled(false);
        QDBusConnection client = bus.connect(QStringLiteral("second launch"));
        QDBusMessage call = QDBusMessage::createMethodCall(
            DesktopIds::applicationId(), DesktopIds::applicationPath(),
            QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        QStringList uris;
        for (const QString &name : handed)
            uris.append(fixtureUrl(name).toString(QUrl::FullyEncoded));
        call << uris << QVariantMap();
        // Answered by this very process: wait for the reply without blocking its event loop.
        QDBusPendingCall pending = client.asyncCall(call, 5000);
        const QDeadlineTimer deadline(5000);
        while (!pending.isFinished() && !deadline.hasExpired())
            QTest::qWait(10);
        QVERIFY(pending.isFinished() && !pending.isError());
        app.showWindow().setUpdatesEnabled(true);

        // This launch's files, then the handed-over ones; the first of those plays.
        const QList<QUrl> handedFiles = filesOf(handed);
        QTRY_COMPARE(playlistOf(app.engine()), filesOf(own) + handedFiles);
        QCOMPARE(app.engine().currentTrack()->url(), handedFiles.first());
        QVERIFY(app.engine().isPlaying());
    }

    // On GStreamer (a fake sink), started in the background as the program does: the file that
    // plays is opened once, while the window builds, and the engine plays that very output. The
    // intake sorts files named one by one, so the first named is not the one that plays.
    void launch_opensTheFileThatPlaysOnce()
    {
        GstAudioOutputFactory::startInBackground();
        OrvellaApp app(m_argc, m_argv, [] {
            return std::make_unique<GstAudioOutputFactory>(QStringLiteral("fakesink sync=true"));
        });
        const QStringList names{QStringLiteral("tagged.ogg"), QStringLiteral("long.mp3")};
        const QList<QUrl> expected = filesOf(names);
        QCOMPARE(expected.first().fileName(), QStringLiteral("long.mp3"));
        const int before = GstAudioOutputFactory::pipelinesBuilt();

        QVERIFY(app.start(pathsOf(names), QDBusConnection(QString())));
        QVERIFY(app.showWindow().isVisible());
        QTRY_COMPARE(playlistOf(app.engine()), expected);
        QVERIFY(app.engine().isPlaying());
        QCOMPARE(app.engine().currentTrack()->url(), expected.first());
        QVERIFY2(qAbs(app.engine().duration() - 12.0) < 0.1,
                 qPrintable(QString::number(app.engine().duration())));
        QCOMPARE(GstAudioOutputFactory::pipelinesBuilt() - before, 1);
        QTRY_VERIFY(app.engine().currentTime() > 0);
    }

    // On GStreamer (a fake sink), started in the background as the program does.
    void closingTheWindow_whileTheFilesAreOpened_endsCleanly()
    {
        GstAudioOutputFactory::startInBackground();
        OrvellaApp app(m_argc, m_argv, [] {
            return std::make_unique<GstAudioOutputFactory>(QStringLiteral("fakesink sync=true"));
        });
        QVERIFY(app.start(pathsOf({QStringLiteral("long.mp3"), QStringLiteral("tagged.flac"),
                                   QStringLiteral("tagged.ogg")}),
                          QDBusConnection(QString())));
        MainWindow &window = app.showWindow();
        // Closed as the rows come in, before the first file is opened.
        bool closed = false;
        QObject::connect(&app.engine(), &PlayerManager::playlistRowsInserted, &window,
                         [&] { closed = window.close(); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(closed);
        QVERIFY(!window.isVisible());
        // Quitting does not wait for the rest of the files: what had come in is there, no more.
        QVERIFY(!app.engine().playlist().isEmpty());
        QVERIFY(app.engine().playlist().size() <= 3);
    }

    void closingTheWindow_beforeTheFirstFrame_endsCleanly()
    {
        auto outputs = std::make_shared<FakeOutputState>();
        OrvellaApp app(m_argc, m_argv, [outputs] { return std::make_unique<FakeOutputFactory>(outputs); });
        QVERIFY(app.start(pathsOf({QStringLiteral("tagged.mp3")}), QDBusConnection(QString())));
        QVERIFY(app.showWindow().close());
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        QCOMPARE(QApplication::exec(), 0);
        // Nothing was opened, and nothing will be.
        QVERIFY(app.engine().playlist().isEmpty());
        QVERIFY(outputs->log.isEmpty());
    }

private:
    int &m_argc;
    char **m_argv;
};

int main(int argc, char **argv)
{
    TstLaunchOrder test(argc, argv);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launch_order.moc"
