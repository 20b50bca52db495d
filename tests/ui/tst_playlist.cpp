#include "console_capture.h"
#include "engine_rig.h"
#include "fixtures.h"
#include "id3_tag.h"
#include "model/artwork.h"
#include "paint_counter.h"
#include "palettes.h"
#include "ui/playlist/empty_playlist_view.h"
#include "ui/playlist/playlist_model.h"
#include "ui/playlist/playlist_row_delegate.h"
#include "ui/playlist/playlist_section.h"
#include "ui/playlist/playlist_view.h"
#include "ui/style.h"
#include "ui/window/content_view.h"
#include "window_fixture.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

// What may stand between the list and the playlist model: nothing, a sort that turns the order
// around, a search that hides rows.
enum class Between { Nothing, ReversedSort, Search };

} // namespace

Q_DECLARE_METATYPE(Between)

class TestPlaylist : public QObject, protected WindowFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setPalette(lightPalette()); }
    void init();
    void cleanup();

    void subtitle_data();
    void subtitle();
    void header_totalTime_data();
    void header_totalTime();
    void header_countFollowsTheEdits();
    void rows_numberFollowPosition();
    void currentRow_indicatorAndHighlight();
    void rowMenus_itemsAndActions();
    void doubleClick_playsRow_singleClickDoesNothing();
    void emptyView_replacesListAndOpensImporter();
    void build_onlyWhatThePlaylistShows();
    void model_staysConsistentThroughEdits();
    void progressTick_repaintsNoRow();
    void keyboard_reachesPlaysOpensAndRemovesRows();
    void proxy_rowsActOnTheTracksTheyShow_data();
    void proxy_rowsActOnTheTracksTheyShow();
    void proxy_currentTrackRowScrolledIntoView_data();
    void proxy_currentTrackRowScrolledIntoView();
    void accessibility_rowsSayTitleArtistAndLength();
    void thumbnails_manyNewCovers_eachShownAtOnceOrAnnounced();

private:
    PlaylistSection *section() const { return view->playlistSection(); }
    PlaylistView *list() const { return section()->view(); }
    QRect rowRect(int row) const { return list()->visualRect(section()->model()->index(row)); }

    // Rows as the list shows them, through whatever stands between it and the playlist model.
    void putBetween(Between between);
    QModelIndex shownIndex(int row) const { return list()->model()->index(row, 0); }
    QRect shownRect(int row) const { return list()->visualRect(shownIndex(row)); }
    QPoint onShownRow(int row) const { return shownRect(row).center() - QPoint(100, 0); }
    QStringList shownTitles() const;
    const Track &trackTitled(const QString &title) const;
};

void TestPlaylist::putBetween(Between between)
{
    if (between == Between::Nothing)
        return;
    auto *proxy = new QSortFilterProxyModel(list());
    proxy->setSourceModel(section()->model());
    if (between == Between::ReversedSort) {
        proxy->setSortRole(PlaylistModel::NumberRole);
        proxy->sort(0, Qt::DescendingOrder);
    } else {
        proxy->setFilterRole(PlaylistModel::TitleRole);
        proxy->setFilterRegularExpression(QRegularExpression(QStringLiteral("^[^bd]")));
    }
    list()->setModel(proxy);
    settle();
}

QStringList TestPlaylist::shownTitles() const
{
    QStringList titles;
    for (int row = 0; row < list()->model()->rowCount(); ++row)
        titles.append(shownIndex(row).data(PlaylistModel::TitleRole).toString());
    return titles;
}

const Track &TestPlaylist::trackTitled(const QString &title) const
{
    const QList<Track> &playlist = rig->engine->playlist();
    const auto found = std::find_if(playlist.cbegin(), playlist.cend(),
                                    [&](const Track &track) { return track.title() == title; });
    if (found == playlist.cend())
        qFatal("no track titled \"%s\" in the playlist", qPrintable(title));
    return *found;
}

void TestPlaylist::init()
{
    QVERIFY(openWindow(QSize(900, 900)));
}

void TestPlaylist::cleanup()
{
    closeWindow();
}

void TestPlaylist::subtitle_data()
{
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qsizetype(0) << "Sin canciones";
    QTest::newRow("one") << qsizetype(1) << "1 canción";
    QTest::newRow("two") << qsizetype(2) << "2 canciones";
    QTest::newRow("twelve") << qsizetype(12) << "12 canciones";
    QTest::newRow("a thousand") << qsizetype(1000) << "1000 canciones";
    QTest::newRow("no grouping") << qsizetype(1500) << "1500 canciones";
}

void TestPlaylist::subtitle()
{
    QFETCH(qsizetype, count);
    QFETCH(QString, text);
    QCOMPARE(playlistSubtitle(count), text);
}

void TestPlaylist::header_totalTime_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("total"); // empty: not shown
    QTest::newRow("empty playlist") << QStringList{} << "";
    QTest::newRow("lengths add up") << QStringList{"long.mp3", "tone440.flac", "seq1.wav"} << "0:17";
    QTest::newRow("unreadable lengths add nothing") << QStringList{"not-audio.mp3", "empty.mp3"} << "0:00";
}

void TestPlaylist::header_totalTime()
{
    QFETCH(QStringList, files);
    QFETCH(QString, total);
    QList<QUrl> urls;
    for (const QString &file : files)
        urls.append(fixtureUrl(file));
    rig->engine->addFiles(urls);
    settle();
    auto *label = view->findChild<QLabel *>(QStringLiteral("playlistTotalTime"));
    QCOMPARE(label->isVisible(), !total.isEmpty());
    if (!total.isEmpty())
        QCOMPARE(label->text(), total);
    QCOMPARE(view->findChild<QLabel *>(QStringLiteral("playlistTitle"))->text(), QStringLiteral("Playlist"));
    QVERIFY(view->findChild<QWidget *>(QStringLiteral("playlistDivider"))->isVisible());
}

void TestPlaylist::header_countFollowsTheEdits()
{
    auto *count = view->findChild<QLabel *>(QStringLiteral("playlistSubtitle"));
    QCOMPARE(count->text(), QStringLiteral("Sin canciones"));
    rig->add({QStringLiteral("a.mp3")});
    settle();
    QCOMPARE(count->text(), QStringLiteral("1 canción"));
    rig->add({QStringLiteral("b.mp3")});
    settle();
    QCOMPARE(count->text(), QStringLiteral("2 canciones"));
    rig->engine->removeTrack(rig->engine->playlist().first());
    settle();
    QCOMPARE(count->text(), QStringLiteral("1 canción"));
    rig->engine->clearPlaylist();
    settle();
    QCOMPARE(count->text(), QStringLiteral("Sin canciones"));
}

void TestPlaylist::rows_numberFollowPosition()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    settle();
    PlaylistModel *model = section()->model();
    rig->engine->removeTrack(rig->engine->playlist().first());
    settle();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(0).data(PlaylistModel::NumberRole).toInt(), 1);
    QCOMPARE(model->index(1).data(PlaylistModel::NumberRole).toInt(), 2);
    QCOMPARE(model->index(0).data(PlaylistModel::TitleRole).toString(), QStringLiteral("b"));
    rig->add({QStringLiteral("d.mp3")});
    settle();
    QCOMPARE(model->index(2).data(PlaylistModel::TitleRole).toString(), QStringLiteral("d"));
    QCOMPARE(model->index(2).data(PlaylistModel::NumberRole).toInt(), 3);
}

void TestPlaylist::currentRow_indicatorAndHighlight()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    settle();
    PlaylistModel *model = section()->model();
    // Right after the import the first entry is current and paused.
    QVERIFY(model->index(0).data(PlaylistModel::IsCurrentRole).toBool());
    QVERIFY(!model->index(0).data(PlaylistModel::IsPlayingRole).toBool());
    QVERIFY(!model->index(1).data(PlaylistModel::IsCurrentRole).toBool());

    auto pixel = [&](int row, QPoint offset) {
        const QRect rect = rowRect(row);
        return list()->viewport()->grab(rect).toImage().pixelColor(offset);
    };
    auto accentAmount = [&](const QColor &c) {
        return c.blue() - c.red();
    }; // the light palette's accent is blue
    // The highlight: a faint accent in the row's padding, none on the other row.
    QVERIFY2(accentAmount(pixel(0, {4, 29})) > 8, qPrintable(pixel(0, {4, 29}).name()));
    QVERIFY2(accentAmount(pixel(1, {4, 29})) < 4, qPrintable(pixel(1, {4, 29}).name()));
    // The indicator column: the accent symbol on the current row.
    auto strongestAccent = [&](int row) {
        const QImage image = list()->viewport()->grab(rowRect(row)).toImage();
        int best = 0;
        for (int x = 12; x < 40; ++x)
            for (int y = 15; y < 45; ++y)
                best = qMax(best, accentAmount(image.pixelColor(x, y)));
        return best;
    };
    QVERIFY(strongestAccent(0) > 100);
    QVERIFY(strongestAccent(1) < 30); // a grey number

    rig->engine->play();
    settle();
    QVERIFY(model->index(0).data(PlaylistModel::IsPlayingRole).toBool());
    rig->engine->next();
    settle();
    QVERIFY(!model->index(0).data(PlaylistModel::IsCurrentRole).toBool());
    QVERIFY(model->index(1).data(PlaylistModel::IsPlayingRole).toBool());
    QVERIFY(strongestAccent(1) > 100);
    QVERIFY(strongestAccent(0) < 30);
}

void TestPlaylist::rowMenus_itemsAndActions()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    settle();
    std::unique_ptr<QMenu> button(list()->rowMenu(1, true));
    QCOMPARE(actionTexts(button.get()), (QStringList{"Reproducir", "---", "Eliminar de la playlist"}));
    std::unique_ptr<QMenu> context(list()->rowMenu(1, false));
    QCOMPARE(actionTexts(context.get()), (QStringList{"Reproducir", "Eliminar de la playlist"}));

    button->actions().first()->trigger();
    QCOMPARE(rig->current(), QStringLiteral("b"));
    QVERIFY(rig->engine->isPlaying());
    // Removing the current row while it plays stops it and loads the new first entry, paused.
    context->actions().last()->trigger();
    QCOMPARE(rig->titles(), (QStringList{"a", "c"}));
    QCOMPARE(rig->current(), QStringLiteral("a"));
    QVERIFY(!rig->engine->isPlaying());

    // The row's button opens its menu.
    const QRect menuButton = PlaylistRowDelegate::menuButtonRect(rowRect(1));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, menuButton.center());
    QMenu *popup = nullptr;
    QTRY_VERIFY((popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    QCOMPARE(actionTexts(popup), (QStringList{"Reproducir", "---", "Eliminar de la playlist"}));
    popup->close();
}

void TestPlaylist::doubleClick_playsRow_singleClickDoesNothing()
{
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    settle();
    const QPoint onRow = rowRect(1).center() - QPoint(100, 0);
    const QStringList before = rig->outputs->log;
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, onRow);
    QCOMPARE(rig->outputs->log, before);
    QVERIFY(!list()->selectionModel()->hasSelection());
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, onRow);
    QCOMPARE(rig->current(), QStringLiteral("b"));
    QVERIFY(rig->engine->isPlaying());
    // Again on the playing row: a fresh start from 0.
    rig->output()->setPosition(30);
    rig->engine->seek(30);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, onRow);
    QCOMPARE(rig->engine->currentTime(), 0.0);
    QVERIFY(rig->engine->isPlaying());
}

void TestPlaylist::emptyView_replacesListAndOpensImporter()
{
    QVERIFY(section()->emptyView()->isVisible());
    QVERIFY(!list()->isVisible());
    auto *hint = view->findChild<QLabel *>(QStringLiteral("emptyPlaylistHint"));
    QCOMPARE(hint->text(), QStringLiteral("Añade archivos MP3, M4A, AAC, WAV u otros formatos compatibles."));
    QCOMPARE(view->findChild<QLabel *>(QStringLiteral("emptyPlaylistHeadline"))->text(),
             QStringLiteral("La playlist está vacía"));
    rig->add({QStringLiteral("a.mp3")});
    settle();
    QVERIFY(list()->isVisible());
    QVERIFY(!section()->emptyView()->isVisible());
    rig->engine->removeTrack(rig->engine->playlist().first());
    settle();
    QVERIFY(section()->emptyView()->isVisible());

    auto *choose = view->findChild<QPushButton *>(QStringLiteral("selectMusicButton"));
    QCOMPARE(choose->text(), QStringLiteral("Seleccionar música…"));
    QTest::mouseClick(choose, Qt::LeftButton);
    QVERIFY(rig->engine->showFileImporter());
    settle();
    view->fileImporter()->reject();
}

void TestPlaylist::build_onlyWhatThePlaylistShows()
{
    // An empty start has the invitation and no list; the first tracks bring the list, its rows as
    // wide as the list beside the scroll bar that came with them.
    QVERIFY(view->findChild<EmptyPlaylistView *>());
    QVERIFY(!view->findChild<PlaylistView *>());
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names.append(QStringLiteral("pista %1.mp3").arg(i));
    rig->add(names);
    settle();
    auto *built = view->findChild<PlaylistView *>();
    QVERIFY(built);
    QVERIFY(built->isVisible());
    QVERIFY(built->verticalScrollBar()->isVisible());
    QCOMPARE(built->visualRect(built->model()->index(0, 0)).width(), built->viewport()->width());

    // A panel built over a playlist that has tracks lays out no invitation until it is emptied.
    PlaylistSection over(*rig->engine);
    QVERIFY(!over.findChild<EmptyPlaylistView *>());
    QVERIFY(over.findChild<PlaylistView *>());
    while (!rig->engine->playlist().isEmpty())
        rig->engine->removeTrack(rig->engine->playlist().first());
    over.refresh();
    QVERIFY(over.findChild<EmptyPlaylistView *>());
}

void TestPlaylist::model_staysConsistentThroughEdits()
{
    QAbstractItemModelTester tester(section()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    rig->add({QStringLiteral("d.mp3")});
    rig->engine->play();
    rig->engine->removeTrack(rig->engine->playlist().at(1));
    rig->engine->removeTrack(rig->engine->playlist().first()); // the current one
    rig->engine->moveTrack({0}, 2);
    settle();
    QCOMPARE(section()->model()->rowCount(), 2);
    rig->engine->clearPlaylist();
    settle();
    QCOMPARE(section()->model()->rowCount(), 0);
}

void TestPlaylist::progressTick_repaintsNoRow()
{
    ManualProgressTimer *timer = rig->useManualTimer();
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    rig->engine->play();
    settle();
    QTest::qWait(50);
    PaintCounter rows(list()->viewport());
    for (int i = 0; i < 4; ++i) { // a second of playback
        rig->output()->setPosition(5 + i * 0.25);
        QVERIFY(timer->fire());
        settle();
    }
    QTest::qWait(50); // time for a repaint that was scheduled
    QCOMPARE(rig->engine->currentTime(), 5.75);
    QCOMPARE(rows.count, 0);
    rig->engine->pause(); // what does change still repaints
    QTRY_VERIFY(rows.count > 0);
}

void TestPlaylist::keyboard_reachesPlaysOpensAndRemovesRows()
{
    rig->add(
        {QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3"), QStringLiteral("d.mp3")});
    rig->engine->next(); // "b" plays
    settle();
    const QColor accent = Style::accent(list()->palette());
    auto ringAt = [this, accent](int row) {
        // The ring runs along the row's left edge, where nothing else is drawn.
        const QImage shot = list()->viewport()->grab().toImage();
        const QRect rect = PlaylistRowDelegate::rowRect(rowRect(row));
        const QColor seen = shot.pixelColor(rect.left() + 1, rect.center().y());
        return qAbs(seen.hue() - accent.hue()) < 20 && seen.saturation() > 60;
    };

    // Tab lands on the playing track's row, ringed.
    list()->setFocus(Qt::TabFocusReason);
    settle();
    QCOMPARE(list()->currentIndex().row(), 1);
    QVERIFY(ringAt(1));
    QTest::keyClick(list(), Qt::Key_Down);
    settle();
    QCOMPARE(list()->currentIndex().row(), 2);
    QVERIFY(ringAt(2));
    QVERIFY(!ringAt(1));
    QTest::keyClick(list(), Qt::Key_Return);
    QCOMPARE(rig->current(), QStringLiteral("c"));
    QVERIFY(rig->engine->isPlaying());

    // The menu key (the window system turns it into a keyboard context menu, wherever the pointer
    // is) and Shift+F10 open the focused row's menu, under that row.
    QTest::keyClick(list(), Qt::Key_Up);
    const QPoint pointer(5, 5);
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, pointer, list()->viewport()->mapToGlobal(pointer));
    QApplication::sendEvent(list()->viewport(), &menuKey);
    QMenu *popup = nullptr;
    QTRY_VERIFY((popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    QCOMPARE(actionTexts(popup), (QStringList{"Reproducir", "Eliminar de la playlist"}));
    QVERIFY(popup->geometry().top() >= list()->viewport()->mapToGlobal(rowRect(1).topLeft()).y());
    popup->close();
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QTest::keyClick(list(), Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY((popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    popup->actions().first()->trigger();
    popup->close();
    QCOMPARE(rig->current(), QStringLiteral("b"));

    QTest::keyClick(list(), Qt::Key_Delete);
    QCOMPARE(rig->titles(), (QStringList{"a", "c", "d"}));

    // A click moves the ring to its row: what Delete removes next is marked before the key. (The
    // window takes the click as the active one, as a click on it makes it on a desktop.)
    list()->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(list()->window()));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowRect(2).center());
    settle();
    QCOMPARE(list()->currentIndex().row(), 2);
    QVERIFY(ringAt(2));
    QVERIFY(!ringAt(0));
    QTest::keyClick(list(), Qt::Key_Delete);
    QCOMPARE(rig->titles(), (QStringList{"a", "c"}));
}

void TestPlaylist::proxy_rowsActOnTheTracksTheyShow_data()
{
    QTest::addColumn<Between>("between");
    QTest::addColumn<QStringList>("shown"); // the list's rows, top to bottom
    QTest::newRow("plain model") << Between::Nothing << QStringList{"a", "b", "c", "d", "e", "f", "g", "h"};
    QTest::newRow("reversed sort") << Between::ReversedSort
                                   << QStringList{"h", "g", "f", "e", "d", "c", "b", "a"};
    QTest::newRow("search") << Between::Search << QStringList{"a", "c", "e", "f", "g", "h"};
}

void TestPlaylist::proxy_rowsActOnTheTracksTheyShow()
{
    // Every act of a row lands on the track the row shows, not on the track at the row's number
    // in the playlist, so that a sort or a search may sit between the list and the playlist.
    QFETCH(Between, between);
    QFETCH(QStringList, shown);
    view->resize(900, 1200); // every row in sight
    rig->add({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3"),
              QStringLiteral("d.mp3"), QStringLiteral("e.mp3"), QStringLiteral("f.mp3"),
              QStringLiteral("g.mp3"), QStringLiteral("h.mp3")});
    settle();
    QAbstractItemModelTester tester(section()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    putBetween(between);
    QCOMPARE(shownTitles(), shown);
    QWidget *rows = list()->viewport();
    for (int row = 0; row < shown.size(); ++row)
        QTRY_VERIFY2(rows->rect().contains(shownRect(row)),
                     qPrintable(QStringLiteral("row %1 out of sight").arg(row)));

    // Tab lands on the current track's row.
    rig->engine->load(trackTitled(QStringLiteral("e")), false);
    settle();
    list()->setFocus(Qt::TabFocusReason);
    settle();
    QCOMPARE(list()->currentIndex().data(PlaylistModel::TitleRole).toString(), QStringLiteral("e"));

    // A double click plays its row's track, and the highlight moves to that row.
    QTest::mouseDClick(rows, Qt::LeftButton, {}, onShownRow(4));
    QCOMPARE(rig->current(), shown[4]);
    QVERIFY(rig->engine->isPlaying());
    settle();
    for (int row = 0; row < shown.size(); ++row) {
        const QColor padding = rows->grab(shownRect(row)).toImage().pixelColor(4, 29);
        const bool highlighted = padding.blue() - padding.red() > 8; // the light palette's accent is blue
        QVERIFY2(highlighted == (row == 4),
                 qPrintable(QStringLiteral("row %1: %2").arg(row).arg(padding.name())));
    }

    // The context menu opened on a row, and the menu of a row's button, act on that row's track.
    const QPoint onRow2 = onShownRow(2);
    QTest::mouseClick(rows, Qt::RightButton, {}, onRow2);
    QContextMenuEvent pointerMenu(QContextMenuEvent::Mouse, onRow2, rows->mapToGlobal(onRow2));
    QApplication::sendEvent(rows, &pointerMenu);
    QMenu *popup = nullptr;
    QTRY_VERIFY((popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    popup->actions().first()->trigger();
    popup->close();
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(rig->current(), shown[2]);
    QTest::mouseClick(rows, Qt::LeftButton, {}, PlaylistRowDelegate::menuButtonRect(shownRect(1)).center());
    QTRY_VERIFY((popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    popup->actions().last()->trigger();
    popup->close();
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QVERIFY2(!rig->titles().contains(shown[1]), qPrintable(rig->titles().join(QLatin1Char(' '))));
    settle();

    // From the keyboard, after a click: Return plays the clicked row's track, Delete removes it.
    QStringList before = shownTitles();
    QTest::mouseClick(rows, Qt::LeftButton, {}, onShownRow(2));
    QTest::keyClick(list(), Qt::Key_Return);
    QCOMPARE(rig->current(), before[2]);
    QTest::mouseClick(rows, Qt::LeftButton, {}, onShownRow(4));
    // The keyboard's row stays on its track while a row above it goes.
    rig->engine->removeTrack(trackTitled(before[0]));
    settle();
    QTest::keyClick(list(), Qt::Key_Delete);
    QVERIFY2(!rig->titles().contains(before[4]), qPrintable(rig->titles().join(QLatin1Char(' '))));
    QVERIFY(rig->titles().contains(before[3]));
    settle();
    // Then it moves to the row above the one removed, as it does without a sort or a search.
    QTest::keyClick(list(), Qt::Key_Delete);
    QVERIFY2(!rig->titles().contains(before[3]), qPrintable(rig->titles().join(QLatin1Char(' '))));
    settle();
    before.removeAt(4);
    before.removeAt(3);
    before.removeAt(0);
    QCOMPARE(shownTitles(), before);
}

void TestPlaylist::proxy_currentTrackRowScrolledIntoView_data()
{
    QTest::addColumn<Between>("between");
    QTest::newRow("plain model") << Between::Nothing;
    QTest::newRow("reversed sort") << Between::ReversedSort;
}

void TestPlaylist::proxy_currentTrackRowScrolledIntoView()
{
    QFETCH(Between, between);
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names.append(QStringLiteral("t%1.mp3").arg(i, 2, 10, QLatin1Char('0')));
    rig->add(names);
    settle();
    putBetween(between);
    list()->scrollToTop();
    settle();
    const int far = 37;
    QVERIFY(!list()->viewport()->rect().intersects(shownRect(far)));
    // The track of a row far below becomes current: the list brings that row into sight.
    rig->engine->load(trackTitled(shownIndex(far).data(PlaylistModel::TitleRole).toString()), true);
    settle();
    QVERIFY2(list()->viewport()->rect().contains(shownRect(far)),
             qPrintable(QStringLiteral("row %1 at y %2").arg(far).arg(shownRect(far).y())));
}

void TestPlaylist::accessibility_rowsSayTitleArtistAndLength()
{
    rig->engine->addFiles(
        {fixtureUrl(QStringLiteral("tagged.mp3")), fixtureUrl(QStringLiteral("untagged.mp3"))});
    settle();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list());
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Playlist"));
    QStringList rows;
    for (int i = 0; i < accessible->childCount(); ++i) {
        QAccessibleInterface *child = accessible->child(i);
        if (child && child->role() == QAccessible::ListItem)
            rows.append(child->text(QAccessible::Name));
    }
    // The first file added is loaded: its row says it is the current one, then that it plays.
    QCOMPARE(rows,
             (QStringList{QStringLiteral("Canción de prueba, Orvella Ensemble, 0:01, canción actual"),
                          QStringLiteral("untagged, ") + Track::unknownArtist() + QStringLiteral(", 0:01")}));
    rig->engine->play();
    settle();
    QCOMPARE(accessible->child(0)->text(QAccessible::Name),
             QStringLiteral("Canción de prueba, Orvella Ensemble, 0:01, reproduciendo"));
}

void TestPlaylist::thumbnails_manyNewCovers_eachShownAtOnceOrAnnounced()
{
    // Files whose covers were never drawn, asked for all at once as a fling through them does:
    // each row gets its cover either at once or, once it is decoded, with an announcement that the
    // row changed; none is left showing the note.
    QTemporaryDir dir;
    const QByteArray audio = mpegFramesOf(fixturePath(QStringLiteral("untagged.mp3")));
    QList<QUrl> urls;
    for (int i = 0; i < 40; ++i) {
        QImage cover(700, 600, QImage::Format_RGB32);
        cover.fill(QColor::fromHsv(i * 9, 200, 220));
        QPainter(&cover).fillRect(300, 250, 100, 100, Qt::white);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(cover.save(&buffer, "JPG"));
        const QString path = dir.filePath(QStringLiteral("%1.mp3").arg(i, 2, 10, QLatin1Char('0')));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(id3Tag({{"APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + jpeg}}) + audio);
        file.close();
        urls.append(QUrl::fromLocalFile(path));
    }
    rig->engine->addFiles(urls);
    settle();
    Artwork::clearDecodedCache();
    PlaylistModel *model = section()->model();
    QCOMPARE(model->rowCount(), 40);

    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The fling comes a moment after the list was drawn, as a person's does: the decodes of that
    // first drawing (slow on a loaded machine) belong to a frame that is over.
    QTest::qWait(40);
    QList<int> waiting;
    for (int row = 0; row < 40; ++row) {
        if (model->index(row).data(PlaylistModel::ThumbnailRole).value<QImage>().isNull())
            waiting.append(row);
    }
    QVERIFY2(waiting.size() < 40, "the first rows asked for are decoded at once");
    auto announced = [&](int row) {
        for (const QList<QVariant> &arguments : std::as_const(changed)) {
            const auto first = arguments.at(0).value<QModelIndex>(),
                       last = arguments.at(1).value<QModelIndex>();
            const auto roles = arguments.at(2).value<QList<int>>();
            if (first.row() <= row && row <= last.row() &&
                (roles.isEmpty() || roles.contains(PlaylistModel::ThumbnailRole)))
                return true;
        }
        return false;
    };
    for (const int row : std::as_const(waiting)) {
        QTRY_VERIFY2(announced(row), qPrintable(QStringLiteral("row %1 never announced").arg(row)));
        const QImage thumbnail = model->index(row).data(PlaylistModel::ThumbnailRole).value<QImage>();
        QVERIFY2(!thumbnail.isNull(), qPrintable(QStringLiteral("row %1 has no cover").arg(row)));
        // Its own cover, not another row's: the hue of its file.
        const int hue = thumbnail.pixelColor(4, 4).hue();
        const int apart = qAbs(hue - row * 9) % 360;
        QVERIFY2(qMin(apart, 360 - apart) <= 3,
                 qPrintable(QStringLiteral("row %1 shows hue %2").arg(row).arg(hue)));
    }
}

QTEST_MAIN(TestPlaylist)
#include "tst_playlist.moc"
