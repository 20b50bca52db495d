/*
 * Drives a ContentView over an engine with fake outputs and checks what a user would see and
 * cause: texts, symbols, pixels, repaints, seeks and imports. init() and cleanup() give each test,
 * and each data row, its own engine and window. A test changes the engine or sends input to
 * widgets found by object name, then calls settle(), because the window follows the engine on a
 * later turn of the event loop. Progress tests swap the engine's timer for one fired by hand, so
 * the shown time moves when the test says so. Paint counts and pixel reads wait for the cover's
 * fade to end where it would disturb them.
 */
#include "console_capture.h"
#include "engine/import_queue.h"
#include "engine_rig.h"
#include "fixtures.h"
#include "paint_counter.h"
#include "palettes.h"
#include "ui/controls/control_button.h"
#include "ui/controls/progress_section.h"
#include "ui/controls/progress_slider.h"
#include "ui/controls/volume_row.h"
#include "ui/icons/symbol_label.h"
#include "ui/window/artwork_view.h"
#include "ui/window/content_view.h"
#include "ui/window/eliding_label.h"
#include "ui/window/track_information.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// QObject has to be the first base, as moc requires; WindowFixture comes second and brings `rig`,
// `transport` and `view`. A slot whose name ends in _data fills the table for the slot of the same
// name without it, which then runs once per row.
class TestContentView : public QObject, protected WindowFixture
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first init(). The light palette is application-wide, so the colours
    // that later tests read from pixels or from QPalette start from known values and not from the
    // desktop's theme.
    void initTestCase() { QApplication::setPalette(lightPalette()); }
    void init();
    void cleanup();

    void nowPlaying_noCurrentTrack_showsFallbacks();
    void nowPlaying_followsCurrentTrack();
    void elidingLabel_textSetBeforeItsLayout_cutOnceShown();
    void trackPositionText_data();
    void trackPositionText();
    void artwork_coverFillsTileToRoundedCorners();
    void artwork_trackChange_fadesOnce();
    void artwork_trackChange_samePicture_neitherFadesNorRepaints();
    void artwork_notRepaintedWhilePlaying();

    void transport_emptyPlaylist_disabledAndFaded();
    void transport_followsEngine();
    void transport_buttonsCallEngine();
    void transport_activeLook_drawsAccentCircle();

    void progress_noTrack_disabledWithFloorRange();
    void progress_dragSeeksOnceOnRelease();
    void progress_clickWithoutDrag_seeksThere();
    void progress_ticks_repaintOnlyTheSlider_andNeverRelayout();
    void progress_ticksThatLeaveTheHandle_repaintNothing();
    void progress_tick_repaintsAllThatChanged_data();
    void progress_tick_repaintsAllThatChanged();
    void progress_tick_refreshesTheProgressRowAlone();

    void volume_bands_data();
    void volume_bands();
    void volume_sliderAndEngineFollowEachOther();
    void options_clearEntry();
    void options_returnOrEnter_opensTheMenu_data();
    void options_returnOrEnter_opensTheMenu();

    void importer_followsFlagAndAddsChosenFiles();
    void importer_typedPathToAnotherFolder_addsThatFile();
    void importer_cancel_onlyClearsFlag();
    void importer_aPlaylist_addsItsFilesInOrder_andTheAlertSaysWhatItSkipped();
    void alert_showsErrorAndClearsOnDismiss_data();
    void alert_showsErrorAndClearsOnDismiss();

private:
    // Looks the widget up by type and object name at the moment of the call. A missing one ends
    // the whole run through qFatal, so the tests use the result without a null check. The pointer
    // is good until cleanup() destroys the view, so it must not be kept from one test to the next.
    template<typename T> T *find(const char *name) const
    {
        T *widget = view->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }
    // Reads what the label displays. For an ElidingLabel that is the shortened text with its
    // ellipsis, not the full text it was given.
    QString text(const char *label) const { return find<QLabel>(label)->text(); }
    void addFixtures(const QStringList &names);
    // Plays tagged.mp3 as a track of `length` seconds, its ticks fired by hand through the timer
    // returned.
    ManualProgressTimer *playTaggedWithManualTicks(double length);
    // The output at `seconds`, then one tick and the repaints it scheduled; false when the timer
    // was not running.
    bool tick(ManualProgressTimer *timer, double seconds);
};

void TestContentView::init()
{
    // QtTest does not run the test function when its init() has failed, so no test goes on with a
    // window that never appeared.
    QVERIFY(openWindow(QSize(900, 820)));
}

void TestContentView::cleanup()
{
    closeWindow();
}

// Takes names of real fixture files, for tests that need true tags and covers, and hands them to
// the engine in one call. When it returns, the window has had its refresh, so callers can read
// labels at once.
void TestContentView::addFixtures(const QStringList &names)
{
    QList<QUrl> urls;
    for (const QString &name : names)
        urls.append(fixtureUrl(name));
    rig->engine->addFiles(urls);
    settle();
}

// The timer and the track's length are put in place before the file is added and playback starts,
// so the whole run uses them. After that, time moves through tick() or by setting the output's
// position and firing the timer.
ManualProgressTimer *TestContentView::playTaggedWithManualTicks(double length)
{
    ManualProgressTimer *timer = rig->useManualTimer();
    rig->outputs->durations.insert(QStringLiteral("tagged.mp3"), length);
    addFixtures({QStringLiteral("tagged.mp3")});
    rig->engine->play();
    settle();
    return timer;
}

// The position is set before the timer fires, because the tick is what carries the output's
// position to the engine and on to the window. It returns a bool for the caller to check: QVERIFY
// leaves the function it stands in with a plain return, so it cannot be used in a function that
// returns a value.
bool TestContentView::tick(ManualProgressTimer *timer, double seconds)
{
    rig->output()->setPosition(seconds);
    const bool fired = timer->fire();
    settle();
    QTest::qWait(20); // time for the repaints the tick scheduled
    return fired;
}

void TestContentView::nowPlaying_noCurrentTrack_showsFallbacks()
{
    // Also with tracks in the playlist: none of them could be opened.
    rig->outputs->failures.insert(QStringLiteral("a.mp3"), QStringLiteral("x"));
    // Failures are keyed by file name. With an entry for both files neither can become the current
    // track, which is the condition for the fallback texts below.
    rig->outputs->failures.insert(QStringLiteral("b.mp3"), QStringLiteral("x"));
    {
        ConsoleCapture quiet;
        rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    }
    settle();
    QCOMPARE(text("titleLabel"), QStringLiteral("Sin reproducción"));
    QCOMPARE(text("artistLabel"), QStringLiteral("Añade música para comenzar"));
    QCOMPARE(text("albumLabel"), QStringLiteral("La playlist está vacía"));
    QCOMPARE(text("trackPositionLabel"), QStringLiteral("Sin canciones"));
    QVERIFY(!find<ArtworkView>("artworkView")->showsPicture());
    QVERIFY(find<QLabel>("titleLabel")->textInteractionFlags() & Qt::TextSelectableByMouse);
}

void TestContentView::nowPlaying_followsCurrentTrack()
{
    // The playlist does not keep the order given here: the tagged file is passed second and yet is
    // track 1 of 2, so next() leads from it to the untagged one.
    addFixtures({QStringLiteral("untagged.mp3"), QStringLiteral("tagged.mp3")});
    QCOMPARE(text("titleLabel"), QStringLiteral("Canción de prueba"));
    QCOMPARE(text("artistLabel"), QStringLiteral("Orvella Ensemble"));
    QCOMPARE(text("trackPositionLabel"), QStringLiteral("Canción 1 de 2"));
    rig->engine->next();
    settle();
    QCOMPARE(text("titleLabel"), QStringLiteral("untagged"));
    QCOMPARE(text("artistLabel"), QStringLiteral("Artista desconocido")); // the track's own default
    QCOMPARE(text("trackPositionLabel"), QStringLiteral("Canción 2 de 2"));

    // A title too long for two lines ends in an ellipsis on the second.
    auto *title = find<ElidingLabel>("titleLabel");
    // Replacing seven letters by six and a space turns the 400 characters into 57 short words and
    // one last letter, still 400 long. The label can then break lines at spaces, which one
    // unbroken run of letters would not allow.
    title->setFullText(
        QString(400, QLatin1Char('x')).replace(QStringLiteral("xxxxxxx"), QStringLiteral("xxxxxx ")));
    QVERIFY(title->isElided());
    QVERIFY(title->text().endsWith(QChar(0x2026)));
    // With a line spacing of 20 pixels the label may be 44 high; a third line would need 60 and
    // fail the check.
    QVERIFY(title->height() <= 2 * title->fontMetrics().lineSpacing() + 4);
}

void TestContentView::elidingLabel_textSetBeforeItsLayout_cutOnceShown()
{
    // The text comes before any layout gave the label a width, as the window's first texts do.
    QWidget holder;
    // Creating the label with a parent but no layout, and setting its text before the layout
    // exists, is the point of the test. Moving setFullText() below addWidget() would no longer
    // cover the case.
    auto *label = new ElidingLabel(2, &holder);
    const QString words =
        QString(400, QLatin1Char('x')).replace(QStringLiteral("xxxxxxx"), QStringLiteral("xxxxxx "));
    label->setFullText(words);
    auto *column = new QVBoxLayout(&holder);
    column->addWidget(label);
    // The stretch takes the height left over in the 300-pixel holder. The label then keeps the
    // height its text asks for, which the two-line check below depends on.
    column->addStretch(1);
    holder.resize(300, 300);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));
    QVERIFY(label->isElided());
    QVERIFY(label->text().endsWith(QChar(0x2026)));
    // The cut must not lose anything: text() holds the shortened form while fullText() still
    // returns the string as it was set, which is also what a wider label needs to show more of it.
    QCOMPARE(label->fullText(), words);
    // A screen reader is told the whole text.
    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(label);
    QVERIFY(spoken);
    QCOMPARE(spoken->text(QAccessible::Name), words);
    QVERIFY(label->height() <= 2 * label->fontMetrics().lineSpacing() + 4);
    // Wider, it shows more of the text, still cut.
    const qsizetype shown = label->text().size();
    // The new width reaches the label through events, so the longer text is polled for. Two lines
    // at 600 pixels still cannot hold 400 characters, hence the second check for an elided label.
    holder.resize(600, 300);
    QTRY_VERIFY(label->text().size() > shown);
    QVERIFY(label->isElided());
}

void TestContentView::trackPositionText_data()
{
    // `index` counts from zero and the text from one, so index 2 of 12 reads "Canción 3 de 12".
    // The row with 1233 makes sure that no thousands separator creeps in: "1234", not "1.234". The
    // last two rows reach the same fallback by different ways, one through a missing index and one
    // through a count of zero.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("third of twelve") << 2 << 12 << "Canción 3 de 12";
    QTest::newRow("only track") << 0 << 1 << "Canción 1 de 1";
    QTest::newRow("no grouping") << 1233 << 10000 << "Canción 1234 de 10000";
    QTest::newRow("not in playlist") << -1 << 3 << "Sin canciones";
    QTest::newRow("empty playlist") << 0 << 0 << "Sin canciones";
}

void TestContentView::trackPositionText()
{
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(QString, text);
    // A negative index in the table stands for no index at all, so -1 becomes std::nullopt here.
    // The leading `::` is required: inside the class the plain name means this test slot, which
    // hides the free function under test.
    QCOMPARE(::trackPositionText(index < 0 ? std::nullopt : std::optional<qsizetype>(index), count), text);
}

void TestContentView::artwork_coverFillsTileToRoundedCorners()
{
    addFixtures({QStringLiteral("tagged.mp3")});
    auto *tile = find<ArtworkView>("artworkView");
    // While the fade runs, the tile is a mix of two pictures and its pixels match neither, so the
    // picture is taken once it has ended.
    QTRY_VERIFY(!tile->isFading());
    const QImage image = tile->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    // Points are given in the tile's own coordinates and scaled to the grabbed image, whose pixels
    // are device pixels. At a ratio of 2, (10, 95) reads pixel (20, 190), so the checks hold on
    // scaled screens too.
    auto at = [&](qreal x, qreal y) { return image.pixelColor(QPoint(qRound(x * dpr), qRound(y * dpr))); };
    // The test picture's left band is green and its right band magenta, up to the edges.
    QVERIFY2(at(10, 95).green() > 200 && at(10, 95).red() < 80, qPrintable(at(10, 95).name()));
    QVERIFY2(at(180, 95).red() > 200 && at(180, 95).green() < 80, qPrintable(at(180, 95).name()));
    // Inside the rounded corner the cover reaches; the very corner is cut away to the background.
    QVERIFY2(at(8, 8).green() > 150 && at(8, 8).blue() < 100, qPrintable(at(8, 8).name()));
    // qRound takes half up, so at a ratio of 1 this reads pixel (1, 1), just inside the tile. A
    // cover reaching that far would show a strong green; the check therefore wants both a
    // lightness within 20 of the window colour and a low saturation.
    const QColor corner = at(0.5, 0.5);
    const QColor window = QApplication::palette().color(QPalette::Window);
    QVERIFY2(qAbs(corner.lightness() - window.lightness()) < 20 && corner.hslSaturation() < 40,
             qPrintable(corner.name()));
}

void TestContentView::artwork_trackChange_fadesOnce()
{
    addFixtures({QStringLiteral("tagged.mp3"), QStringLiteral("untagged.mp3")});
    auto *tile = find<ArtworkView>("artworkView");
    QTRY_VERIFY(!tile->isFading());
    QVERIFY(tile->showsPicture());
    rig->engine->next();
    settle();
    // The fade has just started, yet showsPicture() already answers for the new track: it tells
    // what the tile is turning to, not what is still visible on the way.
    QVERIFY(tile->isFading());
    QVERIFY(!tile->showsPicture());
    QTRY_VERIFY(!tile->isFading());
    // The same track again (a pause, a seek) does not fade.
    rig->engine->pause();
    settle();
    QVERIFY(!tile->isFading());
}

void TestContentView::artwork_trackChange_samePicture_neitherFadesNorRepaints()
{
    // Two tracks without a cover: the tile shows the same placeholder for both.
    addFixtures(
        {QStringLiteral("tagged.mp3"), QStringLiteral("untagged.mp3"), QStringLiteral("untagged.wav")});
    auto *tile = find<ArtworkView>("artworkView");
    rig->engine->next(); // from the cover to the first without one: a fade
    settle();
    QVERIFY(tile->isFading());
    QTRY_VERIFY(!tile->isFading());
    // Counting starts after the first fade has ended, so its frames are not taken for paints
    // caused by the next change of track.
    PaintCounter tilePaints(tile);
    rig->engine->next();
    settle();
    QCOMPARE(rig->current(), QStringLiteral("untagged"));
    QVERIFY(!tile->isFading());
    QTest::qWait(50);
    // One paint is tolerated. A fade would go on painting frame after frame during the 50 ms wait
    // and exceed it.
    QVERIFY2(tilePaints.count <= 1, qPrintable(QString::number(tilePaints.count)));
    // Round to the cover again: that change fades.
    rig->engine->next();
    settle();
    QVERIFY(tile->isFading());
    QVERIFY(tile->showsPicture());
}

void TestContentView::artwork_notRepaintedWhilePlaying()
{
    ManualProgressTimer *timer = rig->useManualTimer();
    addFixtures({QStringLiteral("tagged.mp3")});
    auto *tile = find<ArtworkView>("artworkView");
    QTRY_VERIFY(!tile->isFading());
    rig->engine->play();
    settle();
    // Both counters start after the fade and after the refresh that play() caused, which may
    // rightly paint. What they count comes from the eight ticks alone, at positions 10 to 11.75.
    PaintCounter tilePaints(tile);
    PaintCounter sliderPaints(find<QWidget>("progressSlider"));
    for (int i = 0; i < 8; ++i) { // 2 s of progress ticks
        rig->output()->setPosition(10 + i * 0.25);
        QVERIFY(timer->fire());
        settle();
        QTest::qWait(20); // time for the repaints the tick scheduled
    }
    QCOMPARE(tilePaints.count, 0);
    QVERIFY(sliderPaints.count > 0); // the test would see paints if there were any
}

void TestContentView::transport_emptyPlaylist_disabledAndFaded()
{
    for (const char *name :
         {"shuffleButton", "previousButton", "playPauseButton", "nextButton", "repeatButton"})
        QVERIFY2(!find<QAbstractButton>(name)->isEnabled(), name);
    auto *play = find<PlayPauseButton>("playPauseButton");
    QCOMPARE(play->symbol(), QStringLiteral("play.fill"));
    QCOMPARE(play->symbolOffset(), 1.5);
    QCOMPARE(play->toolTip(), QStringLiteral("Reproducir"));
    // Drawn at 40 %: the primary-coloured circle is far lighter than when enabled.
    const QColor faded = play->grab().toImage().pixelColor(4, 29);
    rig->add({QStringLiteral("a.mp3")});
    settle();
    // The same pixel is read before and after a track is added, so the two colours differ by the
    // fading alone. Under the light palette, fading pulls the circle towards the light background,
    // hence a lightness at least 60 higher.
    const QColor full = play->grab().toImage().pixelColor(4, 29);
    QVERIFY2(faded.lightness() > full.lightness() + 60,
             qPrintable(faded.name() + QLatin1Char(' ') + full.name()));
    for (const char *name :
         {"shuffleButton", "previousButton", "playPauseButton", "nextButton", "repeatButton"})
        QVERIFY2(find<QAbstractButton>(name)->isEnabled(), name);
}

void TestContentView::transport_followsEngine()
{
    // The engine is driven directly here, without a click, so what is tested is the path from
    // engine to button. transport_buttonsCallEngine() covers the other direction.
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    rig->engine->play();
    settle();
    auto *play = find<PlayPauseButton>("playPauseButton");
    QCOMPARE(play->symbol(), QStringLiteral("pause.fill"));
    QCOMPARE(play->symbolOffset(), 0.0);
    QCOMPARE(play->toolTip(), QStringLiteral("Pausar"));
    // Playback stops by itself: the button follows without any click.
    rig->output()->notifyDecodeError(QStringLiteral("bad"));
    {
        ConsoleCapture quiet;
        // Polled rather than compared after settle(), so the test does not depend on how many
        // turns of the event loop the error takes to stop playback.
        QTRY_COMPARE(play->symbol(), QStringLiteral("play.fill"));
    }
    QCOMPARE(play->toolTip(), QStringLiteral("Reproducir"));
    const QStringList tips{"Reproducción aleatoria", "Canción anterior", "Canción siguiente",
                           "Repetir canción"};
    // Same order as `tips`: names[i] is checked against tips[i], so an entry added to one needs
    // its partner in the other.
    const char *names[] = {"shuffleButton", "previousButton", "nextButton", "repeatButton"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(find<QAbstractButton>(names[i])->toolTip(), tips[i]);
        QCOMPARE(find<QAbstractButton>(names[i])->accessibleName(), tips[i]); // a symbol alone says nothing
    }
    QCOMPARE(play->accessibleName(), QStringLiteral("Reproducir"));
}

void TestContentView::transport_buttonsCallEngine()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    settle();
    // A click reaches the engine before mouseClick() returns, so the engine is checked straight
    // away. The look of the buttons follows with the scheduled refresh, which is why settle()
    // comes before the isActive() checks.
    QTest::mouseClick(find<QAbstractButton>("playPauseButton"), Qt::LeftButton);
    QVERIFY(rig->engine->isPlaying());
    QTest::mouseClick(find<QAbstractButton>("nextButton"), Qt::LeftButton);
    QCOMPARE(rig->current(), QStringLiteral("b"));
    QTest::mouseClick(find<QAbstractButton>("previousButton"), Qt::LeftButton);
    QCOMPARE(rig->current(), QStringLiteral("a"));
    QTest::mouseClick(find<QAbstractButton>("shuffleButton"), Qt::LeftButton);
    QTest::mouseClick(find<QAbstractButton>("repeatButton"), Qt::LeftButton);
    QVERIFY(rig->engine->isShuffling());
    QVERIFY(rig->engine->isRepeating());
    settle();
    QVERIFY(find<ControlButton>("shuffleButton")->isActive());
    QVERIFY(find<ControlButton>("repeatButton")->isActive());
    QVERIFY(!find<ControlButton>("nextButton")->isActive());
    // Clearing keeps the flags, and so the active look, on disabled buttons.
    rig->engine->clearPlaylist();
    settle();
    QVERIFY(!find<ControlButton>("shuffleButton")->isEnabled());
    QVERIFY(find<ControlButton>("shuffleButton")->isActive());
}

void TestContentView::transport_activeLook_drawsAccentCircle()
{
    rig->add({QStringLiteral("a.mp3")});
    auto *shuffle = find<ControlButton>("shuffleButton");
    settle();
    const QPoint ring(5, 18); // inside the circle, away from the symbol
    // The background is measured rather than assumed: the expected colour is computed from what
    // this pixel showed while shuffle was off.
    const QColor off = shuffle->grab().toImage().pixelColor(ring);
    rig->engine->setIsShuffling(true);
    settle();
    const QColor on = shuffle->grab().toImage().pixelColor(ring);
    const QColor accent = QApplication::palette().color(QPalette::Highlight);
    // Off: only the background. On: the accent at 13 % over it.
    auto blend = [&](int a, int b) { return qRound(a * 0.13 + b * 0.87); };
    // An accent channel of 200 over a background of 240 gives 26 + 208.8, so 235. Each channel may
    // be off by up to 4 levels.
    const QColor expected(blend(accent.red(), off.red()), blend(accent.green(), off.green()),
                          blend(accent.blue(), off.blue()));
    QVERIFY2(qAbs(on.red() - expected.red()) <= 4 && qAbs(on.green() - expected.green()) <= 4 &&
                 qAbs(on.blue() - expected.blue()) <= 4,
             qPrintable(on.name() + QLatin1String(" vs ") + expected.name() + QLatin1String(" over ") +
                        off.name()));
}

void TestContentView::progress_noTrack_disabledWithFloorRange()
{
    auto *section = find<ProgressSection>("progressSection");
    QVERIFY(!find<QSlider>("progressSlider")->isEnabled());
    // Without a track the range ends at 0.01 s and not at 0, so it never has zero length. A real
    // duration then replaces the floor: 185 s gives a range to 185 and the text 3:05.
    QCOMPARE(section->rangeEnd(), 0.01);
    QCOMPARE(text("elapsedTimeLabel"), QStringLiteral("0:00"));
    QCOMPARE(text("totalTimeLabel"), QStringLiteral("0:00"));
    rig->outputs->durations.insert(QStringLiteral("a.mp3"), 185);
    rig->add({QStringLiteral("a.mp3")});
    settle();
    QVERIFY(find<QSlider>("progressSlider")->isEnabled());
    QCOMPARE(section->rangeEnd(), 185.0);
    QCOMPARE(text("elapsedTimeLabel"), QStringLiteral("0:00"));
    QCOMPARE(text("totalTimeLabel"), QStringLiteral("3:05"));
    // The times do not jiggle as they run: in the font the labels are drawn with, whichever the
    // machine resolves it to, every digit takes the same width.
    for (const char *name : {"elapsedTimeLabel", "totalTimeLabel"}) {
        // The font is taken from the label itself, so that the check measures the digits in the
        // font actually in use and not in a default one.
        const QFont font = find<QLabel>(name)->font();
        const QFontMetricsF metrics(font);
        const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
        for (char digit = '1'; digit <= '9'; ++digit)
            QVERIFY2(metrics.horizontalAdvance(QLatin1Char(digit)) == zero,
                     qPrintable(
                         QStringLiteral("%1 in %2: '%3' is %4 wide, '0' %5")
                             .arg(QLatin1String(name), QFontInfo(font).family(), QString(QLatin1Char(digit)))
                             .arg(metrics.horizontalAdvance(QLatin1Char(digit)))
                             .arg(zero)));
    }
}

void TestContentView::progress_dragSeeksOnceOnRelease()
{
    rig->outputs->durations.insert(QStringLiteral("a.mp3"), 200);
    rig->add({QStringLiteral("a.mp3")});
    rig->engine->play();
    rig->output()->setPosition(20);
    // Output and engine are both brought to 20 s, so the handle stands where the mouse is about to
    // press. This seek is itself logged, which is why the log is cleared before the drag begins.
    rig->engine->seek(20);
    settle();
    auto *slider = find<ProgressSlider>("progressSlider");
    const int y = slider->height() / 2;
    const int handleX = slider->width() / 10; // where 20 s of 200 stands
    rig->outputs->log.clear();

    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(handleX, y));
    QVERIFY(view->dragState().isDraggingSlider);
    // The pointer goes out to three quarters in steps of 40 pixels and then back to the middle. A
    // seek on any of these moves would show in the log, and the final value has to come from the
    // last place, not from the farthest.
    for (int x = handleX; x <= slider->width() * 3 / 4; x += 40)
        QTest::mouseMove(slider, QPoint(x, y));
    QTest::mouseMove(slider, QPoint(slider->width() / 2, y));
    settle();
    // While dragging the label shows the time under the thumb; the engine is left alone.
    const double dragged = view->dragState().temporaryProgress;
    // The middle of a 200 s track is 100 s. The margin of 3 s allows for whole pixels and for the
    // width of the handle.
    QVERIFY2(qAbs(dragged - 100) < 3, qPrintable(QString::number(dragged)));
    QCOMPARE(text("elapsedTimeLabel"), PlayerManager::formattedTime(dragged));
    QCOMPARE(rig->engine->currentTime(), 20.0);
    QVERIFY(rig->outputs->log.filter(QStringLiteral("seek")).isEmpty());

    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, y));
    // Comparing with a list of one entry checks two things at once: that the release made a single
    // seek, and that it went to the very value the label showed during the drag.
    QCOMPARE(rig->outputs->log.filter(QStringLiteral("seek")),
             QStringList{QStringLiteral("a.mp3 seek %1").arg(dragged)});
    QVERIFY(!view->dragState().isDraggingSlider);
    QCOMPARE(rig->engine->currentTime(), dragged);
}

void TestContentView::progress_clickWithoutDrag_seeksThere()
{
    rig->outputs->durations.insert(QStringLiteral("a.mp3"), 100);
    rig->add({QStringLiteral("a.mp3")});
    settle();
    auto *slider = find<ProgressSlider>("progressSlider");
    rig->outputs->log.clear();
    // Three quarters of a 100 s track is 75 s. The slider has to jump to the place clicked, where
    // a plain QSlider may move a page towards it, and this has to cost one seek, not one for the
    // press and another for the release.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, slider->height() / 2));
    const QStringList seeks = rig->outputs->log.filter(QStringLiteral("seek"));
    QCOMPARE(seeks.size(), 1);
    QVERIFY2(qAbs(rig->engine->currentTime() - 75) < 3, qPrintable(seeks.first()));
    QVERIFY(!view->dragState().isDraggingSlider);
}

void TestContentView::progress_ticks_repaintOnlyTheSlider_andNeverRelayout()
{
    // Counts the layout requests any widget of the window receives.
    class LayoutRequests : public QObject
    {
    public:
        QStringList receivers;

    protected:
        // Installed on the application, the filter sees events for all its objects, so the widget
        // test sorts out the rest. It notes a name, or the class where there is none, to make a
        // failure readable, and returns false so that the event still reaches its receiver. A
        // class local to a function cannot have Q_OBJECT; overriding this virtual needs none.
        bool eventFilter(QObject *object, QEvent *event) override
        {
            if (event->type() == QEvent::LayoutRequest && object->isWidgetType())
                receivers.append(object->objectName().isEmpty()
                                     ? QString::fromLatin1(object->metaObject()->className())
                                     : object->objectName());
            return false;
        }
    };

    // The track is 700 s long so that the last part of the test can go past 10:00, where the
    // elapsed time gains a character.
    ManualProgressTimer *timer = playTaggedWithManualTicks(700);
    auto *slider = find<QWidget>("progressSlider");
    auto *elapsed = find<QLabel>("elapsedTimeLabel");
    QTRY_VERIFY(!find<ArtworkView>("artworkView")->isFading());
    // Brings the time to 0:20 before any counter exists. The change from 0:00 repaints the label,
    // and that must not be counted as work of the small ticks that follow.
    QVERIFY(tick(timer, 20));

    // Ticks within one second: only the slider moves.
    PaintCounter sliderPaints(slider);
    // One counter for each ancestor, from the slider's parent up to the window. The loop that
    // checks them walks the parents in the same order, so counter and name stay in step.
    std::vector<std::unique_ptr<PaintCounter>> behind;
    for (QWidget *ancestor = slider->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        behind.push_back(std::make_unique<PaintCounter>(ancestor));
    // The positions are 20.2, 20.4, 20.6 and 20.8. All of them read 0:20, so the label has no
    // reason to change.
    for (int i = 0; i < 4; ++i)
        QVERIFY(tick(timer, 20.2 + i * 0.2));
    QCOMPARE(elapsed->text(), QStringLiteral("0:20"));
    QWidget *ancestor = slider->parentWidget();
    for (const auto &paints : behind) {
        QVERIFY2(paints->count == 0, qPrintable(QStringLiteral("%1 painted %2 times behind the slider")
                                                    .arg(ancestor->objectName())
                                                    .arg(paints->count)));
        ancestor = ancestor->parentWidget();
    }

    // A second at a time: the elapsed time changes its text, never the window's layout, and
    // repaints itself alone, not the panel behind it.
    LayoutRequests layouts;
    qApp->installEventFilter(&layouts);
    PaintCounter elapsedPaints(elapsed);
    std::vector<std::pair<QWidget *, std::unique_ptr<PaintCounter>>> behindTime;
    for (QWidget *under = elapsed->parentWidget(); under; under = under->parentWidget())
        behindTime.emplace_back(under, std::make_unique<PaintCounter>(under));
    for (int second = 21; second <= 28; ++second)
        QVERIFY(tick(timer, second));
    // Removed before the step to 10:00 below, where the label needs more room and a layout request
    // is legitimate.
    qApp->removeEventFilter(&layouts);
    // The test would see paints if there were any. Counted from the first tick on: on a 700-s
    // track the handle may stay on its pixel for a whole second, which then paints nothing.
    QVERIFY(sliderPaints.count > 0);
    QCOMPARE(elapsed->text(), QStringLiteral("0:28"));
    QVERIFY2(layouts.receivers.isEmpty(), qPrintable(layouts.receivers.join(QStringLiteral(", "))));
    QVERIFY(elapsedPaints.count > 0);
    for (const auto &[under, paints] : behindTime) {
        QVERIFY2(paints->count == 0, qPrintable(QStringLiteral("%1 painted %2 times behind the elapsed time")
                                                    .arg(under->objectName())
                                                    .arg(paints->count)));
    }

    // A longer text gets the room it needs.
    QVERIFY(tick(timer, 599.5));
    // From 9:59 to 10:00 the text grows from four characters to five. The label has to be given
    // the wider size, or the time would be cut off.
    QVERIFY(tick(timer, 600));
    QCOMPARE(elapsed->text(), QStringLiteral("10:00"));
    QVERIFY2(elapsed->width() >= elapsed->sizeHint().width(),
             qPrintable(QStringLiteral("%1 < %2").arg(elapsed->width()).arg(elapsed->sizeHint().width())));
}

void TestContentView::progress_ticksThatLeaveTheHandle_repaintNothing()
{
    // An hour-long track: a tick moves the handle a small part of a pixel. A tick repaints the
    // slider when its handle comes to another pixel, and only then.
    ManualProgressTimer *timer = playTaggedWithManualTicks(3600);
    auto *slider = find<ProgressSlider>("progressSlider");
    QTRY_VERIFY(!find<ArtworkView>("artworkView")->isFading());
    QVERIFY(tick(timer, 100));
    int still = 0;
    // Twelve ticks cover 3 s. With 720 pixels of travel on the hour-long track, one tick moves the
    // handle 0.05 pixel and all twelve 0.6, so it changes its pixel at most once.
    for (int i = 1; i <= 12; ++i) {
        const QRect handle = slider->handleRect();
        const QImage shown = slider->grab().toImage();
        PaintCounter sliderPaints(slider);
        QVERIFY(tick(timer, 100 + i * 0.25));
        const bool moved = slider->handleRect() != handle;
        // The check goes both ways: a paint without a move is wasted work, and a move without a
        // paint leaves an old handle on the screen.
        QVERIFY2((sliderPaints.count > 0) == moved, qPrintable(QStringLiteral("tick %1: %2 paints, %3")
                                                                   .arg(i)
                                                                   .arg(sliderPaints.count)
                                                                   .arg(moved ? "moved" : "still")));
        if (!moved) {
            ++still;
            QCOMPARE(slider->grab().toImage(), shown); // a full paint now draws what was shown
        }
    }
    QVERIFY(still >= 8); // a slider under 3000 pixels wide moves a pixel in more than 3 ticks

    // Far on: the handle moves, and the slider shows it.
    const QImage shown = slider->grab().toImage();
    PaintCounter sliderPaints(slider);
    // Half of the track in one step: proof that sparing repaints on small ticks has not left the
    // slider deaf to real movement.
    QVERIFY(tick(timer, 1800));
    QVERIFY(sliderPaints.count > 0);
    QVERIFY(slider->grab().toImage() != shown);
}

void TestContentView::progress_tick_repaintsAllThatChanged_data()
{
    // The rows differ in how the old and the new handle lie. A quarter second on this 200 s track
    // is 1 pixel of 800, so the two overlap; from 20 to 150 s they are far apart and both places
    // need paint. The others go backwards and touch the two ends of the range.
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("dark");
    // clang-format off
    QTest::newRow("a tick")           << 20.0  << 20.25 << false;
    QTest::newRow("a tick, dark")     << 20.0  << 20.25 << true;
    QTest::newRow("a long way on")    << 20.0  << 150.0 << false;
    QTest::newRow("back")             << 150.0 << 30.0  << true;
    QTest::newRow("from the start")   << 0.0   << 0.5   << false;
    QTest::newRow("to the end")       << 190.0 << 200.0 << false;
    // clang-format on
}

void TestContentView::progress_tick_repaintsAllThatChanged()
{
    // The slider repaints part of itself on a tick: the window then shows that part anew and the
    // rest as it was. Both together must be the slider as a full paint draws it, up to the one
    // level of the backdrop's gradient.
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, dark);
    class PaintedRegion : public QObject
    {
    public:
        // The union of what the slider's paint events covered between installing and removing the
        // filter. An area missing here is one that kept its old pixels in the window.
        QRegion region;

    protected:
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                region += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    };
    if (dark)
        QApplication::setPalette(darkPalette());
    ManualProgressTimer *timer = playTaggedWithManualTicks(200);
    auto *slider = find<ProgressSlider>("progressSlider");
    QVERIFY(tick(timer, from));
    const QImage shown = slider->grab().toImage();
    PaintedRegion painted;
    slider->installEventFilter(&painted);
    QVERIFY(tick(timer, to));
    slider->removeEventFilter(&painted);
    if (dark)
        QApplication::setPalette(lightPalette());
    QVERIFY(!painted.region.isEmpty());

    QImage updated = shown;
    {
        // The braces end the painter before the image is read. grab(part) returns a picture of
        // that rectangle alone, so it is drawn at the rectangle's own corner.
        QPainter painter(&updated);
        for (const QRect &part : painted.region)
            painter.drawPixmap(part.topLeft(), slider->grab(part));
    }
    const QImage whole = slider->grab().toImage();
    QCOMPARE(updated.size(), whole.size());
    // Compared pixel by pixel because a plain comparison of the images would not allow for the one
    // level of difference. The first pixel beyond it is reported along with the bounds of the
    // repainted area.
    for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x) {
            // The backdrop's gradient may come out one level apart where a paint starts.
            const QRgb a = updated.pixel(x, y), b = whole.pixel(x, y);
            if (qAbs(qRed(a) - qRed(b)) > 1 || qAbs(qGreen(a) - qGreen(b)) > 1 ||
                qAbs(qBlue(a) - qBlue(b)) > 1) {
                QFAIL(
                    qPrintable(QStringLiteral("pixel %1,%2 left as it was outside the repainted %3,%4 %5x%6")
                                   .arg(x)
                                   .arg(y)
                                   .arg(painted.region.boundingRect().x())
                                   .arg(painted.region.boundingRect().y())
                                   .arg(painted.region.boundingRect().width())
                                   .arg(painted.region.boundingRect().height())));
            }
        }
    }
}

void TestContentView::progress_tick_refreshesTheProgressRowAlone()
{
    ManualProgressTimer *timer = playTaggedWithManualTicks(200);
    // The two signals tell the two kinds of refresh apart: `whole` counts those of the entire
    // window, `position` those of the progress row. Both spies, and those on the actions, start
    // after playback has settled, so they begin at zero.
    QSignalSpy whole(view.get(), &ContentView::refreshed);
    QSignalSpy position(view.get(), &ContentView::positionRefreshed);
    // playPause() has to stay first, as the end of the test reads its spy at index 0.
    std::vector<std::unique_ptr<QSignalSpy>> actionChanges;
    for (QAction *action : {transport->playPause(), transport->previous(), transport->next(),
                            transport->shuffle(), transport->repeat()})
        actionChanges.push_back(std::make_unique<QSignalSpy>(action, &QAction::changed));
    const auto actionsChanged = [&] {
        int changes = 0;
        for (const auto &spy : actionChanges)
            changes += int(spy->count());
        return changes;
    };

    // Four ticks, a second of playback: the times and the slider follow, nothing else is looked at.
    for (int i = 1; i <= 4; ++i) {
        // tick() is not used here: signals are counted, not paints, so settle() is enough and the
        // extra wait for repaints is not needed. The positions run from 20.25 to 21, which makes
        // the text 0:21.
        rig->output()->setPosition(20 + i * 0.25);
        QVERIFY(timer->fire());
        settle();
    }
    QCOMPARE(text("elapsedTimeLabel"), QStringLiteral("0:21"));
    QCOMPARE(find<QSlider>("progressSlider")->value(), 21 * ProgressSection::unitsPerSecond);
    QCOMPARE(whole.count(), 0);
    QCOMPARE(position.count(), 4);
    QCOMPARE(actionsChanged(), 0);

    // A change of the volume is looked at by the whole window, and touches no transport action.
    rig->engine->setVolume(0.2);
    settle();
    // Exactly one: the four ticks added nothing, and a single change of volume must not refresh
    // the window twice.
    QCOMPARE(whole.count(), 1);
    QCOMPARE(actionsChanged(), 0);

    // A pause changes the play/pause action alone.
    rig->engine->pause();
    settle();
    QCOMPARE(transport->playPause()->text(), QStringLiteral("Reproducir"));
    QVERIFY(actionChanges.at(0)->count() > 0);
    // The sum over all five actions equals the count of play/pause alone, so the other four did
    // not change. The comparison leaves open how many times play/pause itself announced the
    // change.
    QCOMPARE(actionsChanged(), actionChanges.at(0)->count());
}

void TestContentView::volume_bands_data()
{
    QTest::addColumn<double>("volume");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("percent");
    // clang-format off
    QTest::newRow("0") << 0.0 << "speaker.slash.fill" << "0 %";
    // The percentage is cut off, not rounded. In binary floating point 0.29 * 100 is
    // 28.999999999999996, which becomes 28; 0.57 falls to 56 in the same way.
    QTest::newRow("0.29 truncates") << 0.29 << "speaker.wave.1.fill" << "28 %";
    QTest::newRow("0.335") << 0.335 << "speaker.wave.1.fill" << "33 %";
    // With the row before it this brackets the step from one wave to two, between 0.335 and 0.34.
    // The rows 0.669 and 0.67 do the same for the step to three.
    QTest::newRow("0.34") << 0.34 << "speaker.wave.2.fill" << "34 %";
    QTest::newRow("0.57 truncates") << 0.57 << "speaker.wave.2.fill" << "56 %";
    QTest::newRow("0.669") << 0.669 << "speaker.wave.2.fill" << "66 %";
    QTest::newRow("0.67") << 0.67 << "speaker.wave.3.fill" << "67 %";
    QTest::newRow("0.75") << 0.75 << "speaker.wave.3.fill" << "75 %";
    QTest::newRow("0.999") << 0.999 << "speaker.wave.3.fill" << "99 %";
    QTest::newRow("1") << 1.0 << "speaker.wave.3.fill" << "100 %";
    // clang-format on
}

void TestContentView::volume_bands()
{
    QFETCH(double, volume);
    QFETCH(QString, symbol);
    QFETCH(QString, percent);
    QCOMPARE(volumeSymbol(volume), symbol);
    QCOMPARE(volumePercentText(volume), percent);
}

void TestContentView::volume_sliderAndEngineFollowEachOther()
{
    auto *slider = find<QSlider>("volumeSlider");
    QCOMPARE(slider->width(), 145);
    QCOMPARE(slider->toolTip(), QStringLiteral("Volumen"));
    QCOMPARE(text("volumePercentLabel"), QStringLiteral("75 %"));
    QCOMPARE(find<SymbolLabel>("volumeSymbol")->symbol(), QStringLiteral("speaker.wave.3.fill"));
    // A value whose shown number, 28, differs from it. Comparing the engine with 0.29 afterwards
    // tells whether the refresh moved the slider without passing a changed value back.
    rig->engine->setVolume(0.29);
    settle();
    QCOMPARE(text("volumePercentLabel"), QStringLiteral("28 %"));
    QCOMPARE(find<SymbolLabel>("volumeSymbol")->symbol(), QStringLiteral("speaker.wave.1.fill"));
    QCOMPARE(rig->engine->volume(), 0.29); // showing it wrote nothing back
    // triggerAction() moves the slider as a user's key would, and the engine has the new volume
    // before it returns. The symbol and the percentage need the refresh, hence settle() before
    // they are read.
    slider->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(rig->engine->volume(), 0.0);
    settle();
    QCOMPARE(find<SymbolLabel>("volumeSymbol")->symbol(), QStringLiteral("speaker.slash.fill"));
    QCOMPARE(text("volumePercentLabel"), QStringLiteral("0 %"));
}

void TestContentView::options_clearEntry()
{
    auto *options = find<QToolButton>("optionsMenuButton");
    QCOMPARE(options->toolTip(), QStringLiteral("Más opciones"));
    // value(0) gives null for an empty menu where at(0) would assert. The size check on the next
    // line then fails the test before the pointer is used.
    QAction *clear = options->menu()->actions().value(0);
    QCOMPARE(options->menu()->actions().size(), 1);
    QCOMPARE(clear->text(), QStringLiteral("Eliminar todas las canciones"));
    QVERIFY(!clear->isEnabled());
    rig->add({QStringLiteral("a.mp3")});
    rig->engine->play();
    settle();
    QVERIFY(clear->isEnabled());
    clear->trigger();
    QVERIFY(rig->engine->playlist().isEmpty());
    QVERIFY(!rig->engine->isPlaying());
    auto *add = find<QPushButton>("addMusicButton");
    QCOMPARE(add->text(), QStringLiteral("Añadir música"));
    QCOMPARE(add->toolTip(), QStringLiteral("Añadir archivos de audio"));
}

// Key and modifiers travel as ints and are turned back into Qt types at the key press. The Enter
// of the number pad comes with KeypadModifier, so a handler that accepts no modifiers at all would
// miss it.
void TestContentView::options_returnOrEnter_opensTheMenu_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

// As every other focused control, the "⋯" button answers Return and Enter: its menu opens.
void TestContentView::options_returnOrEnter_opensTheMenu()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    auto *options = find<QToolButton>("optionsMenuButton");
    // Keyboard focus counts in an active window alone: without the activation hasFocus() would
    // stay false and the key press would prove nothing.
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    options->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(options->hasFocus());
    bool opened = false;
    // Scheduled before the key press, because a tool button that shows its menu may not return
    // until the menu closes; this callback then runs inside the menu's own event loop and closes
    // it. If the menu never appears, QTRY_VERIFY leaves the lambda and `opened` stays false for
    // the last check.
    QTimer::singleShot(0, options, [options, &opened] {
        QTRY_VERIFY(options->menu()->isVisible());
        opened = true;
        options->menu()->close();
    });
    QTest::keyClick(options, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(opened);
}

void TestContentView::importer_followsFlagAndAddsChosenFiles()
{
    // The click merely sets the engine's flag. The view opens the panel when it refreshes, so the
    // flag can be read at once but the dialog exists after settle().
    QTest::mouseClick(find<QPushButton>("addMusicButton"), Qt::LeftButton);
    QVERIFY(rig->engine->showFileImporter());
    settle();
    QFileDialog *dialog = view->fileImporter();
    QVERIFY(dialog);
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    const QString filter = dialog->nameFilters().value(0);
    for (const char *glob : {"*.mp3", "*.flac", "*.m4a", "*.ogg", "*.opus", "*.wav", "*.MP3"})
        QVERIFY2(filter.contains(QLatin1String(glob)), glob);
    QVERIFY(!filter.contains(QLatin1String("*.txt")));
    // Asking again while it is open changes nothing.
    rig->engine->setShowFileImporter(true);
    settle();
    QCOMPARE(view->fileImporter(), dialog);

    dialog->setDirectory(QStringLiteral(ORVELLA_FIXTURES));
    // This is the name field of Qt's own dialog, found by the name Qt gives it. A native panel of
    // the platform would have no such child.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(QStringLiteral("\"tagged.mp3\" \"tagged.flac\""));
    // QFileDialog declares accept() as protected, so it is invoked by name through the
    // meta-object. The two quoted names in the field are the dialog's notation for a choice of
    // several files.
    QMetaObject::invokeMethod(dialog, "accept");
    settle();
    QVERIFY(!rig->engine->showFileImporter());
    QVERIFY(!view->fileImporter());
    // Read off the main thread: the rows come in once the files are read.
    QTRY_VERIFY(rig->engine->imports().isIdle());
    QCOMPARE(rig->titles(), (QStringList{"Canción de prueba", "Canción de prueba"}));
}

void TestContentView::importer_typedPathToAnotherFolder_addsThatFile()
{
    // The panel shows one folder; the user types the whole path of a file in another one and
    // presses Enter, as in any open panel.
    QTemporaryDir elsewhere;
    QTest::mouseClick(find<QPushButton>("addMusicButton"), Qt::LeftButton);
    settle();
    QFileDialog *dialog = view->fileImporter();
    QVERIFY(dialog);
    // The panel looks at an empty folder, so the file can be found by its full path alone and not
    // by its name in the folder shown.
    dialog->setDirectory(elsewhere.path());
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setFocus();
    // Typed key by key and ended with Return, instead of setText() and accept(), so that whatever
    // the dialog does while a path is being typed, such as completing it, takes part in the test.
    QTest::keyClicks(name, fixturePath(QStringLiteral("tagged.mp3")));
    QTest::keyClick(name, Qt::Key_Return);
    settle();
    QVERIFY(!view->fileImporter());
    QTRY_VERIFY(rig->engine->imports().isIdle());
    QCOMPARE(rig->titles(), (QStringList{"Canción de prueba"}));
}

void TestContentView::importer_aPlaylist_addsItsFilesInOrder_andTheAlertSaysWhatItSkipped()
{
    QTemporaryDir dir;
    QFile list(dir.filePath(QStringLiteral("mix.m3u")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // Two local files with a web address between them. The .ogg stands before the .flac, against
    // the alphabet, so a sorted import would be noticed. The address is the one entry that the
    // alert has to report as skipped.
    list.write("#EXTM3U\n" + QFile::encodeName(fixturePath(QStringLiteral("untagged.ogg"))) +
               "\nhttp://example.org/x.mp3\n" +
               QFile::encodeName(fixturePath(QStringLiteral("untagged.flac"))) + "\n");
    // Closing flushes the text to disk before the import opens the same file.
    list.close();

    rig->engine->setShowFileImporter(true);
    settle();
    QFileDialog *dialog = view->fileImporter();
    QVERIFY(dialog);
    QVERIFY(dialog->nameFilters().value(0).contains(QLatin1String("*.m3u")));
    dialog->setDirectory(dir.path());
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("mix.m3u"));
    QMetaObject::invokeMethod(dialog, "accept");
    settle();
    QTRY_VERIFY(rig->engine->imports().isIdle());
    // The list's order, not the names' order; the list itself is no entry; nothing plays.
    QCOMPARE(rig->engine->playlist().size(), 2);
    QCOMPARE(rig->engine->playlist().at(0).url(), fixtureUrl(QStringLiteral("untagged.ogg")));
    QCOMPARE(rig->engine->playlist().at(1).url(), fixtureUrl(QStringLiteral("untagged.flac")));
    QVERIFY(!rig->engine->isPlaying());
    // The alert is polled for: the queue may be idle a moment before the window shows what came of
    // it.
    QTRY_VERIFY(view->importAlert());
    QVERIFY2(view->importAlert()->informativeText().contains(QStringLiteral("se omite 1 entrada")),
             qPrintable(view->importAlert()->informativeText()));

    // The panel remembers its folder in the tests' own home, never in the user's.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QVERIFY2(config.startsWith(QStringLiteral(ORVELLA_TEST_HOME)), qPrintable(config));
    // QtProject.conf is where Qt's file dialog keeps its last folder. It is polled for, as it need
    // not be there the moment the import is done.
    QTRY_VERIFY(QFile::exists(config + QStringLiteral("/QtProject.conf")));
}

void TestContentView::importer_cancel_onlyClearsFlag()
{
    rig->engine->setShowFileImporter(true);
    settle();
    QVERIFY(view->fileImporter());
    // Cancelling runs the other way from the flag: the dialog closes first, and the engine's flag
    // has to follow, or the next request to open the panel would change nothing.
    view->fileImporter()->reject();
    settle();
    QVERIFY(!rig->engine->showFileImporter());
    QVERIFY(rig->engine->playlist().isEmpty());
    QVERIFY(!view->importAlert());
    // The flag cleared from elsewhere closes an open panel.
    rig->engine->setShowFileImporter(true);
    settle();
    QVERIFY(view->fileImporter());
    rig->engine->setShowFileImporter(false);
    settle();
    QTRY_VERIFY(!view->fileImporter());
}

void TestContentView::alert_showsErrorAndClearsOnDismiss_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Aceptar") << true;
    QTest::newRow("Escape") << false;
}

void TestContentView::alert_showsErrorAndClearsOnDismiss()
{
    QFETCH(bool, byButton);
    rig->add({QStringLiteral("a.mp3")});
    settle();
    const QStringList before = rig->titles();
    // The result is handed straight to the view, with no files and an error text, so the alert is
    // tested without opening a panel or provoking a real failure.
    view->handleImportResult({{}, QStringLiteral("El archivo no se encuentra")});
    settle();
    QMessageBox *alert = view->importAlert();
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("No se pudieron importar los archivos"));
    QCOMPARE(alert->informativeText(), QStringLiteral("El archivo no se encuentra"));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().first()->text(), QStringLiteral("Aceptar"));
    // Escape works here because a message box with a single button treats it as the escape button.
    // A second button would need one named for it.
    if (byButton)
        alert->buttons().first()->click();
    else
        QTest::keyClick(alert, Qt::Key_Escape);
    settle();
    QVERIFY(!view->importerError());
    QVERIFY(!view->importAlert());
    // Another round of refreshes: if the error had outlived the alert, this is where the view
    // would show it again.
    settle();
    QVERIFY(!view->importAlert()); // it does not come back
    QCOMPARE(rig->titles(), before);
}

// QTEST_MAIN creates the QApplication that widgets need and runs the slots. The .moc file is
// included because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestContentView)
#include "tst_content_view.moc"
