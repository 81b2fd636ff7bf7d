/*
 * Tests a widget that keeps its picture in a surface image, which setPixel and drawImage write and
 * which is shown at the next repaint. The central rule is when OnPaint runs: writes to the canvas
 * are shown without it, while invalidate, showing again, resizing and repaint() run it. PaintedBox
 * makes the difference visible, as its OnPaint covers everything with white, so a black pixel
 * survives only if OnPaint stayed out. The tests first let the opening paints settle, then reset
 * the counters and compare the surface with what is on the screen. The last test checks mouse
 * coordinates while a button is held.
 */
#include "PaintBox.h"
#include "Repaint.h"

#include <QScreen>
#include <QTest>

namespace {

// One mouse callback as recorded by the test. The defaulted comparison lets whole lists be
// compared with QCOMPARE.
struct MouseEvent {
    QString kind;
    // Holds -1 for moves, because the move callback passes no button.
    int button;
    int x;
    int y;
    bool operator==(const MouseEvent&) const = default;
};

// A shown 425 x 305 box whose OnPaint copies a white bitmap onto it, counting both
// its OnPaint calls and its paint events.
class PaintedBox : public forms::PaintBox {
public:
    PaintedBox()
        : image(image::newBitmap(425, 305))
    {
        // Same size as the bitmap, so one OnPaint covers the whole canvas.
        resize(425, 305);
        setOnPaint([this] {
            ++onPaints;
            drawImage(image);
        });
        show();
        // Waits until the window is exposed, since paint events and screen grabs mean little
        // before that.
        QVERIFY(QTest::qWaitForWindowExposed(this));
    }

    // Public so that a test can change what the next OnPaint draws.
    QImage image;
    int onPaints = 0;
    int paintEvents = 0;

protected:
    // Only counts, then hands over to the base class, which does the painting.
    void paintEvent(QPaintEvent* event) override
    {
        ++paintEvents;
        forms::PaintBox::paintEvent(event);
    }
};

// What the window shows, from its backing store: grabbing the widget would paint
// it anew.
QRgb onScreen(QWidget& window, int x, int y)
{
    // Converted to RGB32 so that the alpha byte reads as 255 and the result can be compared with
    // qRgb values.
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32).pixel(x, y);
}

} // namespace

Q_DECLARE_METATYPE(MouseEvent)

namespace QTest {
// QCOMPARE uses this to print entries that differ, for example move(-1, 180, 120). Qt Test frees
// the returned text with delete[], so it must be a qstrdup copy and not a pointer into the
// temporary byte array.
template <>
char* toString(const MouseEvent& e)
{
    return qstrdup(QStringLiteral("%1(%2, %3, %4)").arg(e.kind).arg(e.button).arg(e.x).arg(e.y).toUtf8().constData());
}
} // namespace QTest

class TestPaintBox : public QObject {
    Q_OBJECT
private slots:
    void sizeAndWhiteSurface()
    {
        forms::PaintBox box;
        box.resize(425, 305);
        QCOMPARE(box.width(), 425);
        QCOMPARE(box.height(), 305);
        QCOMPARE(box.surface().size(), QSize(425, 305));
        // The last valid pixel of a 425 x 305 surface, so the white fill reaches the far corner.
        QCOMPARE(box.surface().pixel(424, 304), qRgb(255, 255, 255));
    }

    void canvasWritesSurface()
    {
        forms::PaintBox box;
        box.resize(10, 8);
        box.setPixel(3, 2, image::RGB(1, 2, 3));
        // Column -1 and column 10 lie just outside a canvas 10 wide; both writes must be dropped.
        box.setPixel(-1, 0, 0);
        box.setPixel(10, 0, 0);
        QCOMPARE(box.surface().pixel(3, 2), qRgb(1, 2, 3));
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(qRgb(9, 9, 9));
        // Only part of the 4 x 4 image fits on the 10 x 8 canvas: columns 8 and 9 and rows 6 and
        // 7. The rest is clipped and the canvas must not grow.
        box.drawImage(image, 8, 6);
        QCOMPARE(box.surface().pixel(9, 7), qRgb(9, 9, 9));
        QCOMPARE(box.surface().pixel(7, 7), qRgb(255, 255, 255));
        QCOMPARE(box.surface().size(), QSize(10, 8));
    }

    void canvasRepaintsAreCoalescedAndSkipOnPaint()
    {
        PaintedBox box;
        // OnPaint shows white: a canvas pixel it painted over would not reach the screen.
        QTRY_VERIFY(box.onPaints >= 1);
        // Lets paints still pending from the first showing finish, so they are not counted after
        // the reset below.
        QTest::qWait(50);
        box.onPaints = 0;
        box.paintEvents = 0;
        // 129625 writes without returning to the event loop. They may cause at most two paint
        // events and no OnPaint.
        for (int y = 0; y < 305; ++y)
            for (int x = 0; x < 425; ++x)
                box.setPixel(x, y, 0);
        QCOMPARE(box.surface().pixel(200, 150), qRgb(0, 0, 0));
        // This pixel is written last, so once it is black on the screen the whole run of writes
        // has been shown.
        QTRY_COMPARE(onScreen(box, 424, 304), qRgb(0, 0, 0));
        QTest::qWait(50);
        QCOMPARE(onScreen(box, 0, 0), qRgb(0, 0, 0));
        QCOMPARE(onScreen(box, 200, 150), qRgb(0, 0, 0));
        QVERIFY2(box.paintEvents <= 2, qPrintable(QString::number(box.paintEvents)));
        QCOMPARE(box.onPaints, 0);

        // A pixel drawn later shows at the next coalesced repaint.
        box.setPixel(7, 9, image::RGB(255, 0, 0));
        QTRY_COMPARE(onScreen(box, 7, 9), qRgb(255, 0, 0));
        QCOMPARE(box.onPaints, 0);
    }

    // A direct repaint shows the canvas and runs a due OnPaint, dispatching nothing.
    void repaintWindowsWithoutEvents()
    {
        PaintedBox box;
        QTRY_VERIFY(box.paintEvents > 0);
        box.setPixel(7, 9, image::RGB(255, 0, 0));
        bool dispatched = false;
        // Sits in the event queue as a probe: if repaintWindows dispatched events, this call would
        // run and set the flag.
        QMetaObject::invokeMethod(&box, [&] { dispatched = true; }, Qt::QueuedConnection);
        forms::repaintWindows();
        QCOMPARE(onScreen(box, 7, 9), qRgb(255, 0, 0));
        const int onPaints = box.onPaints;
        // Black instead of white, so that the screen shows whether the due OnPaint really drew.
        box.image.fill(Qt::black);
        box.invalidate();
        forms::repaintWindows();
        // Compared right after the direct repaint, with no event loop in between, so OnPaint must
        // have run inside that call.
        QCOMPARE(box.onPaints, onPaints + 1);
        QCOMPARE(onScreen(box, 200, 150), qRgb(0, 0, 0));
        QVERIFY(!dispatched);
    }

    // Several requests before the next paint lead to a single OnPaint, and its drawing covers
    // canvas writes made before it ran.
    void invalidateRunsOnPaintOnce()
    {
        PaintedBox box;
        QTRY_VERIFY(box.onPaints >= 1);
        QTest::qWait(50);
        // Shown first without OnPaint, so the white expected at the end can only come from the
        // invalidate calls.
        box.setPixel(200, 150, 0);
        QTRY_COMPARE(onScreen(box, 200, 150), qRgb(0, 0, 0));
        box.onPaints = 0;
        box.invalidate();
        // Written between the two requests. OnPaint runs after it and paints it over, hence the
        // white at (10, 10) below.
        box.setPixel(10, 10, 0);
        box.invalidate();
        QTRY_COMPARE(box.onPaints, 1);
        // A second, late OnPaint would have time to run here and would fail the next comparison.
        QTest::qWait(50);
        QCOMPARE(box.onPaints, 1);
        QCOMPARE(box.surface().pixel(200, 150), qRgb(255, 255, 255));
        QCOMPARE(onScreen(box, 200, 150), qRgb(255, 255, 255));
        QCOMPARE(onScreen(box, 10, 10), qRgb(255, 255, 255));
    }

    void platformRepaintsRunOnPaint_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("shown again") << 0;
        QTest::newRow("resized") << 1;
        QTest::newRow("repaint asked for") << 2;
    }
    // Each action makes the platform ask for a repaint, and unlike a canvas write this must run
    // OnPaint.
    void platformRepaintsRunOnPaint()
    {
        QFETCH(int, action);
        PaintedBox box;
        QTRY_VERIFY(box.onPaints >= 1);
        QTest::qWait(50);
        box.setPixel(5, 5, 0);
        // The black pixel has to be on the screen first; its turning white afterwards is the proof
        // that OnPaint ran.
        QTRY_COMPARE(onScreen(box, 5, 5), qRgb(0, 0, 0));
        box.onPaints = 0;
        switch (action) {
        case 0:
            box.hide();
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            break;
        case 1:
            // Larger than the bitmap, but pixel (5, 5) is still covered by it.
            box.resize(430, 310);
            break;
        case 2:
            box.repaint();
            break;
        }
        QTRY_VERIFY(box.onPaints >= 1);
        QTRY_COMPARE(onScreen(box, 5, 5), qRgb(255, 255, 255));
    }

    void surfaceCopiesKeepTheirPixels()
    {
        forms::PaintBox box;
        box.resize(10, 8);
        box.setPixel(1, 1, image::RGB(1, 2, 3));
        // QImage copies share their pixels until one is written, so the box has to detach before
        // its next write or this copy would change too.
        const QImage copy = box.surface();
        box.setPixel(1, 1, image::RGB(4, 5, 6));
        box.setPixel(2, 2, image::RGB(4, 5, 6));
        QCOMPARE(copy.pixel(1, 1), qRgb(1, 2, 3));
        QCOMPARE(copy.pixel(2, 2), qRgb(255, 255, 255));
        QCOMPARE(box.surface().pixel(1, 1), qRgb(4, 5, 6));
        QCOMPARE(box.surface().pixel(2, 2), qRgb(4, 5, 6));
    }

    void canvasFollowsSizeAndBitmaps()
    {
        forms::PaintBox box;
        box.resize(10, 8);
        box.setPixel(9, 7, image::RGB(1, 2, 3));
        // Outside the 10 x 8 canvas and therefore dropped. It is not kept for the later, larger
        // size.
        box.setPixel(15, 15, image::RGB(1, 2, 3));
        // Hidden: no resize event, the canvas must still see the new size.
        box.resize(20, 16);
        box.setPixel(15, 15, image::RGB(4, 5, 6));
        // Column 20 is the first one outside the new width of 20.
        box.setPixel(20, 15, image::RGB(4, 5, 6));
        QCOMPARE(box.surface().size(), QSize(20, 16));
        // Growing the canvas keeps the pixels drawn before.
        QCOMPARE(box.surface().pixel(9, 7), qRgb(1, 2, 3));
        QCOMPARE(box.surface().pixel(15, 15), qRgb(4, 5, 6));
        // Covers the whole canvas with white, and the next setPixel must land on top of it.
        box.drawImage(image::newBitmap(20, 16));
        box.setPixel(3, 3, image::RGB(7, 8, 9));
        QCOMPARE(box.surface().pixel(15, 15), qRgb(255, 255, 255));
        QCOMPARE(box.surface().pixel(3, 3), qRgb(7, 8, 9));
        // After shrinking, (3, 3) is the last valid pixel and column 4 is already outside.
        box.resize(4, 4);
        box.setPixel(3, 3, image::RGB(1, 1, 1));
        box.setPixel(4, 3, image::RGB(1, 1, 1));
        QCOMPARE(box.surface().size(), QSize(4, 4));
        QCOMPARE(box.surface().pixel(3, 3), qRgb(1, 1, 1));
    }

    // Coordinates are relative to the box, and while a button is held moves and the release are
    // reported even outside it, with negative values to the left and above.
    void mouseEventsWithCapture()
    {
        QWidget window;
        window.resize(300, 200);
        // Owned by the window as its parent, so it is not deleted here.
        auto* box = new forms::PaintBox(&window);
        box->setGeometry(50, 40, 100, 80);
        QList<MouseEvent> events;
        box->setOnMouseDown([&](forms::MouseButton b, int x, int y) { events << MouseEvent{"down", int(b), x, y}; });
        box->setOnMouseMove([&](int x, int y) { events << MouseEvent{"move", -1, x, y}; });
        box->setOnMouseUp([&](forms::MouseButton b, int x, int y) { events << MouseEvent{"up", int(b), x, y}; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::mousePress(box, Qt::LeftButton, {}, QPoint(10, 20));
        QTest::mouseMove(box, QPoint(-30, -10));
        QTest::mouseMove(box, QPoint(180, 120));
        QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(180, 120));
        QTest::mousePress(box, Qt::RightButton, {}, QPoint(1, 2));
        QTest::mouseRelease(box, Qt::RightButton, {}, QPoint(1, 2));
        QTest::mousePress(box, Qt::MiddleButton, {}, QPoint(3, 4));
        QTest::mouseRelease(box, Qt::MiddleButton, {}, QPoint(3, 4));

        const QList<MouseEvent> expected{
            {"down", int(forms::MouseButton::Left), 10, 20},  {"move", -1, -30, -10},
            {"move", -1, 180, 120},                            {"up", int(forms::MouseButton::Left), 180, 120},
            {"down", int(forms::MouseButton::Right), 1, 2},    {"up", int(forms::MouseButton::Right), 1, 2},
            {"down", int(forms::MouseButton::Middle), 3, 4},   {"up", int(forms::MouseButton::Middle), 3, 4},
        };
        QList<MouseEvent> withoutPlainMoves;
        // Moves within the box's width are left out, since the platform may add some of its own.
        // The two dragged moves stay, because x = -30 is below 0 and x = 180 is at least 100.
        for (const MouseEvent& e : events)
            if (e.kind != "move" || e.x < 0 || e.x >= 100)
                withoutPlainMoves << e;
        QCOMPARE(withoutPlainMoves, expected);
    }
};

QTEST_MAIN(TestPaintBox)
#include "tst_paintbox.moc"
