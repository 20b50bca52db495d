/*
 * Drives a real MainWindow, built on an EngineRig, with key presses, mouse clicks, engine calls
 * and palette changes, then compares what the engine holds with what the window shows. init()
 * gives each test row a fresh rig and window, so added tracks and switched flags do not leak from
 * one to the next. The application palette does outlive a window: it starts light, and the tests
 * that change it put it back at their end. A test usually acts, lets settle() deliver the pending
 * events, and only then reads the widgets. The look is judged from grabbed pixels, through
 * lightness() for a whole picture and inkContrast() for a single control.
 */
#include "app/main_window.h"
#include "app/player_style.h"
#include "engine_rig.h"
#include "palettes.h"
#include "ui/controls/control_button.h"
#include "ui/controls/transport_actions.h"
#include "ui/desktop_palette.h"
#include "ui/window/artwork_view.h"
#include "ui/window/content_view.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStyleOption>
#include <QTest>

#include <algorithm>
#include <array>

// Qt Test runs the private slots in their declared order. A slot ending in _data fills a table
// first, and its namesake then runs once per row, with init() and cleanup() around each run.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Set before the first window exists. The pixel checks expect dark ink on a light ground,
    // which would otherwise depend on the theme of the desktop running the tests.
    void initTestCase() { QApplication::setPalette(lightPalette()); }
    void init();
    void cleanup();

    void window_framelessWithMinimumSize();
    void overflowArrow_isQtsOwn_readWhenFirstDrawn_data();
    void overflowArrow_isQtsOwn_readWhenFirstDrawn();
    void menus_labelsShortcutsAndActions();
    void playbackLabel_followsEngine();
    void transport_menuAndButtonShowOneState_data();
    void transport_menuAndButtonShowOneState();
    void transport_flagChangedElsewhereThisTurn_clickFlipsTheEnginesValue_data();
    void transport_flagChangedElsewhereThisTurn_clickFlipsTheEnginesValue();
    void space_togglesPlaybackWhereverTheFocusIs_data();
    void space_togglesPlaybackWhereverTheFocusIs();
    void return_pressesFocusedButton();
    void background_reachesEveryEdge();
    void accessibility_everyControlHasAName();
    void keyboard_tabReachesEveryControl_withVisibleFocus_data();
    void keyboard_tabReachesEveryControl_withVisibleFocus();
    void palette_desktopSwitchesDarkAndBack_windowFollowsLive();
    void palette_darkPreference_replacesOnlyALightDesktopPalette();

private:
    // Two passes, so that work posted while the first one runs is also done before a check. It
    // does not wait for time to pass: whatever runs on a timer, such as the cover's fade, needs a
    // QTRY_ macro instead.
    void settle() const
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // The order matters: members are destroyed last to first, so the window goes before the engine
    // it was built on.
    std::unique_ptr<EngineRig> rig;
    std::unique_ptr<MainWindow> window;
};

void TestMainWindow::init()
{
    rig = std::make_unique<EngineRig>();
    window = std::make_unique<MainWindow>(*rig->engine);
    window->show();
    // Active, not merely visible: without an active window QApplication::focusWidget() is null and
    // window shortcuts do not fire. If this fails, Qt Test does not run the test itself.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestMainWindow::cleanup()
{
    // The window was given a reference to the rig's engine, so it must go first.
    window.reset();
    rig.reset();
}

void TestMainWindow::window_framelessWithMinimumSize()
{
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window->minimumSize(), QSize(720, 620));
    QCOMPARE(window->windowTitle(), QStringLiteral("Orvella"));
    // A frameless window gets no title bar from the desktop, so these three have to be found among
    // its own children.
    for (const char *name : {"minimizeButton", "maximizeButton", "closeButton"})
        QVERIFY2(window->findChild<QAbstractButton *>(QString::fromLatin1(name)), name);
}

void TestMainWindow::overflowArrow_isQtsOwn_readWhenFirstDrawn_data()
{
    // One row per direction. The two resource paths differ only in "-rtl", so a style that ignored
    // the direction would fail one of the rows.
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::addColumn<QString>("picture");
    QTest::newRow("left to right") << Qt::LeftToRight
                                   << QStringLiteral(
                                          ":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-16.png");
    QTest::newRow("right to left")
        << Qt::RightToLeft
        << QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-rtl-16.png");
}

// The menu bar's overflow arrow is read only once it is drawn: when it is, it is Qt's own arrow,
// pointing the way the menus run.
void TestMainWindow::overflowArrow_isQtsOwn_readWhenFirstDrawn()
{
    QFETCH(Qt::LayoutDirection, direction);
    QFETCH(QString, picture);
    PlayerStyle style(QApplication::style()->name());
    // A fresh option runs left to right. The direction is set by hand, since it is what tells the
    // style which picture is asked for.
    QStyleOption option;
    option.direction = direction;
    const QIcon arrow = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option);
    // As the button shows it: Qt's picture, made a pixmap as Qt makes one.
    const QImage expected = QPixmap::fromImage(QImage(picture)).toImage();
    // Two null images compare equal, so a missing picture on both sides would pass the comparison
    // below.
    QVERIFY(!expected.isNull());
    QVERIFY(!arrow.isNull());
    // A ratio of 1.0 asks for the picture's own pixels, also on a screen with a higher density.
    QCOMPARE(arrow.pixmap(expected.size(), 1.0).toImage(), expected);
    // The second way to get at the icon: painted, not asked for as a pixmap. A new QImage holds
    // undefined pixels, so it is cleared to transparent first; anything left there would show
    // through the arrow's transparent parts.
    QImage drawn(expected.size(), expected.format());
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    arrow.paint(&painter, drawn.rect());
    painter.end();
    QCOMPARE(drawn, expected);
}

void TestMainWindow::menus_labelsShortcutsAndActions()
{
    QStringList titles;
    for (QAction *menu : window->findChild<QMenuBar *>()->actions())
        titles.append(menu->text());
    // The outer parentheses keep the macro from taking the comma inside the braces as the end of
    // its argument.
    QCOMPARE(titles, (QStringList{"Archivo", "Reproducción"}));

    // One row for each action. The text is kept as UTF-8 bytes because of its accents and
    // ellipsis, hence fromUtf8() when it is compared.
    struct Expected
    {
        QAction *action;
        const char *text;
        QKeySequence keys;
    };
    const Expected expected[] = {
        {window->addMusicAction(), "Añadir música…", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {window->playPauseAction(), "Reproducir", QKeySequence(Qt::Key_Space)},
        {window->previousAction(), "Canción anterior", QKeySequence(Qt::CTRL | Qt::Key_Left)},
        {window->nextAction(), "Canción siguiente", QKeySequence(Qt::CTRL | Qt::Key_Right)}};
    for (const Expected &e : expected) {
        QCOMPARE(e.action->text(), QString::fromUtf8(e.text));
        QCOMPARE(e.action->shortcut(), e.keys);
        QVERIFY(e.action->isEnabled()); // never disabled, also with an empty playlist
    }

    // The comparison above shows only that the shortcut is set; this shows that the key really
    // reaches the action and the engine.
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY(rig->engine->showFileImporter());
    settle();
    window->contentView()->fileImporter()->reject();
    settle();
    // An open dialog can take the activation with it. The shortcuts below need the main window to
    // be active again.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    // Adding leaves "a" as the current track, so one step right gives "b" and one step left gives
    // "a" again.
    QTest::keyClick(window.get(), Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(rig->current(), QStringLiteral("b"));
    QTest::keyClick(window.get(), Qt::Key_Left, Qt::ControlModifier);
    QCOMPARE(rig->current(), QStringLiteral("a"));
}

void TestMainWindow::playbackLabel_followsEngine()
{
    rig->add({QStringLiteral("a.mp3")});
    window->playPauseAction()->trigger();
    settle();
    QCOMPARE(window->playPauseAction()->text(), QStringLiteral("Pausar"));
    // Here the output stops without the engine being asked to pause, and the label still has to go
    // back. QTRY_COMPARE keeps the event loop running until it does.
    rig->output()->stopByItself();
    QTRY_COMPARE(window->playPauseAction()->text(), QStringLiteral("Reproducir"));
}

void TestMainWindow::transport_menuAndButtonShowOneState_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("from");
    // "menu" triggers the command's action as its menu entry does (shuffle and repeat have no
    // entry of their own: their action), "button" clicks the transport row's button, "engine"
    // changes the engine as the media keys do.
    for (const char *command : {"playPause", "shuffle", "repeat"}) {
        // Three commands from three places make nine rows, named like "shuffle from the button".
        for (const char *from : {"menu", "button", "engine"})
            QTest::addRow("%s from the %s", command, from)
                << QString::fromLatin1(command) << QString::fromLatin1(from);
    }
}

void TestMainWindow::transport_menuAndButtonShowOneState()
{
    QFETCH(QString, command);
    QFETCH(QString, from);
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    settle();
    PlayerManager &engine = *rig->engine;
    const bool playPause = command == QLatin1String("playPause"),
               shuffle = command == QLatin1String("shuffle");
    // The second menu is "Reproducción". Its first entry is taken from the menu itself, so the
    // test triggers what a user would find there.
    QMenu *playback = window->findChild<QMenuBar *>()->actions().value(1)->menu();
    QVERIFY(playback);
    QAction *action = playPause ? playback->actions().value(0)
                      : shuffle ? window->transportActions()->shuffle()
                                : window->transportActions()->repeat();
    // The object name is the command with "Button" added: "playPause" finds "playPauseButton".
    auto *button = window->findChild<RoundButton *>(command + QStringLiteral("Button"));
    QVERIFY(action && button);
    // Shuffle and repeat keep one name whether on or off and show their state by looking active.
    // Play/pause changes its name with its state, so it has no fixed one here.
    const QString name = playPause ? QString()
                         : shuffle ? QStringLiteral("Reproducción aleatoria")
                                   : QStringLiteral("Repetir canción");

    // These lambdas capture by reference and read the live state at each call, so one set of them
    // serves both turns of the loop below.
    auto engineOn = [&] {
        return playPause ? engine.isPlaying() : shuffle ? engine.isShuffling() : engine.isRepeating();
    };
    // What the menu entry shows (for shuffle and repeat, which have none, their action), and the button.
    auto menuShows = [&] {
        return playPause             ? action->text()
               : action->isChecked() ? QStringLiteral("checked")
                                     : QStringLiteral("unchecked");
    };
    auto buttonShows = [&] {
        // Play/pause must be sorted out before the cast: only the shuffle and repeat buttons are
        // treated as a ControlButton here. For play/pause the symbol tells the state.
        const QString look = playPause                                          ? button->symbol()
                             : static_cast<ControlButton *>(button)->isActive() ? QStringLiteral("active")
                                                                                : QStringLiteral("inactive");
        return QStringList{look, button->toolTip(), button->accessibleName()};
    };
    auto menuFor = [&](bool on) {
        return playPause ? (on ? QStringLiteral("Pausar") : QStringLiteral("Reproducir"))
               : on      ? QStringLiteral("checked")
                         : QStringLiteral("unchecked");
    };
    // The look, the tooltip and the accessible name, in the order buttonShows() gives them.
    // Playing gives "pause.fill", "Pausar", "Pausar": the button offers what a click would do
    // next, not what is going on now.
    auto buttonFor = [&](bool on) {
        if (playPause) {
            const QString label = on ? QStringLiteral("Pausar") : QStringLiteral("Reproducir");
            return QStringList{on ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), label, label};
        }
        return QStringList{on ? QStringLiteral("active") : QStringLiteral("inactive"), name, name};
    };

    // On, then off again: each time the engine, the menu entry and the button agree.
    for (const bool on : {true, false}) {
        // The action, the click and togglePlayback() flip the state, while the two setters are
        // given it. Both lead to the same value because a fresh engine starts with all three off:
        // the first turn switches on, the second off.
        if (from == QLatin1String("menu")) {
            action->trigger();
        } else if (from == QLatin1String("button")) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (playPause) {
            engine.togglePlayback();
        } else if (shuffle) {
            engine.setIsShuffling(on);
        } else {
            engine.setIsRepeating(on);
        }
        settle();
        QCOMPARE(engineOn(), on);
        QCOMPARE(menuShows(), menuFor(on));
        QCOMPARE(buttonShows(), buttonFor(on));
    }
}

void TestMainWindow::transport_flagChangedElsewhereThisTurn_clickFlipsTheEnginesValue_data()
{
    QTest::addColumn<QString>("button");
    // Qt Test stores a plain literal as a QString, which is the type of the column.
    QTest::newRow("shuffle") << "shuffleButton";
    QTest::newRow("repeat") << "repeatButton";
}

void TestMainWindow::transport_flagChangedElsewhereThisTurn_clickFlipsTheEnginesValue()
{
    // The bus turns the flag on, and a click lands before the window has shown it: the click
    // turns off what the engine holds, as a click on a button showing the flag on does.
    QFETCH(QString, button);
    rig->add({QStringLiteral("a.mp3")});
    settle();
    PlayerManager &engine = *rig->engine;
    const bool shuffle = button == QLatin1String("shuffleButton");
    auto state = [&] { return shuffle ? engine.isShuffling() : engine.isRepeating(); };
    auto *control = window->findChild<ControlButton *>(button);
    QVERIFY(control);
    // There is no settle() between this and the click, so the button may still show the flag off.
    // A click that sent the opposite of what is shown would set true again; one that flips the
    // engine's value gives false.
    if (shuffle)
        engine.setIsShuffling(true);
    else
        engine.setIsRepeating(true);
    QTest::mouseClick(control, Qt::LeftButton);
    QCOMPARE(state(), false);
    // Checked again once the delayed updates are in: the earlier change to true must not come back
    // and switch the flag, the button or the action on.
    settle();
    QCOMPARE(state(), false);
    QCOMPARE(control->isActive(), false);
    QAction *action = shuffle ? window->transportActions()->shuffle() : window->transportActions()->repeat();
    QCOMPARE(action->isChecked(), false);
}

void TestMainWindow::space_togglesPlaybackWhereverTheFocusIs_data()
{
    // Object names of the widgets that get the focus. A Qt button presses itself on Space by
    // default, so the two button rows are the ones where the key could go astray.
    QTest::addColumn<QString>("focus");
    QTest::newRow("nothing in particular") << "contentView";
    QTest::newRow("the next button") << "nextButton";
    QTest::newRow("the add button") << "addMusicButton";
    QTest::newRow("the volume slider") << "volumeSlider";
}

void TestMainWindow::space_togglesPlaybackWhereverTheFocusIs()
{
    QFETCH(QString, focus);
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    settle();
    auto *target = window->findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus(Qt::TabFocusReason);
    // If the widget had refused the focus, the key would go elsewhere and the row would prove
    // nothing about it.
    QCOMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(rig->engine->isPlaying());
    QCOMPARE(rig->current(), QStringLiteral("a")); // the focused next button was not pressed
    QVERIFY(!rig->engine->showFileImporter());     // nor the add button
    // The second Space starts from the same focus, so pausing is covered as well as playing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(!rig->engine->isPlaying());
}

void TestMainWindow::return_pressesFocusedButton()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    settle();
    // Since Space belongs to playback, Return is the key left for pressing a focused button.
    auto *next = window->findChild<QWidget *>(QStringLiteral("nextButton"));
    next->setFocus(Qt::TabFocusReason);
    QTest::keyClick(next, Qt::Key_Return);
    QTRY_COMPARE(rig->current(), QStringLiteral("b"));
}

void TestMainWindow::background_reachesEveryEdge()
{
    const QImage image = window->grab().toImage();
    const QColor background = QApplication::palette().color(QPalette::Window);
    // The last pixel is at width - 1 and height - 1; one farther would lie outside the image.
    const int w = image.width() - 1, h = image.height() - 1;
    for (const QPoint corner :
         {QPoint(0, h / 2), QPoint(w, h / 2), QPoint(w / 3, 0), QPoint(w / 2, h), QPoint(w, h)}) {
        // Opaque, and within 15 of the palette's lightness on a scale of 0 to 255: a background of
        // 240 accepts 225 to 255. The margin leaves room for slight shading, but not for a gap or
        // a see-through edge.
        const QColor c = image.pixelColor(corner);
        QVERIFY2(c.alpha() == 255 && qAbs(c.lightness() - background.lightness()) < 16,
                 qPrintable(c.name(QColor::HexArgb)));
    }
}

void TestMainWindow::accessibility_everyControlHasAName()
{
    // With a playlist, so the list and the playing panel's controls are all there.
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    settle();
    QStringList unnamed;
    int checked = 0;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // The focus policy alone would miss buttons and menu bars that take no focus but can still
        // be clicked, so those are recognised by type.
        const bool interactive =
            widget->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton *>(widget) ||
            qobject_cast<QAbstractSlider *>(widget) || qobject_cast<QAbstractItemView *>(widget) ||
            qobject_cast<QMenuBar *>(widget);
        // Visible as seen from the window: controls in a panel that is hidden at the moment are
        // passed over.
        if (!interactive || !widget->isVisibleTo(window.get()))
            continue;
        ++checked;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        // A name made only of spaces counts as none. The names are collected, so one failure lists
        // all the controls concerned.
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            unnamed.append(QStringLiteral("%1 (%2)").arg(
                widget->objectName(), QString::fromLatin1(widget->metaObject()->className())));
    }
    // Without this floor, a search that found no controls would pass, as nothing would be unnamed.
    QVERIFY(checked >= 10);
    QVERIFY2(unnamed.isEmpty(),
             qPrintable(QStringLiteral("without an accessible name: ") + unnamed.join(QStringLiteral(", "))));
}

void TestMainWindow::keyboard_tabReachesEveryControl_withVisibleFocus_data()
{
    // The expected names are in Tab order, and the order is compared too.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");
    // Empty, the transport is disabled and the invitation's button ends the round: the scroller
    // that holds the invitation is no stop of its own (it would show nothing, say nothing).
    QTest::newRow("empty") << QStringList{}
                           << QStringList{"addMusicButton", "optionsMenuButton", "volumeSlider",
                                          "selectMusicButton"};
    QTest::newRow("two tracks") << QStringList{"a.mp3", "b.mp3"}
                                << QStringList{"shuffleButton",  "previousButton",    "playPauseButton",
                                               "nextButton",     "repeatButton",      "progressSlider",
                                               "addMusicButton", "optionsMenuButton", "volumeSlider",
                                               "playlistView"};
}

void TestMainWindow::keyboard_tabReachesEveryControl_withVisibleFocus()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    if (!files.isEmpty())
        rig->add(files);
    settle();
    QStringList chain;
    QList<QWidget *> widgets;
    // The limit only ends a round that never closes; the longest expected one has 10 stops.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        // The round is over at the first widget met twice. With two tracks, ten names are kept and
        // the eleventh Tab lands on one already listed.
        if (widgets.contains(focused))
            break;
        widgets.append(focused);
        chain.append(focused->objectName());
    }
    QCOMPARE(chain, expected);
    // Each looks different while the keyboard is on it.
    QStringList unmarked;
    for (QWidget *widget : std::as_const(widgets)) {
        // Some styles mark the focus only when it came from the keyboard, so the reason given is
        // Tab. The control is grabbed once with the focus and once after the window has taken it;
        // equal pictures mean that nothing marks it.
        widget->setFocus(Qt::TabFocusReason);
        settle();
        const QImage focused = widget->grab().toImage();
        window->setFocus(Qt::OtherFocusReason);
        settle();
        if (widget->grab().toImage() == focused)
            unmarked.append(widget->objectName());
    }
    QVERIFY2(unmarked.isEmpty(),
             qPrintable(QStringLiteral("no visible focus: ") + unmarked.join(QStringLiteral(", "))));
}

namespace {

// The mean lightness of a picture, from 0 for black to 1 for white. It reads every fourth pixel
// both ways, which is plenty for an average: 720 by 620 takes 180 * 155 = 27900 samples. An empty
// image gives 0.
double lightness(const QImage &image)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4, ++n)
            sum += image.pixelColor(x, y).lightnessF();
    }
    return n ? sum / n : 0;
}

// How much lighter a control's ink (its text or symbol: the pixel farthest in lightness from the
// ground, the commonest lightness) is than its ground; negative when darker.
double inkContrast(QWidget *widget)
{
    // Taken from the window, so that what shows through a transparent control is there too.
    QWidget *window = widget->window();
    const QImage image = window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage();
    // One counter per hundredth, from 0 to 100 inclusive: pure white rounds to 100 and needs the
    // 101st place.
    std::array<int, 101> counts{};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[size_t(qRound(image.pixelColor(x, y).lightnessF() * 100))];
    }
    // The position of the highest count is the lightness in hundredths, so 96 becomes 0.96. On a
    // tie the darker one wins, as max_element returns the first.
    const double ground = double(std::max_element(counts.begin(), counts.end()) - counts.begin()) / 100;
    // Starting from the ground makes a control of one even shade give a contrast near 0, not a
    // random sign.
    double ink = ground;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double l = image.pixelColor(x, y).lightnessF();
            if (qAbs(l - ground) > qAbs(ink - ground))
                ink = l;
        }
    }
    // Ink of 0.15 on a ground of 0.95 gives -0.8, dark on light; ink of 0.9 on 0.15 gives 0.75,
    // light on dark.
    return ink - ground;
}

} // namespace

void TestMainWindow::palette_desktopSwitchesDarkAndBack_windowFollowsLive()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    settle();
    // The cover's fade to the loaded track ends first: the pictures compare the palettes only.
    auto *artwork = window->findChild<ArtworkView *>();
    QVERIFY(artwork);
    QTRY_VERIFY(!artwork->isFading());
    settle();
    const QImage light = window->grab().toImage();
    const QStringList inked = {QStringLiteral("titleLabel"), QStringLiteral("previousButton"),
                               QStringLiteral("elapsedTimeLabel"), QStringLiteral("menuBar"),
                               QStringLiteral("closeButton")};
    // QVERIFY returns from its function without a value, so it cannot be used in a lambda that
    // returns one. A missing widget ends the whole run with its name instead.
    auto ink = [this](const QString &name) {
        QWidget *widget = window->findChild<QWidget *>(name);
        if (!widget)
            qFatal("no widget named %s", qPrintable(name));
        return inkContrast(widget);
    };
    // The sign matters as much as the size: the ink has to be clearly darker than its ground here
    // and clearly lighter after the switch.
    for (const QString &name : inked)
        QVERIFY2(ink(name) < -0.25, qPrintable(name + QLatin1Char(' ') + QString::number(ink(name))));
    QVERIFY(lightness(light) > 0.8);

    // The desktop turns dark while the window is open: the theme's palette arrives, nothing else.
    QApplication::setPalette(darkPalette());
    settle();
    const QImage dark = window->grab().toImage();
    QVERIFY2(lightness(dark) < 0.3, qPrintable(QString::number(lightness(dark))));
    for (const QString &name : inked)
        QVERIFY2(ink(name) > 0.25, qPrintable(name + QLatin1Char(' ') + QString::number(ink(name))));

    // And back: exactly as it was, nothing left over from the dark look.
    QApplication::setPalette(lightPalette());
    settle();
    const QImage again = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage before = light.convertToFormat(QImage::Format_ARGB32);
    // The loop below runs over the first picture's size and reads both, so the second must not be
    // smaller.
    QCOMPARE(again.size(), before.size());
    int worst = 0;
    QPoint where;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            const QRgb a = before.pixel(x, y), b = again.pixel(x, y);
            // The largest difference among red, green and blue: (250, 250, 250) against (250, 248,
            // 245) gives 5. Alpha is not compared.
            const int d =
                std::max({qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
            // Strictly greater, so the first of several equally bad pixels is reported.
            if (d > worst) {
                worst = d;
                where = QPoint(x, y);
            }
        }
    }
    // Where they differ most, and whose pixel it is.
    QWidget *at = window->childAt(where);
    // Not one pixel may differ. A failure reads like "5 at 12,40 in titleLabel"; the name is empty
    // where no child widget covers the spot.
    QVERIFY2(worst == 0, qPrintable(QStringLiteral("%1 at %2,%3 in %4")
                                        .arg(worst)
                                        .arg(where.x())
                                        .arg(where.y())
                                        .arg(at ? at->objectName() : QString())));
}

void TestMainWindow::palette_darkPreference_replacesOnlyALightDesktopPalette()
{
    const QColor lightWindow = lightPalette().color(QPalette::Window);
    {
        // The inner block ends this object before the application palette is swapped below, so
        // that each DesktopPalette is made while the desktop palette it is tested with is in
        // place.
        DesktopPalette palette; // the desktop's is light
        palette.preferDark(true);
        settle();
        QVERIFY(QApplication::palette().color(QPalette::Window).lightnessF() < 0.2);
        QVERIFY(lightness(window->grab().toImage()) < 0.3);
        QVERIFY(inkContrast(window->findChild<QWidget *>(QStringLiteral("titleLabel"))) > 0.25);
        palette.preferDark(false);
        settle();
        // Withdrawing the preference brings back the exact colour, not just a light one.
        QCOMPARE(QApplication::palette().color(QPalette::Window), lightWindow);
        QVERIFY(lightness(window->grab().toImage()) > 0.8);
    }
    // A desktop theme that is dark already keeps its own colours either way.
    QApplication::setPalette(darkPalette());
    DesktopPalette palette;
    palette.preferDark(true);
    // Compared against the dark theme's own colour: a check for darkness alone would also pass if
    // the theme had been replaced by another dark palette.
    QCOMPARE(QApplication::palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
    palette.preferDark(false);
    QCOMPARE(QApplication::palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
    // cleanup() resets only the window and the rig, so the light palette is put back here.
    QApplication::setPalette(lightPalette());
}

// Supplies main() with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
