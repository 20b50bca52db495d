#include "content_view.h"
#include "engine_rig.h"
#include "main_window.h"
#include "palettes.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setPalette(lightPalette()); }
    void init();
    void cleanup();

    void window_framelessWithMinimumSize();
    void menus_labelsShortcutsAndActions();
    void playbackLabel_followsEngine();
    void space_togglesPlaybackWhereverTheFocusIs_data();
    void space_togglesPlaybackWhereverTheFocusIs();
    void return_pressesFocusedButton();
    void background_reachesEveryEdge();
    void accessibility_everyControlHasAName();

private:
    void settle() const
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<EngineRig> rig;
    std::unique_ptr<MainWindow> window;
};

void TestMainWindow::init()
{
    rig = std::make_unique<EngineRig>();
    window = std::make_unique<MainWindow>(*rig->engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestMainWindow::cleanup()
{
    window.reset();
    rig.reset();
}

void TestMainWindow::window_framelessWithMinimumSize()
{
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window->minimumSize(), QSize(720, 620));
    QCOMPARE(window->windowTitle(), QStringLiteral("Orvella"));
    for (const char *name : {"minimizeButton", "maximizeButton", "closeButton"})
        QVERIFY2(window->findChild<QAbstractButton *>(QString::fromLatin1(name)), name);
}

void TestMainWindow::menus_labelsShortcutsAndActions()
{
    QStringList titles;
    for (QAction *menu : window->findChild<QMenuBar *>()->actions())
        titles.append(menu->text());
    QCOMPARE(titles, (QStringList{"Archivo", "Reproducción"}));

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

    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY(rig->engine->showFileImporter());
    settle();
    window->contentView()->fileImporter()->reject();
    settle();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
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
    rig->output()->stopByItself();
    QTRY_COMPARE(window->playPauseAction()->text(), QStringLiteral("Reproducir"));
}

void TestMainWindow::space_togglesPlaybackWhereverTheFocusIs_data()
{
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
    QCOMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(rig->engine->isPlaying());
    QCOMPARE(rig->current(), QStringLiteral("a")); // the focused next button was not pressed
    QVERIFY(!rig->engine->showFileImporter());     // nor the add button
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(!rig->engine->isPlaying());
}

void TestMainWindow::return_pressesFocusedButton()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    settle();
    auto *next = window->findChild<QWidget *>(QStringLiteral("nextButton"));
    next->setFocus(Qt::TabFocusReason);
    QTest::keyClick(next, Qt::Key_Return);
    QTRY_COMPARE(rig->current(), QStringLiteral("b"));
}

void TestMainWindow::background_reachesEveryEdge()
{
    const QImage image = window->grab().toImage();
    const QColor background = QApplication::palette().color(QPalette::Window);
    const int w = image.width() - 1, h = image.height() - 1;
    for (const QPoint corner :
         {QPoint(0, h / 2), QPoint(w, h / 2), QPoint(w / 3, 0), QPoint(w / 2, h), QPoint(w, h)}) {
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
        const bool interactive = widget->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton *>(widget) ||
                                 qobject_cast<QAbstractSlider *>(widget) || qobject_cast<QAbstractItemView *>(widget) ||
                                 qobject_cast<QMenuBar *>(widget);
        if (!interactive || !widget->isVisibleTo(window.get()))
            continue;
        ++checked;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            unnamed.append(QStringLiteral("%1 (%2)").arg(widget->objectName(), QString::fromLatin1(widget->metaObject()->className())));
    }
    QVERIFY(checked >= 10);
    QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("without an accessible name: ") + unnamed.join(QStringLiteral(", "))));
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
