// The whole window as a user meets it: at its minimum size, disabled and enabled, in both
// palettes, with the mouse on the playlist, the volume and the open panel.

#include "app/main_window.h"
#include "engine/import_queue.h"
#include "engine_rig.h"
#include "fixtures.h"
#include "ui/controls/control_button.h"
#include "ui/controls/progress_slider.h"
#include "ui/controls/transport_controls.h"
#include "ui/desktop_palette.h"
#include "ui/playlist/playlist_model.h"
#include "ui/playlist/playlist_row_delegate.h"
#include "ui/playlist/playlist_section.h"
#include "ui/playlist/playlist_view.h"
#include "ui/style.h"
#include "ui/window/content_view.h"
#include "ui/window/player_section.h"
#include "ui/window/track_information.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// The palettes the desktop really hands over, with their greyed disabled colours.
QPalette desktopLight()
{
    // Built on the first call and kept for the later ones. The palette is returned by value, so a
    // caller can change its copy without touching the next one.
    static std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// Gives the opaque colour that results from painting `over` on `under` at the given alpha, channel
// by channel. Black over white at 0.4 is 1 + (0 - 1) * 0.4 = 0.6, a grey of 153. Alpha 0 gives
// `under`, alpha 1 gives `over`.
QColor mixed(const QColor &under, const QColor &over, qreal alpha)
{
    return QColor::fromRgbF(float(under.redF() + (over.redF() - under.redF()) * alpha),
                            float(under.greenF() + (over.greenF() - under.greenF()) * alpha),
                            float(under.blueF() + (over.blueF() - under.blueF()) * alpha));
}

// Each channel has to be within the tolerance by itself, and alpha is not compared. With the
// default of 4, a grey of 149 is near 153 and a grey of 148 is not.
bool near(const QColor &a, const QColor &b, int tolerance = 4)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &seen, const QColor &wanted)
{
    return QStringLiteral("saw %1, wanted %2").arg(seen.name(), wanted.name());
}

// Where the drawn pixels of `image` lie: those `inked` accepts.
QRect inkOf(const QImage &image, const std::function<bool(const QColor &)> &inked)
{
    // A null rectangle united with another gives the other, so the first accepted pixel starts the
    // area. If none is accepted the result stays null, with width and height 0, and a size check
    // on it fails. Coordinates are image pixels, not points.
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (inked(image.pixelColor(x, y)))
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// Serves both as a file name, with .mp3 added, and as the title expected on the panel. It must
// stay too long for one line at the minimum window width, or the check of the title's height
// fails.
const QString twoLineTitle =
    QStringLiteral("Adiós, una canción con un título tan largo que no cabe en una sola línea del panel");

} // namespace

// Every test gets its own engine and window from init(), starting with an empty playlist and the
// light palette. Tests reach widgets by object name and act on them with synthetic events, then
// read the outcome from the engine, the geometry or a grabbed picture.
class TestWindowStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setPalette(desktopLight()); }
    void init();
    void cleanup();

    void minimumSize_panelKeepsItsWholeLayout_data();
    void minimumSize_panelKeepsItsWholeLayout();
    void disabledControls_areTheEnabledLookAt40Percent_data();
    void disabledControls_areTheEnabledLookAt40Percent();
    void transportSymbols_fullSizeAndCentred_data();
    void transportSymbols_fullSizeAndCentred();
    void styledButtons_takeThePaletteInUse();
    void press_onADisabledControl_neverMovesTheWindow();
    void background_clickLeavesTheWindow_dragMovesIt();
    void firstSize_fitsTheScreen_data();
    void firstSize_fitsTheScreen();
    void window_opensInsideItsScreen();

    void click_thenDeleteReturnOrMenuKey_actOnTheClickedRow();
    void trackChange_scrollsToItsRow_butAUserScrollingElsewhereStaysThere();
    void volume_clickPutsTheKnobThere_wheelNotchMoves5Percent();
    void importer_startsInMusicFolder_thenInTheLastFolderUsed();
    void importer_severalFilesWithAQuoteInAName_allComeThrough();

private:
    // Handling one event often queues another, as a layout request does after a change. The second
    // pass takes up what the first left queued. It does not wait for timers or other threads;
    // tests that depend on those use QTRY or qWait.
    void settle() const
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // A missing or renamed widget ends the whole run with its name, so callers use the result
    // without a null check. Tests that look a widget up directly have to check it themselves.
    template<typename T> T *find(const char *name) const
    {
        T *widget = window->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }
    // Brings widgets with different parents into one coordinate system, so that their rectangles
    // can be compared. The widget must be inside the window, as mapTo() requires an ancestor.
    QRect inWindow(const QWidget *widget) const
    {
        return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    }
    ContentView *content() const { return window->contentView(); }
    PlaylistView *list() const { return content()->playlistSection()->view(); }
    // The rectangle is in the viewport's coordinates, which is why clicks on a row are sent to the
    // viewport and not to the list. For a row scrolled out of view it lies outside the viewport.
    QRect rowRect(int row) const
    {
        return list()->visualRect(content()->playlistSection()->model()->index(row));
    }
    QFileDialog *openImporter();

    // The window is built on a reference to the rig's engine. Members are destroyed in reverse
    // order, so keeping the rig first lets the engine outlive the window even where cleanup() has
    // not run.
    std::unique_ptr<EngineRig> rig;
    std::unique_ptr<MainWindow> window;
    QPalette m_palette;
};

void TestWindowStates::init()
{
    // Set before the window is built, so that its widgets start from the light palette whatever
    // the test before left behind.
    QApplication::setPalette(desktopLight());
    rig = std::make_unique<EngineRig>();
    window = std::make_unique<MainWindow>(*rig->engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestWindowStates::cleanup()
{
    // The window goes first because it refers to the engine that the rig owns.
    window.reset();
    rig.reset();
    QApplication::setPalette(desktopLight());
}

void TestWindowStates::minimumSize_panelKeepsItsWholeLayout_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::newRow("empty playlist") << QStringList{};
    // Six tracks are enough to overflow the list at the minimum size, which the scroll bar check
    // relies on. The long name comes first because the first track added becomes the current one,
    // and its title is what the panel shows.
    QTest::newRow("two-line title, many tracks") << QStringList{twoLineTitle + QStringLiteral(".mp3"),
                                                                QStringLiteral("b.mp3"),
                                                                QStringLiteral("c.mp3"),
                                                                QStringLiteral("d.mp3"),
                                                                QStringLiteral("e.mp3"),
                                                                QStringLiteral("f.mp3")};
}

// Checks from top to bottom that nothing is squeezed or overlaps when the window is as small as it
// can be: the title, the artwork, the transport buttons, the progress section and then the
// playlist.
void TestWindowStates::minimumSize_panelKeepsItsWholeLayout()
{
    QFETCH(QStringList, files);
    rig->add(files);
    window->resize(window->minimumSize());
    // The window system may apply a resize later, so the size is awaited before any geometry is
    // read.
    QTRY_COMPARE(window->size(), window->minimumSize());
    settle();

    auto *title = find<QLabel>("titleLabel");
    if (!files.isEmpty()) {
        QCOMPARE(rig->current(), twoLineTitle);
        // Two line spacings of the label's own font is the least height that shows a wrapped title
        // whole, whatever font the machine has.
        const int line = title->fontMetrics().lineSpacing();
        QVERIFY2(title->height() >= 2 * line,
                 qPrintable(QStringLiteral("title %1 px high").arg(title->height())));
    }
    PlayerSection *panel = content()->playerSection();
    // Equal to its size hint, the panel is neither cut nor stretched, so it is the playlist that
    // gives up the height.
    QCOMPARE(panel->height(), panel->sizeHint().height());
    const QRect artwork = inWindow(find<QWidget>("artworkView"));
    const QRect position = inWindow(find<QWidget>("trackPositionLabel"));
    const QRect transport = inWindow(find<QWidget>("transportControls"));
    QVERIFY2(
        transport.top() >= inWindow(find<QWidget>("trackInformation")).bottom() + 20,
        qPrintable(
            QStringLiteral("controls at %1, tile ends at %2").arg(transport.top()).arg(artwork.bottom())));
    for (const char *name :
         {"shuffleButton", "previousButton", "playPauseButton", "nextButton", "repeatButton"}) {
        const QRect button = inWindow(find<QWidget>(name));
        QVERIFY2(!button.intersects(artwork) && !button.intersects(position) &&
                     !button.intersects(title->geometry()),
                 name);
    }
    const QRect progress = inWindow(find<QWidget>("progressSection"));
    QVERIFY(progress.top() > transport.bottom());
    QVERIFY(progress.bottom() <= inWindow(panel).bottom());
    const QRect playlist = inWindow(content()->playlistSection());
    QVERIFY(playlist.top() > inWindow(panel).bottom());
    QVERIFY(playlist.bottom() <= window->height());
    if (!files.isEmpty()) {
        // The list takes what is left, and scrolls.
        QVERIFY(list()->isVisible());
        QVERIFY(list()->height() > 0);
        // A maximum above 0 means that the rows are taller than the viewport.
        QVERIFY(list()->verticalScrollBar()->maximum() > 0);
    }
}

void TestWindowStates::disabledControls_areTheEnabledLookAt40Percent_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << desktopLight();
    QTest::newRow("dark") << DesktopPalette::darkPalette();
}

// Compares colours read from a grabbed window with colours worked out from the active palette.
// Nothing has been added to the playlist, so the transport buttons are disabled without further
// steps.
void TestWindowStates::disabledControls_areTheEnabledLookAt40Percent()
{
    QFETCH(QPalette, palette);
    QApplication::setPalette(palette);
    settle();
    auto *play = find<PlayPauseButton>("playPauseButton");
    auto *previous = find<ControlButton>("previousButton");
    QVERIFY(!play->isEnabled());
    const QImage image = window->grab().toImage();
    // Read in points, whatever the scale.
    const auto shotAt = [&image](int x, int y) {
        // A grab has device pixels, while widget geometry is in points: at scale 2, point (10, 5)
        // is read at pixel (20, 10).
        const qreal dpr = image.devicePixelRatio();
        return image.pixelColor(qRound(x * dpr), qRound(y * dpr));
    };
    // Taken from the active group on purpose. The disabled group has its own greyed colours, and
    // the look under test is the enabled colour faded, not that grey.
    const QColor primary = palette.color(QPalette::Active, QPalette::WindowText);

    // The circle, left of the symbol, over the background just outside it.
    const QRect circle = inWindow(play);
    const QColor background = shotAt(circle.left() - 3, circle.center().y());
    const QColor seen = shotAt(circle.left() + 8, circle.center().y());
    // With black text on a white background the circle should come out at about 153 in each
    // channel.
    const QColor wanted = mixed(background, primary, 0.4);
    QVERIFY2(near(seen, wanted), qPrintable(QStringLiteral("play circle: ") + describe(seen, wanted)));

    // The previous symbol: the primary colour at 82 %, then the whole at 40 %. Its darkest (or, in
    // the dark palette, lightest) pixel is where it is fully inked.
    const QRect face = inWindow(previous);
    const QColor around = shotAt(face.left() - 2, face.center().y());
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    // Starting from the background means that a button which drew nothing leaves `strongest`
    // unchanged, and the comparison below then fails.
    QColor strongest = around;
    const qreal dpr = image.devicePixelRatio();
    // The bounds are turned into device pixels and each one is visited, because fully inked parts
    // can be thin and stepping in points could miss them at a higher scale.
    for (int y = qRound(face.top() * dpr); y <= qRound(face.bottom() * dpr); ++y) {
        for (int x = qRound(face.left() * dpr); x <= qRound(face.right() * dpr); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (dark ? c.lightness() > strongest.lightness() : c.lightness() < strongest.lightness())
                strongest = c;
        }
    }
    // Two fades, one on top of the other, multiply: 0.82 * 0.4 = 0.328. Black on white then gives
    // 255 * (1 - 0.328), about 171.
    const QColor symbol = mixed(around, primary, 0.82 * 0.4);
    QVERIFY2(near(strongest, symbol),
             qPrintable(QStringLiteral("previous symbol: ") + describe(strongest, symbol)));
}

void TestWindowStates::transportSymbols_fullSizeAndCentred_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("offset");
    // The size is the longer side of the symbol in points, and the offset is how far its middle
    // lies right of the button's middle. The play symbol sits 1.5 points to the right, while
    // pause, in the same button, is centred.
    QTest::newRow("play") << "playPauseButton" << false << 23 << 1.5;
    QTest::newRow("pause") << "playPauseButton" << true << 23 << 0.0;
    QTest::newRow("previous") << "previousButton" << false << 23 << 0.0;
    QTest::newRow("next") << "nextButton" << false << 23 << 0.0;
    QTest::newRow("shuffle") << "shuffleButton" << false << 16 << 0.0;
    QTest::newRow("repeat") << "repeatButton" << false << 16 << 0.0;
}

// Finds the symbol by its pixels, so it measures what is painted and not the size that was asked
// for. Tracks are added first because without them the buttons are disabled and would be drawn
// faded.
void TestWindowStates::transportSymbols_fullSizeAndCentred()
{
    QFETCH(QString, button);
    QFETCH(bool, playing);
    QFETCH(int, size);
    QFETCH(qreal, offset);
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    if (playing)
        rig->engine->togglePlayback();
    settle();
    auto *face = window->findChild<QWidget *>(button);
    QVERIFY(face && face->isEnabled());
    // The button alone, over nothing, so that only what it draws shows.
    const qreal scale = face->devicePixelRatioF();
    // The buffer is sized in device pixels and then told its scale, so render() paints in points
    // and fills it exactly. Without the ratio a button on a 2x screen would cover a quarter of the
    // image.
    QImage shot(face->size() * scale, QImage::Format_ARGB32);
    shot.setDevicePixelRatio(scale);
    shot.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out DrawWindowBackground, so the buffer stays transparent
    // wherever the button paints nothing.
    face->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    const QPalette &pal = face->palette();
    const QColor windowColour = Style::windowBackground(pal);
    const bool onCircle = button == QLatin1String("playPauseButton");
    // On the play circle the symbol is in the window colour; elsewhere it is all that is drawn.
    const QRect ink = inkOf(shot, [&](const QColor &c) {
        // The circle is opaque too, so there colour has to tell the symbol from it. Alpha above
        // 250 drops the circle's soft rim, and the wide tolerance of 60 keeps some of the symbol's
        // blended edge. Elsewhere a pixel counts once it is more than half opaque.
        return onCircle ? c.alpha() > 250 && near(c, windowColour, 60) : c.alpha() > 128;
    });
    const qreal dpr = shot.devicePixelRatio();
    const qreal extent = qMax(ink.width(), ink.height()) / dpr;
    QVERIFY2(qAbs(extent - size) <= 1.0, qPrintable(QStringLiteral("symbol %1 px across").arg(extent)));
    // right() is the last inked column, not the one after it, hence the + 1. At scale 1, ink in
    // columns 10 to 32 is 23 wide with its centre at 21.5, so in a button 43 wide the shift is 0.
    const qreal centre = (ink.left() + ink.right() + 1) / 2.0 / dpr;
    const qreal shift = centre - face->width() / 2.0;
    QVERIFY2(qAbs(shift - offset) <= 0.5,
             qPrintable(QStringLiteral("symbol %1 px right of centre").arg(shift)));
    const qreal middle = (ink.top() + ink.bottom() + 1) / 2.0 / dpr - face->height() / 2.0;
    QVERIFY2(qAbs(middle) <= 0.5, qPrintable(QStringLiteral("symbol %1 px below centre").arg(middle)));
}

// Changes the palette while the window is open and expects the buttons to follow without being
// built again.
void TestWindowStates::styledButtons_takeThePaletteInUse()
{
    auto *choose = find<QPushButton>("selectMusicButton");
    QVERIFY(choose->isVisible());
    auto fill = [choose] {
        const QImage shot = choose->grab().toImage();
        return shot.pixelColor(4, shot.height() / 2 / int(shot.devicePixelRatio()));
    };
    // Dark comes first because init() has set the light palette. In this order both steps are real
    // changes, there and back.
    for (const QPalette &palette : {DesktopPalette::darkPalette(), desktopLight()}) {
        // Switched live, as the desktop does.
        QApplication::setPalette(palette);
        settle();
        const QColor wanted = palette.color(QPalette::Active, QPalette::Highlight);
        QVERIFY2(near(fill(), wanted, 2), qPrintable(describe(fill(), wanted)));
        // The options button's hover is drawn from the palette it holds.
        const QColor button = find<QToolButton>("optionsMenuButton")->palette().color(QPalette::Button);
        // Compared exactly, unlike the fill above: this colour is read from the palette itself and
        // has not been through painting.
        const QColor wantedButton = palette.color(QPalette::Active, QPalette::Button);
        QVERIFY2(button == wantedButton,
                 qPrintable(QStringLiteral("options button: ") + describe(button, wantedButton)));
    }
}

// A disabled widget lets mouse presses pass to its parent, so without a rule of its own the window
// could take a press on a greyed button for one on its background.
void TestWindowStates::press_onADisabledControl_neverMovesTheWindow()
{
    // Empty playlist: the transport buttons and the position slider are disabled.
    for (const char *name : {"playPauseButton", "shuffleButton", "nextButton", "progressSlider"}) {
        auto *control = find<QWidget>(name);
        QVERIFY2(!control->isEnabled(), name);
        QVERIFY2(!window->startsMoveAt(inWindow(control).center()), name);
    }
    // The background around them still moves it.
    const QRect play = inWindow(find<QWidget>("playPauseButton"));
    // A point 8 above the play button is outside it, so this shows that the refusal ends at the
    // control's edge.
    QVERIFY(window->startsMoveAt(QPoint(play.center().x(), play.top() - 8)));
    QVERIFY(window->startsMoveAt(inWindow(find<QWidget>("playlistTitle")).center()));
}

void TestWindowStates::background_clickLeavesTheWindow_dragMovesIt()
{
    // Counts the moves the window says it has begun. The test relies on this signal because a real
    // move depends on the window system.
    QSignalSpy moves(window.get(), &MainWindow::systemMoveStarted);
    const QPoint background = inWindow(find<QWidget>("playlistTitle")).center();
    QVERIFY(window->startsMoveAt(background));

    // A click (a tap, or a press and release that arrive together) is not a drag: handing the
    // window to the window manager then left it following the pointer with no button held.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, background);
    // One pixel of travel with the button held is the jitter of an ordinary click, and must not
    // count as a drag.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, background);
    QTest::mouseMove(window.get(), background + QPoint(1, 0));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, background + QPoint(1, 0));
    QCOMPARE(moves.count(), 0);

    QTest::mousePress(window.get(), Qt::LeftButton, {}, background);
    // In a move event the button that caused it is NoButton, and the one held down is given
    // separately. The left button has to be in that second value for the move to be a drag.
    QMouseEvent drag(QEvent::MouseMove, QPointF(background + QPoint(40, 0)),
                     QPointF(window->mapToGlobal(background + QPoint(40, 0))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    // sendEvent() delivers before it returns, so the count can be read on the next line.
    QApplication::sendEvent(window.get(), &drag);
    QCOMPARE(moves.count(), 1);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, background + QPoint(40, 0));
}

// The sizes are in points, so 1600 x 1200 at 2x is 800 x 600. The window would like 900 x 820 with
// a minimum of 720 x 620, and each side is cut by itself to what the screen offers. On 600 x 960
// the width drops to 600 while the height stays 820, and the minimum becomes 600 x 620.
void TestWindowStates::firstSize_fitsTheScreen_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("minimum");
    QTest::newRow("roomy") << QSize(1920, 1050) << QSize(900, 820) << QSize(720, 620);
    QTest::newRow("low laptop") << QSize(1366, 700) << QSize(900, 700) << QSize(720, 620);
    QTest::newRow("2x on 1600 x 1200") << QSize(800, 600) << QSize(800, 600) << QSize(720, 600);
    QTest::newRow("2x on 1200 x 1920") << QSize(600, 960) << QSize(600, 820) << QSize(600, 620);
}

void TestWindowStates::firstSize_fitsTheScreen()
{
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    QFETCH(QSize, minimum);
    QCOMPARE(MainWindow::firstSize(available), size);
    QCOMPARE(MainWindow::minimumFor(available), minimum);
}

void TestWindowStates::window_opensInsideItsScreen()
{
    const QRect available = window->screen()->availableGeometry();
    // The frame geometry includes a title bar and borders where the window system adds them, so
    // these have to fit on the screen as well.
    QVERIFY2(available.contains(window->frameGeometry()),
             qPrintable(QStringLiteral("window %1x%2 at %3,%4 on a screen of %5x%6")
                            .arg(window->width())
                            .arg(window->height())
                            .arg(window->x())
                            .arg(window->y())
                            .arg(available.width())
                            .arg(available.height())));
    // On a smaller screen the size is cut, so the full size is expected just where there is room
    // for it.
    if (available.width() >= 900 && available.height() >= 820)
        QCOMPARE(window->size(), QSize(900, 820));
}

void TestWindowStates::click_thenDeleteReturnOrMenuKey_actOnTheClickedRow()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3"),
              QStringLiteral("d.mp3"), QStringLiteral("e.mp3")});
    settle();
    // The window had the focus first, so nothing marks a row until the user points at one.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowRect(3).center());
    settle();
    QTest::keyClick(list(), Qt::Key_Delete);
    // Row 3 was "d", counting from 0. The later clicks use the new numbering, in which row 1 is
    // "b" and row 2 is "c".
    QCOMPARE(rig->titles(), (QStringList{"a", "b", "c", "e"}));
    // No selection shows for it: the row looks as before.
    QVERIFY(list()->selectionModel()->selectedIndexes().isEmpty());

    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowRect(1).center());
    QTest::keyClick(list(), Qt::Key_Return);
    QCOMPARE(rig->current(), QStringLiteral("b"));
    QVERIFY(rig->engine->isPlaying());

    // A secondary click, closed again, then the menu key: the menu is that row's.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowRect(2).center());
    // The event's position is near the top left corner, away from row 2. If the menu went by that
    // position and not by the clicked row, the removal below would take another track.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5),
                              list()->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(list()->viewport(), &menuKey);
    QMenu *popup = nullptr;
    // The assignment sits inside the retried condition, so `popup` is set as soon as a menu is the
    // active popup. The cast gives null for any other kind of popup.
    QTRY_VERIFY((popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    // The last entry of the menu removes the track, so "c" goes. A new entry placed after it would
    // be the one triggered here.
    popup->actions().last()->trigger();
    popup->close();
    QCOMPARE(rig->titles(), (QStringList{"a", "b", "e"}));
    // Removing another row leaves the current track as it was.
    QCOMPARE(rig->current(), QStringLiteral("b"));
}

void TestWindowStates::trackChange_scrollsToItsRow_butAUserScrollingElsewhereStaysThere()
{
    QStringList names;
    // Numbers padded to two digits, "pista 00" to "pista 59", keep the names in the same order
    // whether sorted as text or by number. Sixty rows are far more than the window shows.
    for (int i = 0; i < 60; ++i)
        names.append(QStringLiteral("pista %1.mp3").arg(i, 2, 10, QLatin1Char('0')));
    rig->add(names);
    settle();
    // The whole row has to be inside the viewport; one cut by its edge counts as not visible.
    auto visible = [this](int row) { return list()->viewport()->rect().contains(rowRect(row)); };
    QVERIFY(visible(0));
    // Confirms that row 40 starts out of view. Otherwise the check after the track change would
    // pass without any scrolling.
    QVERIFY(!visible(40));

    rig->engine->load(rig->engine->playlist().at(40), true);
    settle();
    QVERIFY2(visible(40), "the list did not follow the new track");

    // The user scrolls back to the top while it plays on: the progress ticks leave the list there.
    QScrollBar *bar = list()->verticalScrollBar();
    bar->setValue(0);
    for (int tick = 0; tick < 5; ++tick) {
        rig->output()->setPosition(1.0 + tick);
        // Each new position gets 260 ms of running event loop, so that periodic updates reach the
        // window and would move the list if they were going to.
        QTest::qWait(260);
    }
    settle();
    QCOMPARE(bar->value(), 0);

    // The next track (by the button, or the end of a track) brings its row into view again.
    rig->engine->next();
    settle();
    QVERIFY(visible(41));
    // Removing the current track makes the first one current: its row comes back into view.
    rig->engine->removeTrack(rig->engine->playlist().at(41));
    settle();
    QVERIFY(visible(0));
}

void TestWindowStates::volume_clickPutsTheKnobThere_wheelNotchMoves5Percent()
{
    auto *slider = find<QSlider>("volumeSlider");
    QStyleOptionSlider option;
    // A slider's own option is not open to callers, so this one is filled by hand with what the
    // style needs to place the groove and the knob: orientation, range and position.
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    const QRect groove =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // The middle of the knob travels the groove's width less one knob, starting half a knob in.
    // For a groove of 100 from x = 0 and a knob of 20, the fraction 0.2 is 10 + 0.2 * 80 = 26.
    auto at = [&](qreal fraction) {
        return QPoint(groove.x() + handle.width() / 2 + qRound(fraction * (groove.width() - handle.width())),
                      slider->height() / 2);
    };

    QTest::mouseClick(slider, Qt::LeftButton, {}, at(0.2));
    // A click lands on a whole pixel, so the volume can be slightly off the fraction asked for;
    // 0.02 leaves room for that.
    QVERIFY2(qAbs(rig->engine->volume() - 0.2) < 0.02, qPrintable(QString::number(rig->engine->volume())));
    // A press on the groove takes hold of the knob there: a drag carries it on.
    QTest::mousePress(slider, Qt::LeftButton, {}, at(0.4));
    QTest::mouseMove(slider, at(0.6));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at(0.6));
    QVERIFY2(qAbs(rig->engine->volume() - 0.6) < 0.02, qPrintable(QString::number(rig->engine->volume())));

    // Sends a turn of the wheel over the middle of the slider. The delta is in Qt's eighths of a
    // degree, so 120 is one notch of an ordinary wheel and a negative value turns it down.
    auto wheel = [slider](int delta) {
        const QPointF inside(slider->width() / 2.0, slider->height() / 2.0);
        QWheelEvent event(inside, slider->mapToGlobal(inside), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &event);
    };
    // Sets a round start through the engine and lets the slider take it over, so the steps that
    // follow can be compared in whole percent: 50 to 55, then two notches down to 45.
    rig->engine->setVolume(0.5);
    settle();
    wheel(120);
    QCOMPARE(qRound(rig->engine->volume() * 100), 55);
    wheel(-120);
    wheel(-120);
    QCOMPARE(qRound(rig->engine->volume() * 100), 45);
    // A fine wheel's half notches add up.
    wheel(60);
    // Half a notch alone changes nothing. The next half completes the notch and brings 45 to 50.
    QCOMPARE(qRound(rig->engine->volume() * 100), 45);
    wheel(60);
    QCOMPARE(qRound(rig->engine->volume() * 100), 50);

    // A click gives it the keyboard, which moves it in steps a listener hears: 5 % an arrow, 10 % a
    // page.
    QTest::mouseClick(slider, Qt::LeftButton, {}, at(0.5));
    QTRY_VERIFY(slider->hasFocus());
    // The click may land a percent away from 50, so the steps are counted from the volume it
    // really gave.
    const int clicked = qRound(rig->engine->volume() * 100);
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(qRound(rig->engine->volume() * 100), clicked + 5);
    QTest::keyClick(slider, Qt::Key_PageDown);
    // One arrow up and one page down from the same start: 50 would go to 55 and then to 45, which
    // is 5 below the click.
    QCOMPARE(qRound(rig->engine->volume() * 100), clicked - 5);
}

// Opens the panel through the engine's flag, then lets the window react to it. The result is null
// when no panel is open, which is also how the last test sees that it has closed.
QFileDialog *TestWindowStates::openImporter()
{
    rig->engine->setShowFileImporter(true);
    settle();
    return content()->fileImporter();
}

void TestWindowStates::importer_startsInMusicFolder_thenInTheLastFolderUsed()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    // A failed QVERIFY returns from the middle of the test, and the guard runs then too. Being
    // declared after `home`, it runs before the temporary folder is deleted, so the environment
    // stops pointing there first.
    auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    });
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));

    // No music folder: the open panel starts at home.
    QFileDialog *dialog = openImporter();
    QVERIFY(dialog);
    QCOMPARE(dialog->directory().absolutePath(), QDir(home.path()).absolutePath());
    dialog->reject();
    // Lets the window deal with the closing before the panel is asked for again.
    settle();

    // The desktop names one (in another language, as xdg-user-dirs does): it starts there.
    const QString music = home.filePath(QStringLiteral("Música"));
    QVERIFY(QDir().mkpath(music));
    // Opening a file for writing does not create its folder, so the config folder has to exist
    // first.
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config"))));
    QFile dirs(home.filePath(QStringLiteral("config/user-dirs.dirs")));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_MUSIC_DIR=\"$HOME/Música\"\n");
    // Closing writes out the buffered line, which must be on disk before the panel opened next
    // looks for the music folder.
    dirs.close();
    dialog = openImporter();
    QCOMPARE(dialog->directory().absolutePath(), QDir(music).absolutePath());

    // Files chosen from another folder: the next time it opens there.
    dialog->setDirectory(QStringLiteral(ORVELLA_FIXTURES));
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(QStringLiteral("tagged.mp3"));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object, as
    // pressing the Open button would end up doing.
    QMetaObject::invokeMethod(dialog, "accept");
    settle();
    // The track comes in some time after the panel has been accepted, so the playlist is awaited.
    QTRY_COMPARE(rig->engine->playlist().size(), 1);
    dialog = openImporter();
    QCOMPARE(dialog->directory().absolutePath(), QDir(QStringLiteral(ORVELLA_FIXTURES)).absolutePath());
    // A cancelled panel leaves it so.
    dialog->setDirectory(home.path());
    dialog->reject();
    settle();
    // Moving to another folder and then cancelling must not be remembered: the panel still opens
    // at the fixtures, where files were last chosen.
    dialog = openImporter();
    QCOMPARE(dialog->directory().absolutePath(), QDir(QStringLiteral(ORVELLA_FIXTURES)).absolutePath());
    dialog->reject();
}

void TestWindowStates::importer_severalFilesWithAQuoteInAName_allComeThrough()
{
    QFileDialog *dialog = openImporter();
    QVERIFY(dialog);
    // Keyboard focus works only in an active window, and the typing below depends on it.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // The user types the folder into the name field and presses Return: the panel goes there.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(name, QStringLiteral(ORVELLA_FIXTURES));
    QTest::keyClick(name, Qt::Key_Return);
    QTRY_COMPARE(dialog->directory().absolutePath(), QDir(QStringLiteral(ORVELLA_FIXTURES)).absolutePath());
    // Return on a folder's name enters the folder; the panel must not take it for a choice and
    // close.
    QVERIFY(content()->fileImporter());

    // The panel shows its files in a list or in a detailed tree, whichever it was last left in.
    QAbstractItemView *files = dialog->findChild<QListView *>(QStringLiteral("listView"));
    auto *tree = dialog->findChild<QAbstractItemView *>(QStringLiteral("treeView"));
    QVERIFY(files && tree);
    if (tree->isVisible())
        files = tree;
    // The name gathers what paths and URLs can trip over: # and ? and % have a meaning in a URL,
    // double quotes separate names in the field, and some letters lie outside Latin-1.
    const QString odd = QStringLiteral("Canción #1 100% ¿qué? 日本 'a' \"b\".mp3");
    // Looks the row up afresh on each call and does not keep an index, since the file model fills
    // and sorts its rows in the background. A name not listed yet gives an invalid index, which
    // lets QTRY_VERIFY go on waiting.
    auto rowOf = [files](const QString &file) {
        const QModelIndex root = files->rootIndex();
        for (int row = 0; row < files->model()->rowCount(root); ++row) {
            const QModelIndex index = files->model()->index(row, 0, root);
            if (index.data().toString() == file)
                return index;
        }
        return QModelIndex();
    };
    QTRY_VERIFY(rowOf(odd).isValid() && rowOf(QStringLiteral("tagged.mp3")).isValid());
    // As a user picks them, Ctrl+click after Ctrl+click (a plain first click may only have closed
    // the name field's completions); the focus goes with the click.
    files->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(files->hasFocus());
    // Scrolled into view first, because a row outside the viewport has a rectangle outside it too
    // and the click would miss. The same is done for the second file, whose scrolling may move the
    // first.
    files->scrollTo(rowOf(QStringLiteral("tagged.mp3")));
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      files->visualRect(rowOf(QStringLiteral("tagged.mp3"))).center());
    files->scrollTo(rowOf(odd));
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      files->visualRect(rowOf(odd)).center());
    settle();
    // The name field lists both, quoted; the quote inside the odd name is not escaped.
    QVERIFY2(name->text().contains(QStringLiteral("\"tagged.mp3\"")), qPrintable(name->text()));

    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    QPushButton *open = buttons->button(QDialogButtonBox::Open);
    QVERIFY(open);
    QVERIFY2(open->isEnabled(), "Abrir is disabled");
    open->setFocus(Qt::MouseFocusReason); // as a real click gives it
    QTest::mouseClick(open, Qt::LeftButton);
    settle();
    QTRY_VERIFY2(
        !content()->fileImporter(),
        qPrintable(
            QStringLiteral("the open panel stayed open, its name field reads «%1»").arg(name->text())));
    // The files are read off the main thread; the rows come in once they are.
    QTRY_VERIFY(rig->engine->imports().isIdle());
    QStringList paths;
    for (const Track &track : rig->engine->playlist())
        paths.append(track.url().toLocalFile());
    // The test asks which files came through, not in what order, so both lists are sorted before
    // they are compared.
    paths.sort();
    QStringList wanted{fixturePath(odd), fixturePath(QStringLiteral("tagged.mp3"))};
    wanted.sort();
    QCOMPARE(paths, wanted);
}

QTEST_MAIN(TestWindowStates)
#include "tst_window_states.moc"
