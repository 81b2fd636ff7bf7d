/*
 * Checks pixel-level drawing on QImage: setting a pixel from a COLORREF, XOR outlines and filled
 * rectangles. Most tests start from a white or patterned bitmap, draw, and compare the list of
 * changed pixels with an expected list, so a stray write fails as surely as a missing one. Both
 * lists run row by row, and the helpers have to keep that order. Other tests make sure that writes
 * go to the right image when copies share their data or a variable gets a new bitmap.
 */
#include "Drawing.h"

#include <QSet>
#include <QTest>

#include <utility>

using image::COLORREF;

// Stands outside the unnamed namespace because the macro specialises a Qt template, which must be
// done at global scope.
Q_DECLARE_METATYPE(image::COLORREF)

namespace {

using Pixel = std::pair<int, int>;

// Pixels that differ between two images of the same size.
QList<Pixel> changedPixels(const QImage& a, const QImage& b)
{
    QList<Pixel> changed;
    // Rows outside, columns inside: the result is ordered by y and then x, and the expected lists
    // must be written in the same order.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                changed << Pixel{x, y};
    return changed;
}

// A bitmap with a different colour at every pixel, so an XOR that lands twice shows.
QImage patterned(int width, int height)
{
    // At the 8 x 6 size of the XOR test the channels reach at most 49, 55 and 36, so none of them
    // wraps.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 7, y * 11, (x + y) * 3));
    return image;
}

// Border pixels with all four limits included. xorRectangle excludes right and bottom, so its
// corners 1, 1, 5, 4 match outline(1, 1, 4, 3), which gives 10 pixels.
QList<Pixel> outline(int l, int t, int r, int b)
{
    // A set, because corners are inserted twice, and for a single row or column two edges coincide
    // entirely.
    QSet<Pixel> set;
    for (int x = l; x <= r; ++x) {
        set.insert({x, t});
        set.insert({x, b});
    }
    for (int y = t; y <= b; ++y) {
        set.insert({l, y});
        set.insert({r, y});
    }
    QList<Pixel> list(set.begin(), set.end());
    // A QSet has no useful order, so the pixels are sorted by row and then column to match
    // changedPixels.
    std::sort(list.begin(), list.end(), [](const Pixel& p, const Pixel& q) {
        return std::pair(p.second, p.first) < std::pair(q.second, q.first);
    });
    return list;
}

} // namespace

class TestDrawing : public QObject {
    Q_OBJECT
private slots:
    void setPixelMapsColorRef_data()
    {
        QTest::addColumn<COLORREF>("colour");
        QTest::addColumn<QRgb>("expected");
        QTest::newRow("black") << COLORREF{0} << qRgb(0, 0, 0);
        QTest::newRow("red is the low byte") << COLORREF{0x0000FF} << qRgb(255, 0, 0);
        QTest::newRow("green") << COLORREF{0x00FF00} << qRgb(0, 255, 0);
        QTest::newRow("blue is the third byte") << COLORREF{0xFF0000} << qRgb(0, 0, 255);
        // 67108 is 0x010624: the low byte 0x24 becomes red, 0x06 green and 0x01 blue.
        QTest::newRow("count 1 of limit 250") << COLORREF{67108} << qRgb(0x24, 0x06, 0x01);
        // 16777000 is 0xFFFF28, still below the values whose high byte is 1, so it is read as
        // plain colour bytes.
        QTest::newRow("count 250 of limit 250") << COLORREF{16777000} << qRgb(0x28, 0xFF, 0xFF);
        // 0x01000000 has the high byte 1, which makes the rest a palette index instead of colour
        // bytes.
        QTest::newRow("16777216 is palette index 0") << COLORREF{16777216} << qRgb(0, 0, 0);
        QTest::newRow("palette index 19 white") << COLORREF{0x01000013} << qRgb(255, 255, 255);
        QTest::newRow("palette index 1 dark red") << COLORREF{0x01000001} << qRgb(128, 0, 0);
        QTest::newRow("palette index beyond is black") << COLORREF{0x01000100} << qRgb(0, 0, 0);
        // Only the high byte 1 selects the palette. Here 0xFF is dropped and 0x123456 is read as
        // blue, green and red.
        QTest::newRow("other high byte ignored") << COLORREF{0xFF123456} << qRgb(0x56, 0x34, 0x12);
        QTest::newRow("RGB macro") << image::RGB(1, 2, 3) << qRgb(1, 2, 3);
    }
    void setPixelMapsColorRef()
    {
        QFETCH(COLORREF, colour);
        QFETCH(QRgb, expected);
        QImage image = image::newBitmap(3, 2);
        image::setPixel(image, 2, 1, colour);
        QCOMPARE(image.pixel(2, 1), expected);
        // The bitmap starts white, so writing white changes nothing; another colour must change
        // exactly one pixel.
        QCOMPARE(changedPixels(image, image::newBitmap(3, 2)).size(), expected == qRgb(255, 255, 255) ? 0 : 1);
    }

    void setPixelOutsideIsIgnored_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("left") << -1 << 0;
        QTest::newRow("top") << 0 << -1;
        QTest::newRow("right edge") << 4 << 0;
        QTest::newRow("bottom edge") << 0 << 3;
        // Near the int limits an offset worked out before the range check would overflow.
        QTest::newRow("far") << 2147483647 << -2147483647;
    }
    void setPixelOutsideIsIgnored()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QImage image = image::newBitmap(4, 3);
        // Black on a white bitmap, so a write landing anywhere in the image would show.
        image::setPixel(image, x, y, 0);
        QVERIFY(changedPixels(image, image::newBitmap(4, 3)).isEmpty());
    }

    void setPixelLeavesCopiesAlone()
    {
        QImage image = image::newBitmap(4, 3);
        // Shares its pixel data with the image until the next write, which must detach first.
        const QImage before = image;
        image::setPixel(image, 1, 1, 0);
        QCOMPARE(before.pixel(1, 1), qRgb(255, 255, 255));
        // A copy taken between two writes to the same image.
        const QImage between = image;
        // The copy above shares the data again, so a pixel pointer kept from the first write would
        // change the copy as well.
        image::setPixel(image, 2, 1, 0);
        QCOMPARE(between.pixel(2, 1), qRgb(255, 255, 255));
        QCOMPARE(between.pixel(1, 1), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(2, 1), qRgb(0, 0, 0));
        QCOMPARE(changedPixels(before, image), (QList<Pixel>{{1, 1}, {2, 1}}));
    }

    void setPixelFollowsTheImage()
    {
        QImage a = image::newBitmap(4, 3);
        QImage b = image::newBitmap(6, 5);
        // The writes alternate between two images, so nothing remembered from the previous call
        // may be applied to the other one.
        image::setPixel(a, 1, 1, 0);
        image::setPixel(b, 5, 4, 0);
        image::setPixel(a, 2, 2, 0);
        QCOMPARE(changedPixels(image::newBitmap(4, 3), a), (QList<Pixel>{{1, 1}, {2, 2}}));
        QCOMPARE(changedPixels(image::newBitmap(6, 5), b), (QList<Pixel>{{5, 4}}));
        // New bitmaps in the same variable, larger and then smaller.
        a = image::newBitmap(8, 7);
        image::setPixel(a, 7, 6, 0);
        QCOMPARE(changedPixels(image::newBitmap(8, 7), a), (QList<Pixel>{{7, 6}}));
        a = image::newBitmap(2, 2);
        // Valid in the 8 x 7 bitmap but outside the new 2 x 2 one: the limits must be those of the
        // current image.
        image::setPixel(a, 7, 6, 0);
        image::setPixel(a, 1, 1, 0);
        QCOMPARE(changedPixels(image::newBitmap(2, 2), a), (QList<Pixel>{{1, 1}}));
        // Written by Qt in between.
        a.fill(qRgb(1, 2, 3));
        image::setPixel(a, 0, 0, 0);
        QCOMPARE(a.pixel(0, 0), qRgb(0, 0, 0));
        QCOMPARE(a.pixel(1, 1), qRgb(1, 2, 3));
        // A null image has no pixels; the call must leave it null.
        QImage none;
        image::setPixel(none, 0, 0, 0);
        QVERIFY(none.isNull());
    }

    void setPixelInOtherFormats_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("ARGB32") << QImage::Format_ARGB32;
        QTest::newRow("ARGB32 premultiplied") << QImage::Format_ARGB32_Premultiplied;
        QTest::newRow("RGBA8888, other byte order") << QImage::Format_RGBA8888;
        QTest::newRow("RGBX8888") << QImage::Format_RGBX8888;
        QTest::newRow("RGB888") << QImage::Format_RGB888;
        QTest::newRow("RGB16") << QImage::Format_RGB16;
    }
    // The write must respect the image's own format and byte order and must not convert the image.
    // Red and blue are used because a wrong byte order would swap them, and at full strength both
    // survive RGB16 unchanged.
    void setPixelInOtherFormats()
    {
        QFETCH(QImage::Format, format);
        QImage image = image::newBitmap(3, 2).convertToFormat(format);
        image::setPixel(image, 0, 1, image::RGB(255, 0, 0));
        image::setPixel(image, 2, 1, image::RGB(0, 0, 255));
        QCOMPARE(image.format(), format);
        QCOMPARE(image.pixel(0, 1), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(2, 1), qRgb(0, 0, 255));
        QCOMPARE(image.pixel(1, 1), qRgb(255, 255, 255));
    }

    void xorRectangleFlipsOutlineOnce_data()
    {
        // Left, top, right and bottom as passed to xorRectangle, with right and bottom excluded.
        // Reversed pairs must give the same outline.
        QTest::addColumn<QList<int>>("corners");
        QTest::addColumn<QList<Pixel>>("expected");
        QTest::newRow("plain") << QList<int>{1, 1, 5, 4} << outline(1, 1, 4, 3);
        QTest::newRow("right and bottom excluded") << QList<int>{0, 0, 2, 2} << outline(0, 0, 1, 1);
        QTest::newRow("reversed x") << QList<int>{5, 1, 1, 4} << outline(1, 1, 4, 3);
        QTest::newRow("reversed y") << QList<int>{1, 4, 5, 1} << outline(1, 1, 4, 3);
        QTest::newRow("reversed both") << QList<int>{5, 4, 1, 1} << outline(1, 1, 4, 3);
        // The four edges fall on the same pixel, which still has to be flipped once; an even
        // number of flips would leave it unchanged.
        QTest::newRow("one pixel") << QList<int>{2, 2, 3, 3} << QList<Pixel>{{2, 2}};
        QTest::newRow("one column") << QList<int>{2, 0, 3, 4} << outline(2, 0, 2, 3);
        QTest::newRow("one row") << QList<int>{0, 2, 4, 3} << outline(0, 2, 3, 2);
        QTest::newRow("empty width") << QList<int>{3, 0, 3, 4} << QList<Pixel>{};
        QTest::newRow("empty height") << QList<int>{0, 3, 4, 3} << QList<Pixel>{};
        // The visible edges are column 2 and row 1. The left and top edges lie outside and must
        // not be moved to the image border.
        QTest::newRow("clipped left top") << QList<int>{-3, -2, 3, 2} << QList<Pixel>{{2, 0}, {0, 1}, {1, 1}, {2, 1}};
        QTest::newRow("clipped right bottom") << QList<int>{4, 3, 100, 100} << QList<Pixel>{{4, 3}, {5, 3}, {6, 3}, {7, 3}, {4, 4}, {4, 5}};
        QTest::newRow("all outside") << QList<int>{-10, -10, -2, -2} << QList<Pixel>{};
        // The edges run along columns -1 and 8 and rows -1 and 6, just around the 8 x 6 image, so
        // nothing is touched.
        QTest::newRow("around the image") << QList<int>{-1, -1, 9, 7} << QList<Pixel>{};
        // The width does not fit in an int. Only rows 1 and 2 are visible, each across the full 8
        // columns.
        QTest::newRow("extreme corners") << QList<int>{-2147483647 - 1, 1, 2147483647, 3} << outline(0, 1, 7, 2);
    }
    void xorRectangleFlipsOutlineOnce()
    {
        QFETCH(QList<int>, corners);
        QFETCH(QList<Pixel>, expected);
        const QImage before = patterned(8, 6);
        QImage image = before;
        image::xorRectangle(image, corners[0], corners[1], corners[2], corners[3], image::RGB(128, 128, 128));
        // A pixel flipped twice would be back at its old value and missing from this list.
        QCOMPARE(changedPixels(before, image), expected);
        for (const Pixel& p : expected)
            QCOMPARE(image.pixel(p.first, p.second), before.pixel(p.first, p.second) ^ 0x808080u);
        // XOR undoes itself, so the second call must restore the image exactly.
        image::xorRectangle(image, corners[0], corners[1], corners[2], corners[3], image::RGB(128, 128, 128));
        QCOMPARE(image, before);
    }

    void fillRectClipsAndNormalises()
    {
        QImage image = patterned(6, 5);
        // Both pairs are reversed and reach outside: columns 3 to 7 and rows -2 to 9 are clipped
        // to columns 3 to 5 of each row in the 6 x 5 image.
        image::fillRect(image, 7, 9, 3, -2, image::RGB(255, 255, 255));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                QCOMPARE(image.pixel(x, y) == qRgb(255, 255, 255), x >= 3);
        image::fillRect(image, 0, 0, image.width(), image.height(), image::RGB(255, 255, 255));
        QCOMPARE(image, image::newBitmap(6, 5));
    }
};

QTEST_MAIN(TestDrawing)
#include "tst_drawing.moc"
