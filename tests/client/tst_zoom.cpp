/*
 * Plays mouse drags on a form's paint box and checks the region of the plane that the form shows
 * afterwards. Scripts of presses, moves and releases go through play; the expected region comes
 * from zoomed, a second implementation of the arithmetic, or from values worked out by hand, and
 * compareRegion holds both against the fields and labels. Further tests look at the drag frame's
 * pixels and at overflow. Dragging and ZoomRect live outside the form and are shared by all tests,
 * so each test ends the drag it begins.
 */
#include "ExactDouble.h"
#include "FormFixture.h"

#include "numbers/Formats.h"

#include <QTest>

// Makes TRect known to Qt's meta-type system, so that QList<TRect> can be a data column. The macro
// has to stand outside every namespace.
Q_DECLARE_METATYPE(TRect)

namespace {

constexpr double HomeStep = 0.0076870588235294114; // (1 - -2.267) / 425

struct Region {
    double reStart, reEnd, imStart, reStep;
};

const Region Home{-2.267, 1.0, -1.125, HomeStep};

// The view after zooming to a normalised selection of the 425 x 305 image, every
// value formed in extended precision and rounded once; origin and scale use the
// step from before.
Region zoomed(const Region& r, const TRect& s)
{
    using Extended = long double;
    Region z = r;
    // Casting the first factor lifts the whole expression to long double; otherwise the product
    // could be rounded to double before the sum.
    z.reStart = double(Extended(s.Left) * r.reStep + r.reStart);
    z.imStart = double(Extended(s.Top) * r.reStep + r.imStart);
    const std::int64_t w = s.Right - s.Left, h = s.Bottom - s.Top;
    // Compares w / 425 with h / 305 without dividing; the larger share sets the step, so the whole
    // selection fits, and a tie goes to the height. 100 x 50 gives 30500 > 21250, so the step
    // becomes 100 / 425 of the old one; a click, 1 x 1, gives 305 < 425, so 1 / 305.
    z.reStep = w * 305 > h * 425 ? double(Extended(w) * r.reStep / 425) : double(Extended(h) * r.reStep / 305);
    // Takes the new step and the new start, both already rounded to double, so it has to come
    // last.
    z.reEnd = double(Extended(425) * z.reStep + z.reStart);
    return z;
}

// ShowRegion brings the labels in line with the fields: scripts that zoom nothing still have their
// labels compared with the region set here.
void setRegion(TForm1& form, const Region& r)
{
    form.ReStart = r.reStart;
    form.ReEnd = r.reEnd;
    form.ImStart = r.imStart;
    form.ReStep = r.reStep;
    form.ShowRegion();
}

QPoint pointOf(const QString& token)
{
    const QStringList xy = token.split(QLatin1Char(','));
    return QPoint(xy.value(0).toInt(), xy.value(1).toInt());
}

// Any letter other than L and R counts as the middle button.
Qt::MouseButton buttonOf(QChar c)
{
    return c == QLatin1Char('L') ? Qt::LeftButton : c == QLatin1Char('R') ? Qt::RightButton : Qt::MiddleButton;
}

// Mouse events go to the window at the paint box's point, as a real pointer's would
// (and (0, 0) stays a point: QTest reads a null point as the centre).
void press(TForm1& form, Qt::MouseButton button, QPoint p)
{
    QTest::mousePress(form.windowHandle(), button, {}, form.PaintBox1->mapTo(&form, p));
}

void release(TForm1& form, Qt::MouseButton button, QPoint p)
{
    QTest::mouseRelease(form.windowHandle(), button, {}, form.PaintBox1->mapTo(&form, p));
}

void move(TForm1& form, QPoint p)
{
    QTest::mouseMove(form.windowHandle(), form.PaintBox1->mapTo(&form, p));
}

// Plays "L+ x,y" (press), "L- x,y" (release), "m x,y" (move) with L, R or M, and
// "reset" (a click on bReset), separated by ';'.
void play(TForm1& form, const QString& script)
{
    // Case matters: "m" moves, "M+" and "M-" are the middle button. Whatever is neither "reset",
    // "m" nor ends in '+' is played as a release, so a mistyped step raises no error of its own.
    for (const QString& step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = step.trimmed().split(QLatin1Char(' '));
        const QString op = parts.value(0);
        if (op == QLatin1String("reset"))
            form.bReset->click();
        else if (op == QLatin1String("m"))
            move(form, pointOf(parts.value(1)));
        else if (op.endsWith(QLatin1Char('+')))
            press(form, buttonOf(op[0]), pointOf(parts.value(1)));
        else
            release(form, buttonOf(op[0]), pointOf(parts.value(1)));
    }
}

// The fields go through exact because QCOMPARE on plain doubles allows a small relative
// difference, which would hide a wrong last bit. A mismatch returns from this helper only; the
// caller runs on with the test marked as failed.
void compareRegion(TForm1& form, const Region& expected)
{
    QCOMPARE(exact(form.ReStart), exact(expected.reStart));
    QCOMPARE(exact(form.ReEnd), exact(expected.reEnd));
    QCOMPARE(exact(form.ImStart), exact(expected.imStart));
    QCOMPARE(exact(form.ReStep), exact(expected.reStep));
    QCOMPARE(form.lReStart->text(), numbers::formatFloatGeneral(expected.reStart));
    QCOMPARE(form.lReEnd->text(), numbers::formatFloatGeneral(expected.reEnd));
    QCOMPARE(form.lImStart->text(), numbers::formatFloatGeneral(expected.imStart));
}

constexpr QRgb White = qRgb(255, 255, 255);
// 127 is 255 with its top bit flipped; flipping it again gives back 255, which is how a frame is
// erased.
constexpr QRgb FrameOnWhite = qRgb(127, 127, 127);

} // namespace

class TestZoom : public QObject {
    Q_OBJECT
private slots:
    void zoom_data();
    void zoom();
    void anchors_data();
    void anchors();
    void pressStopsAndStartsDragging();
    void xorFrame();
    void overflowIsReportedAndResetRecovers();
};

void TestZoom::zoom_data()
{
    QTest::addColumn<double>("startStep");
    QTest::addColumn<QString>("script");
    // The normalised selections that must have been applied, in order.
    QTest::addColumn<QList<TRect>>("selections");

    QTest::newRow("click without moving") << HomeStep << "L+ 100,50; L- 100,50" << QList<TRect>{{100, 50, 101, 51}};
    QTest::newRow("drag right and down")
        << HomeStep << "L+ 10,20; m 110,70; L- 110,70" << QList<TRect>{{10, 20, 110, 70}};
    QTest::newRow("drag left and up gives the same")
        << HomeStep << "L+ 110,70; m 10,20; L- 10,20" << QList<TRect>{{10, 20, 110, 70}};
    // Only the left and top are cut off at 0; the rows after this one show that right and bottom
    // may lie beyond the image.
    QTest::newRow("ends left of and above the image")
        << HomeStep << "L+ 50,40; m -30,-9; L- -30,-9" << QList<TRect>{{0, 0, 50, 40}};
    // The height of 0 is raised to 1, as for a click. 850 columns are twice the image width, so
    // the step doubles.
    QTest::newRow("beyond the right edge zooms out")
        << HomeStep << "L+ 0,0; m 850,0; L- 850,0" << QList<TRect>{{0, 0, 850, 1}};
    QTest::newRow("beyond the bottom edge")
        << HomeStep << "L+ 200,100; m 260,700; L- 260,700" << QList<TRect>{{200, 100, 260, 700}};
    QTest::newRow("right button cancels, releases do nothing")
        << HomeStep << "L+ 10,10; m 100,100; R+ 100,100; R- 100,100; L- 100,100" << QList<TRect>{};
    QTest::newRow("right button alone does nothing") << HomeStep << "R+ 10,10; m 50,50; R- 50,50" << QList<TRect>{};
    QTest::newRow("middle button alone does nothing") << HomeStep << "M+ 10,10; m 50,50; M- 50,50" << QList<TRect>{};
    // The middle press changes nothing. Its release applies 10,20 to 110,70, so the left release
    // at 200,200 finds no drag to end.
    QTest::newRow("middle release ends the drag like a release")
        << HomeStep << "L+ 10,20; m 110,70; M+ 110,70; M- 110,70; m 200,200; L- 200,200"
        << QList<TRect>{{10, 20, 110, 70}};
    QTest::newRow("before any rendering the view collapses")
        << 0.0 << "L+ 10,20; m 110,70; L- 110,70" << QList<TRect>{{10, 20, 110, 70}};
    // Reset puts back the home corners but leaves ReStep alone, so the drag is mapped with 0.5 /
    // 425 and not with HomeStep: ReStart becomes -2.267 + 10 * 0.5 / 425.
    QTest::newRow("after reset the last step maps")
        << 0.5 / 425 << "reset; L+ 10,20; m 110,70; L- 110,70" << QList<TRect>{{10, 20, 110, 70}};
    // Double-only arithmetic would round both the origin and the step differently here.
    QTest::newRow("rounded once from extended")
        << HomeStep << "L+ 19,19; m 30,20; L- 30,20" << QList<TRect>{{19, 19, 30, 20}};
    // The second selection counts from the view the first one left. The two also take different
    // branches for the step: 100 x 70 goes by its width (30500 > 29750), 40 x 30 by its height
    // (12200 < 12750).
    QTest::newRow("two zooms in a row")
        << HomeStep << "L+ 100,50; m 200,120; L- 200,120; L+ 10,10; m 50,40; L- 50,40"
        << QList<TRect>{{100, 50, 200, 120}, {10, 10, 50, 40}};
}

void TestZoom::zoom()
{
    QFETCH(double, startStep);
    QFETCH(QString, script);
    QFETCH(QList<TRect>, selections);
    FormFixture f;
    TForm1& form = f.form();
    // A view other than home, so that a Reset in the script shows.
    const Region start{-0.5, 0.0, 0.25, startStep};
    setRegion(form, start);

    play(form, script);

    Region expected = script.contains(QLatin1String("reset")) ? Region{-2.267, 1.0, -1.125, startStep} : start;
    for (const TRect& s : selections)
        expected = zoomed(expected, s);
    compareRegion(form, expected);
    QCOMPARE(Dragging, false);
    // ZoomRect is left unchecked when no selection was applied.
    if (!selections.isEmpty())
        QCOMPARE(ZoomRect, selections.last());
    QVERIFY(f.shown().isEmpty());
}

// Values worked out by hand from the home view.
void TestZoom::anchors_data()
{
    QTest::addColumn<double>("startStep");
    QTest::addColumn<QString>("script");
    QTest::addColumn<double>("reStart");
    QTest::addColumn<double>("reEnd");
    QTest::addColumn<double>("imStart");
    QTest::addColumn<double>("reStep");

    QTest::newRow("850 wide doubles the step")
        << HomeStep << "L+ 0,0; m 850,0; L- 850,0" << -2.267 << 4.2669999999999995 << -1.125 << 2 * HomeStep;
    QTest::newRow("no rendering yet: ReEnd becomes ReStart")
        << 0.0 << "L+ 100,50; m 200,80; L- 200,80" << -2.267 << -2.267 << -1.125 << 0.0;
    // With a step of 305 the arithmetic can be followed by eye: the origin moves by 1 * 305 and 2
    // * 305, the new step is 1 * 305 / 305 = 1, and ReEnd lies 425 steps of 1 to the right.
    QTest::newRow("a click divides the step by the height")
        << 305.0 << "L+ 1,2; L- 1,2" << -2.267 + 305 << -2.267 + 305 + 425 << -1.125 + 610 << 1.0;
}

void TestZoom::anchors()
{
    QFETCH(double, startStep);
    QFETCH(QString, script);
    QFETCH(double, reStart);
    QFETCH(double, reEnd);
    QFETCH(double, imStart);
    QFETCH(double, reStep);
    FormFixture f;
    TForm1& form = f.form();
    setRegion(form, Region{-2.267, 1.0, -1.125, startStep});
    play(form, script);
    compareRegion(form, Region{reStart, reEnd, imStart, reStep});
}

void TestZoom::pressStopsAndStartsDragging()
{
    FormFixture f;
    TForm1& form = f.form();
    form.StopRequested = false;
    form.lTime->setCaption(QStringLiteral("Direct..."));
    press(form, Qt::LeftButton, QPoint(30, 40));
    QCOMPARE(form.StopRequested, true);
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QCOMPARE(Dragging, true);
    QCOMPARE(ZoomRect, (TRect{30, 40, 30, 40}));
    move(form, QPoint(-20, 500));
    // During the drag the raw corner is kept, negative and beyond the image; ordering and cutting
    // off wait for the release.
    QCOMPARE(ZoomRect, (TRect{30, 40, -20, 500}));
    release(form, Qt::LeftButton, QPoint(-20, 500));
}

void TestZoom::xorFrame()
{
    FormFixture f;
    TForm1& form = f.form();
    // A reference, so that the checks below see each change to the image.
    const QImage& image = form.Image;
    // Where image and screen surface differ it returns a colour that is neither White nor
    // FrameOnWhite, so either comparison fails.
    const auto onBoth = [&](int x, int y) {
        const QRgb p = image.pixel(x, y);
        return form.PaintBox1->surface().pixel(x, y) == p ? p : qRgb(1, 2, 3);
    };

    press(form, Qt::LeftButton, QPoint(10, 20));
    // The corners are checked below because two sides overlapping there would flip them twice,
    // back to white.
    move(form, QPoint(60, 50));
    // The outline lies on columns 10..59 and rows 20..49, every pixel flipped once.
    for (const QPoint p : {QPoint(10, 20), QPoint(59, 20), QPoint(10, 49), QPoint(59, 49), QPoint(35, 20),
                           QPoint(10, 35), QPoint(59, 35), QPoint(35, 49)})
        QCOMPARE(onBoth(p.x(), p.y()), FrameOnWhite);
    // The pointer's own point 60,50 is outside the frame: right and bottom edges are exclusive.
    // The others lie inside the frame or just beyond a side.
    for (const QPoint p : {QPoint(60, 50), QPoint(35, 35), QPoint(9, 20), QPoint(60, 35), QPoint(35, 50)})
        QCOMPARE(onBoth(p.x(), p.y()), White);

    // Moving erases the frame at the old place.
    move(form, QPoint(30, 40));
    QCOMPARE(onBoth(59, 20), White);
    QCOMPARE(onBoth(29, 39), FrameOnWhite);
    QCOMPARE(onBoth(30, 40), White);

    // The released frame stays, also through a repaint.
    release(form, Qt::LeftButton, QPoint(30, 40));
    form.PaintBox1->repaint();
    QCOMPARE(onBoth(29, 39), FrameOnWhite);
    QCOMPARE(form.PaintBox1->surface(), image);

    // A cancelled drag leaves no trace.
    press(form, Qt::LeftButton, QPoint(100, 100));
    move(form, QPoint(200, 150));
    QCOMPARE(onBoth(150, 100), FrameOnWhite);
    press(form, Qt::RightButton, QPoint(200, 150));
    QCOMPARE(onBoth(150, 100), White);
    QCOMPARE(onBoth(29, 39), FrameOnWhite);
    release(form, Qt::RightButton, QPoint(200, 150));
    release(form, Qt::LeftButton, QPoint(200, 150));
    QCOMPARE(onBoth(150, 100), White);
}

// Zooming out again and again ends in an overflow: the error is shown once, the
// window goes on, and Reset brings the home view back for the next rendering.
void TestZoom::overflowIsReportedAndResetRecovers()
{
    FormFixture f;
    TForm1& form = f.form();
    setRegion(form, Home);
    int zooms = 0;
    Region before;
    // Starting at 0,0 keeps the origin, while each round doubles the step. From about 2^-7, 425 *
    // step leaves the range of double, near 2^1024, after some 1020 rounds. The cap of 2000 ends
    // the loop if no message comes.
    while (f.shown().isEmpty() && zooms < 2000) {
        // Taken before each zoom, so that after the loop it holds the last region that worked.
        before = Region{form.ReStart, form.ReEnd, form.ImStart, form.ReStep};
        play(form, QStringLiteral("L+ 0,0; m 850,0; L- 850,0"));
        ++zooms;
    }
    QCOMPARE(f.shown(), QStringList{QStringLiteral("Floating point overflow")});
    QVERIFY(zooms > 1000);
    // The failed zoom changed nothing of the region, and the labels still show it.
    compareRegion(form, before);
    QCOMPARE(form.lReEnd->caption(), numbers::formatFloatGeneral(form.ReEnd));
    QCOMPARE(Dragging, false);

    form.bReset->click();
    // ReStep is compared with itself because Reset leaves the huge step standing; the rendering
    // that follows works it out afresh as HomeStep.
    compareRegion(form, Region{-2.267, 1.0, -1.125, form.ReStep});
    form.bDirect->click();
    QCOMPARE(f.shown().size(), 1);
    QCOMPARE(exact(form.ReStep), exact(HomeStep));
    // A colour other than white shows that the picture was really drawn after the error.
    QCOMPARE(form.Image.pixel(0, 0), qRgb(36, 6, 1));
}

QTEST_MAIN(TestZoom)
#include "tst_zoom.moc"
