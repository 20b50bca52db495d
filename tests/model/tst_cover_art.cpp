#include "model/cover_art_store.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Green in the middle square, red and blue bands left and right of it.
QImage bandedPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    const int band = (width - height) / 2;
    painter.fillRect(0, 0, band, height, Qt::red);
    painter.fillRect(band, 0, height, height, Qt::green);
    painter.fillRect(band + height, 0, band, height, Qt::blue);
    return image;
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    const quint32 length = quint32(data.size());
    chunk.append(char(length >> 24))
        .append(char(length >> 16))
        .append(char(length >> 8))
        .append(char(length));
    const QByteArray body = QByteArray(type) + data;
    chunk.append(body);
    const quint32 crc = crc32(body);
    chunk.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    return chunk;
}

// A valid PNG header announcing width x height pixels, with almost no pixel data behind it.
QByteArray pictureBomb(quint32 width, quint32 height)
{
    QByteArray ihdr;
    for (quint32 v : {width, height})
        ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    ihdr.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0)); // RGBA, 8 bit
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", QByteArray(64, '\0')) + pngChunk("IEND", {});
}

// A small real JPEG whose frame header claims width x height pixels.
QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QByteArray bytes = encode(bandedPicture(60, 40), "JPG");
    const qsizetype sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
    if (sof >= 0) {
        bytes[sof + 5] = char(height >> 8);
        bytes[sof + 6] = char(height & 0xff);
        bytes[sof + 7] = char(width >> 8);
        bytes[sof + 8] = char(width & 0xff);
    }
    return bytes;
}

} // namespace

class TestCoverArt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void artworkFor_largePicture_keepsMiddleSquareAtStoredSize();
    void artworkFor_smallPicture_keepsItsSize();
    void artworkFor_hugeRealJpeg_decodesScaled();
    void artworkFor_notAPicture_givesNone_data();
    void artworkFor_notAPicture_givesNone();
    void artworkFor_sameBytes_sharesOneDecode();
    void artworkFor_manyThreads_decodeOnce();
    void artworkFor_lastOwnerGone_freesPicture();
    void draw_manyCovers_keepsOnlyTheLatestDecoded();
    void draw_undecodableBehindGoodHeader_showsNoneAndIsNotRetried_data();
    void draw_undecodableBehindGoodHeader_showsNoneAndIsNotRetried();
};

void TestCoverArt::artworkFor_largePicture_keepsMiddleSquareAtStoredSize()
{
    CoverArtStore store;
    const auto art = store.artworkFor(encode(bandedPicture(1500, 1000), "JPG"));
    QVERIFY(art);
    const QImage image = art->image();
    QCOMPARE(image.size(), QSize(Artwork::maxStoredSide, Artwork::maxStoredSide));
    // Both edges of the kept square are from the green middle, not the red or blue bands.
    for (const QPoint p : {QPoint(2, 190), QPoint(377, 190), QPoint(190, 2)}) {
        const QColor c = image.pixelColor(p);
        QVERIFY2(c.green() > 200 && c.red() < 60 && c.blue() < 60, qPrintable(c.name()));
    }
    QCOMPARE(art->thumbnail().size(), QSize(Artwork::thumbnailSide, Artwork::thumbnailSide));
    // Kept compressed: far below the 380 x 380 x 4 bytes of a decoded copy.
    QVERIFY2(art->memoryBytes() < 100 * 1024, qPrintable(QString::number(art->memoryBytes())));
}

void TestCoverArt::artworkFor_smallPicture_keepsItsSize()
{
    CoverArtStore store;
    QImage tiny(2, 3, QImage::Format_ARGB32);
    tiny.fill(QColor(10, 20, 200, 128));
    const auto art = store.artworkFor(encode(tiny, "PNG"));
    QVERIFY(art);
    QCOMPARE(art->side(), 2);
    QCOMPARE(art->thumbnail().size(), QSize(2, 2));
    QVERIFY(art->image().hasAlphaChannel());
}

void TestCoverArt::artworkFor_hugeRealJpeg_decodesScaled()
{
    // More pixels than Qt would allocate for a full decode; decoded at an eighth, it is small.
    QImage picture(5900, 5900, QImage::Format_Grayscale8);
    picture.fill(200);
    for (int y = 0; y < picture.height(); y += 64)
        std::fill_n(picture.scanLine(y), picture.width(), uchar(20));
    const QByteArray bytes = encode(picture, "JPG");
    picture = QImage();
    CoverArtStore store;
    const auto art = store.artworkFor(bytes);
    QVERIFY(art);
    QCOMPARE(art->side(), Artwork::maxStoredSide);
}

void TestCoverArt::artworkFor_notAPicture_givesNone_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("definitely not an image");
    QTest::newRow("cut jpeg header") << encode(bandedPicture(60, 40), "JPG").left(20);
    QTest::newRow("30000 x 30000 png") << pictureBomb(30000, 30000);
    QTest::newRow("20000 x 20000 png") << pictureBomb(20000, 20000);
    QTest::newRow("6000 x 6000 jpeg") << jpegClaiming(6000, 6000);
    QTest::newRow("1 x 2^31-1 png") << pictureBomb(1, 0x7fffffff);
    QTest::newRow("30000 x 30000 jpeg") << jpegClaiming(30000, 30000);
}

void TestCoverArt::artworkFor_notAPicture_givesNone()
{
    QFETCH(QByteArray, bytes);
    CoverArtStore store;
    QVERIFY(!store.artworkFor(bytes));
}

void TestCoverArt::artworkFor_sameBytes_sharesOneDecode()
{
    CoverArtStore store;
    const QByteArray a = encode(bandedPicture(600, 400), "JPG");
    const QByteArray b = encode(bandedPicture(602, 400), "JPG");
    const auto first = store.artworkFor(a);
    const auto again = store.artworkFor(QByteArray(a.constData(), a.size())); // equal bytes, other buffer
    const auto other = store.artworkFor(b);
    QCOMPARE(first.get(), again.get());
    QVERIFY(other && other.get() != first.get());
    QCOMPARE(store.examinedCount(), 2);
}

void TestCoverArt::artworkFor_manyThreads_decodeOnce()
{
    CoverArtStore store;
    const QByteArray bytes = encode(bandedPicture(1200, 1000), "JPG");
    // As the engine does: a pool of its own, so that Qt's image scaling finds the global pool free.
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    QList<QFuture<std::shared_ptr<const Artwork>>> futures;
    for (int i = 0; i < 8; ++i)
        futures.append(QtConcurrent::run(&pool, [&] { return store.artworkFor(bytes); }));
    const auto first = futures.first().result();
    for (auto &future : futures)
        QCOMPARE(future.result().get(), first.get());
    QCOMPARE(store.examinedCount(), 1);
}

void TestCoverArt::artworkFor_lastOwnerGone_freesPicture()
{
    CoverArtStore store;
    const QByteArray bytes = encode(bandedPicture(600, 400), "JPG");
    std::weak_ptr<const Artwork> weak = store.artworkFor(bytes);
    QVERIFY(weak.expired());
    QVERIFY(store.artworkFor(bytes));
    QCOMPARE(store.examinedCount(), 2);
}

void TestCoverArt::draw_manyCovers_keepsOnlyTheLatestDecoded()
{
    // More covers than the cache keeps thumbnails of, each drawn once in turn, as a long scroll
    // does: the latest stay decoded, the first is decoded again when it comes back.
    Artwork::clearDecodedCache();
    CoverArtStore store;
    const int decodedBefore = Artwork::decodeCount();
    auto decoded = [&] { return Artwork::decodeCount() - decodedBefore; };
    std::vector<std::shared_ptr<const Artwork>> covers;
    const int count = Artwork::cachedThumbnails + 8;
    for (int i = 0; i < count; ++i) {
        QImage picture(120, 100, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 5, 200, 200));
        covers.push_back(store.artworkFor(encode(picture, "PNG")));
        QVERIFY(covers.back());
    }
    QCOMPARE(decoded(), 0); // nothing was decoded to make them
    for (const auto &cover : covers)
        QCOMPARE(cover->thumbnail().size(), QSize(Artwork::thumbnailSide, Artwork::thumbnailSide));
    QCOMPARE(decoded(), count);

    // The latest ones come from the cache, the first was dropped to make room.
    for (int i = count - Artwork::cachedThumbnails; i < count; ++i)
        QVERIFY(!covers[size_t(i)]->thumbnail().isNull());
    QCOMPARE(decoded(), count);
    const QColor first = covers.front()->thumbnail().pixelColor(40, 40);
    QCOMPARE(decoded(), count + 1);
    QVERIFY2(qAbs(first.hue() - 0) <= 2 || qAbs(first.hue() - 360) <= 2, qPrintable(first.name()));

    // The tiles alike, with a cache of their own.
    const int before = decoded();
    for (int i = 0; i <= Artwork::cachedImages; ++i)
        QCOMPARE(covers[size_t(i)]->image().size(), QSize(100, 100));
    QCOMPARE(decoded(), before + Artwork::cachedImages + 1);
    QVERIFY(!covers[size_t(Artwork::cachedImages)]->image().isNull());
    QCOMPARE(decoded(), before + Artwork::cachedImages + 1);
    QVERIFY(!covers.front()->image().isNull());
    QCOMPARE(decoded(), before + Artwork::cachedImages + 2);
}

void TestCoverArt::draw_undecodableBehindGoodHeader_showsNoneAndIsNotRetried_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Headers that promise a small picture, data that is none.
    QTest::newRow("png without image data") << pictureBomb(100, 80);
    QByteArray png = encode(bandedPicture(300, 200), "PNG");
    const qsizetype data = png.indexOf("IDAT");
    QVERIFY(data > 0);
    for (qsizetype i = data + 8; i < data + 40; ++i)
        png[i] = char(~png[i]);
    QTest::newRow("png whose pixel data is damaged") << png;
}

void TestCoverArt::draw_undecodableBehindGoodHeader_showsNoneAndIsNotRetried()
{
    QFETCH(QByteArray, bytes);
    Artwork::clearDecodedCache();
    CoverArtStore store;
    // Only a draw can tell: the header is sound, so the picture is kept as a cover at first.
    const auto art = store.artworkFor(bytes);
    QVERIFY(art);
    const int before = Artwork::decodeCount();
    QVERIFY(art->thumbnail().isNull());
    QVERIFY(art->image().isNull());
    QVERIFY(art->encodedFile().bytes.isEmpty());
    // Found undecodable once, it is no cover from then on: not decoded at every draw.
    QCOMPARE(Artwork::decodeCount(), before + 1);
    QVERIFY(art->thumbnail().isNull());
    QCOMPARE(Artwork::decodeCount(), before + 1);
}

QTEST_GUILESS_MAIN(TestCoverArt)
#include "tst_cover_art.moc"
