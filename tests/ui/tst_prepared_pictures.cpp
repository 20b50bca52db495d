/*
 * Holds pictures prepared ahead against the same pictures drawn during the test, and checks what a
 * symbol looks like at a size that has none prepared. The symbol cases come from a text list in
 * the source tree, so a new line there adds cases without a change here. Qt Test runs the slots in
 * declaration order within one process, and a library once loaded can stay in the process map, so
 * the window test has to come before anything that renders an SVG.
 */
#include "fixtures.h"
#include "ui/icons/symbol_masks.h"
#include "ui/icons/symbols.h"
#include "ui/prepared/prepared_pictures.h"
#include "ui/window/artwork_view.h"
#include "ui/window/tile_shadow.h"
#include "window_fixture.h"

#include <QApplication>
#include <QFile>
#include <QTest>

// The pictures the build draws once are the ones the window would draw itself, and a start that
// shows the window draws none of them anew.
class TestPreparedPictures : public QObject, protected WindowFixture
{
    Q_OBJECT

private Q_SLOTS:
    // First: the tests after it read SVGs.
    void window_shown_loadsNoSvgLibrary();
    void tileShadow_isTheDrawnOne();
    void symbolMask_isWhatTheSvgGives_data();
    void symbolMask_isWhatTheSvgGives();
    void symbol_atASizeNotPrepared_isDrawnFromItsSvg();
};

void TestPreparedPictures::tileShadow_isTheDrawnOne()
{
    const QImage prepared = PreparedPictures::tileShadow();
    QVERIFY(!prepared.isNull());
    QCOMPARE(prepared.size(),
             QSize(ArtworkView::side + 2 * TileShadow::margin, ArtworkView::side + 2 * TileShadow::margin));
    // Image equality covers size, format and pixels, so one pixel off by one level fails.
    QCOMPARE(prepared, TileShadow::draw(ArtworkView::side, ArtworkView::radius));
    // Soft: nothing at the corners, most under the middle of the tile.
    QCOMPARE(qAlpha(prepared.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(prepared.pixel(prepared.width() / 2, prepared.height() / 2)),
             qRound(255 * TileShadow::opacity));
}

void TestPreparedPictures::symbolMask_isWhatTheSvgGives_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("glyph");
    QTest::addColumn<int>("pixels");
    QFile sizes(QStringLiteral(ORVELLA_SOURCE_DIR "/src/ui/prepared/symbol_sizes.txt"));
    QVERIFY(sizes.open(QIODevice::ReadOnly | QIODevice::Text));
    while (!sizes.atEnd()) {
        const QString line = QString::fromUtf8(sizes.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The fields are kind, name and size in points, and a line needs all three. "glyph
        // play.fill 20" gives two rows, of 20 and 40 pixels, one for each screen scale.
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int scale : {1, 2}) {
            const int pixels = fields.at(2).toInt() * scale;
            QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3").arg(fields.at(0), fields.at(1)).arg(pixels)))
                << fields.at(1) << (fields.at(0) == QLatin1String("glyph")) << pixels;
        }
    }
}

void TestPreparedPictures::symbolMask_isWhatTheSvgGives()
{
    QFETCH(QString, name);
    QFETCH(bool, glyph);
    QFETCH(int, pixels);
    const SymbolMasks::Kind kind = glyph ? SymbolMasks::Kind::Glyph : SymbolMasks::Kind::Whole;
    const QImage prepared = PreparedPictures::symbolMask(name, kind, pixels);
    QVERIFY(!prepared.isNull());
    QCOMPARE(prepared.size(), QSize(pixels, pixels));
    const QImage drawn =
        SymbolMasks::render(QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"), kind, pixels);
    QCOMPARE(prepared, drawn);
    // Not empty: the symbol has ink, and room around it.
    int most = 0, least = 255;
    // The mask holds one byte of coverage per pixel, so a scan line can be indexed by x directly.
    for (int y = 0; y < pixels; ++y) {
        for (int x = 0; x < pixels; ++x) {
            most = qMax(most, int(prepared.constScanLine(y)[x]));
            least = qMin(least, int(prepared.constScanLine(y)[x]));
        }
    }
    QVERIFY2(most >= 128 && least == 0,
             qPrintable(QStringLiteral("coverage from %1 to %2").arg(least).arg(most)));
}

void TestPreparedPictures::symbol_atASizeNotPrepared_isDrawnFromItsSvg()
{
    // A null image is how the lookup says that nothing is prepared. The test depends on 31 staying
    // out of the size list, also as the double of a listed size.
    QVERIFY(PreparedPictures::symbolMask(u"play.fill", SymbolMasks::Kind::Glyph, 31).isNull());
    const QImage image = Symbols::glyph(QStringLiteral("play.fill"), 31, Qt::red, 1.0).toImage();
    QCOMPARE(image.size(), QSize(31, 31));
    // Red where the triangle is, clear at the corners.
    QCOMPARE(image.pixelColor(15, 15).rgba(), QColor(Qt::red).rgba());
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // Asking a second time must give the same picture, wherever it comes from by then.
    QCOMPARE(image, Symbols::glyph(QStringLiteral("play.fill"), 31, Qt::red, 1.0).toImage());
}

void TestPreparedPictures::window_shown_loadsNoSvgLibrary()
{
    QVERIFY(openWindow(QSize(900, 820)));
    // Files without covers: decoding a cover asks every image plugin, the SVG one among them.
    rig->engine->addFiles(
        {fixtureUrl(QStringLiteral("untagged.mp3")), fixtureUrl(QStringLiteral("untagged.wav"))});
    rig->engine->play();
    settle();
    // repaint() paints before it returns, so a library needed for drawing is already mapped when
    // the map is read below.
    view->repaint();
    QTest::qWait(50);
    // Linux lists here each file mapped into the process, shared libraries included, so a plain
    // search for the library's name is enough.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY2(!mapped.contains("libQt6Svg"), "the window drew a symbol from its SVG");
    closeWindow();
}

QTEST_MAIN(TestPreparedPictures)
#include "tst_prepared_pictures.moc"
