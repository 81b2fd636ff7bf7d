#include "PaintBox.h"

#include <QTest>

namespace {

struct MouseEvent {
    QString kind;
    int button;
    int x;
    int y;
    bool operator==(const MouseEvent&) const = default;
};

} // namespace

Q_DECLARE_METATYPE(MouseEvent)

namespace QTest {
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
        QCOMPARE(box.surface().pixel(424, 304), qRgb(255, 255, 255));
    }

    void canvasWritesSurface()
    {
        forms::PaintBox box;
        box.resize(10, 8);
        box.setPixel(3, 2, forms::RGB(1, 2, 3));
        box.setPixel(-1, 0, 0);
        box.setPixel(10, 0, 0);
        QCOMPARE(box.surface().pixel(3, 2), qRgb(1, 2, 3));
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(qRgb(9, 9, 9));
        box.drawImage(image, 8, 6);
        QCOMPARE(box.surface().pixel(9, 7), qRgb(9, 9, 9));
        QCOMPARE(box.surface().pixel(7, 7), qRgb(255, 255, 255));
        QCOMPARE(box.surface().size(), QSize(10, 8));
    }

    void repaintsAreCoalescedAndRunOnPaint()
    {
        forms::PaintBox box;
        box.resize(425, 305);
        int paints = 0;
        QImage image = forms::newBitmap(425, 305);
        box.setOnPaint([&] {
            ++paints;
            box.drawImage(image);
        });
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTRY_VERIFY(paints >= 1);
        QTest::qWait(50);
        paints = 0;
        for (int y = 0; y < 305; ++y)
            for (int x = 0; x < 425; ++x) {
                forms::setPixel(image, x, y, 0);
                box.setPixel(x, y, 0);
            }
        QTRY_VERIFY(paints >= 1);
        QTest::qWait(50);
        QVERIFY2(paints <= 2, qPrintable(QString::number(paints)));
        QCOMPARE(box.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(200, 150), qRgb(0, 0, 0));

        paints = 0;
        image.fill(Qt::white);
        box.invalidate();
        box.invalidate();
        QTRY_COMPARE(paints, 1);
        QCOMPARE(box.surface().pixel(200, 150), qRgb(255, 255, 255));
    }

    void mouseEventsWithCapture()
    {
        QWidget window;
        window.resize(300, 200);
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
        for (const MouseEvent& e : events)
            if (e.kind != "move" || e.x < 0 || e.x >= 100)
                withoutPlainMoves << e;
        QCOMPARE(withoutPlainMoves, expected);
    }
};

QTEST_MAIN(TestPaintBox)
#include "tst_paintbox.moc"
