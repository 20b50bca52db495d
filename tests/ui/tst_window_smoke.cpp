// The real window on a real display server, X11 or Wayland (tests/ui/run-on-display starts one):
// shown, a fixture played through GStreamer, moved and resized through the window system, closed.

#include "app/main_window.h"
#include "engine/file_access.h"
#include "engine/gst_audio_output.h"
#include "engine/player_manager.h"
#include "fixtures.h"
#include "ui/window/content_view.h"
#include "ui/window/player_section.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

class TestWindowSmoke : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void window_showsPlaysMovesResizesAndCloses();
    void window_minimised_isBroughtForwardAgain();

private:
    // The screen as the display server shows it: weston's screenshooter on Wayland (weston runs
    // with --debug for it), the root window on X11.
    QImage screen() const;
    bool onWayland() const { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }
};

void TestWindowSmoke::initTestCase()
{
    const QString platform = QGuiApplication::platformName();
    QVERIFY2(platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")),
             qPrintable(QStringLiteral("runs on a display server, not on «%1»").arg(platform)));
}

void TestWindowSmoke::window_showsPlaysMovesResizesAndCloses()
{
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(QStringLiteral("fakesink sync=true")),
                         std::make_unique<LocalFileAccess>());
    MainWindow window(engine);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
    QVERIFY2(window.screen()->availableGeometry().width() >= window.width(),
             "the window is wider than its screen");

    // A track added, a moment of looking, then play, from the window.
    engine.addFiles({fixtureUrl(QStringLiteral("long.mp3"))});
    QTRY_VERIFY(engine.currentTrack().has_value());
    QTest::qWait(500);
    auto *play = window.findChild<QWidget *>(QStringLiteral("playPauseButton"));
    QVERIFY(play && play->isEnabled());
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), 5000);
    auto *elapsed = window.findChild<QLabel *>(QStringLiteral("elapsedTimeLabel"));
    QVERIFY(elapsed);
    QTRY_COMPARE_WITH_TIMEOUT(elapsed->text(), QStringLiteral("0:01"), 5000);

    // Resized by the window system: it configures the new size, the window lays itself out again
    // and the now-playing panel keeps its whole height.
    const QSize before = window.size();
    window.resize(760, 660);
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), QSize(760, 660), 5000);
    PlayerSection *panel = window.contentView()->playerSection();
    QTRY_COMPARE(window.contentView()->size(), QSize(760, 660));
    QCOMPARE(panel->height(), panel->sizeHint().height());
    // Maximised and back: both sizes come from the compositor or window manager.
    window.showMaximized();
    QTRY_VERIFY_WITH_TIMEOUT(window.width() > 760 && window.height() > 660, 5000);
    window.showNormal();
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), QSize(760, 660), 5000);
    Q_UNUSED(before);

    if (onWayland()) {
        // A Wayland client cannot place itself; it asks the compositor to move it with the pointer.
        // Without a pointer (a headless compositor) the request is refused, and nothing breaks.
        window.windowHandle()->startSystemMove();
    } else {
        const QPoint from = window.pos();
        window.move(from + QPoint(40, 30));
        QTRY_COMPARE_WITH_TIMEOUT(window.pos(), from + QPoint(40, 30), 5000);
    }
    QTest::qWait(300);
    QVERIFY(engine.isPlaying());

    window.close();
    QTRY_VERIFY(!window.isVisible());
    engine.togglePlayback();
    QVERIFY(!engine.isPlaying());
}

QImage TestWindowSmoke::screen() const
{
    if (!onWayland())
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QTemporaryDir dir;
    QProcess shooter;
    shooter.setWorkingDirectory(dir.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shooter.waitForFinished(10000) || shooter.exitCode() != 0)
        return {};
    const QStringList shots = QDir(dir.path()).entryList({QStringLiteral("*.png")});
    return shots.isEmpty() ? QImage() : QImage(dir.filePath(shots.first()));
}

// The fraction of pixels in which two pictures of the screen differ.
static double differing(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    qint64 differ = 0, seen = 0;
    for (int y = 0; y < a.height(); y += 2) {
        for (int x = 0; x < a.width(); x += 2, ++seen)
            differ += a.pixel(x, y) != b.pixel(x, y);
    }
    return double(differ) / double(seen);
}

// Minimised with its own button, the window comes back when the desktop (a second launch, MPRIS
// Raise) asks for it, as the compositor shows it, not only as Qt believes it.
void TestWindowSmoke::window_minimised_isBroughtForwardAgain()
{
    PlayerManager engine(std::make_unique<GstAudioOutputFactory>(QStringLiteral("fakesink sync=true")),
                         std::make_unique<LocalFileAccess>());
    MainWindow window(engine);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
    QTest::qWait(500);
    const QImage shown = screen();
    QVERIFY2(!shown.isNull(), "no picture of the screen (weston needs --debug for its screenshooter)");

    auto *minimize = window.findChild<QWidget *>(QStringLiteral("minimizeButton"));
    QVERIFY(minimize);
    QTest::mouseClick(minimize, Qt::LeftButton);
    // The compositor takes the window off the screen.
    QImage now;
    QTRY_VERIFY_WITH_TIMEOUT(differing(now = screen(), shown) > 0.05, 5000);

    QTest::qWait(300);
    const QImage minimised = screen();
    // Back on the screen (a compositor may place it elsewhere than before: it is a window mapped
    // anew on Wayland), with as much of the screen its own as before.
    window.bringForward(QString());
    QTRY_VERIFY_WITH_TIMEOUT(differing(now = screen(), minimised) > 0.8 * differing(shown, minimised), 5000);
    QVERIFY(!window.isMinimized());
    window.close();
}

QTEST_MAIN(TestWindowSmoke)
#include "tst_window_smoke.moc"
