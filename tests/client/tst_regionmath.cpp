/*
 * Checks the arithmetic that turns a mouse drag into a new view: the drag is normalised to a
 * rectangle, the rectangle scales the pixel step, and a step and a column give a coordinate. The
 * image size used is 425 by 305. Floating-point results are compared through exact(), because
 * QCOMPARE alone accepts doubles that are merely close, and a difference in the last digit matters
 * here.
 */
#include "ExactDouble.h"
#include "RegionMath.h"

#include <QTest>

// Lets QTest carry a TRect in a table column and fetch it again.
Q_DECLARE_METATYPE(TRect)

namespace {
// The home view's pixel step: (1.0 - -2.267) / 425.
constexpr double HomeStep = 0.0076870588235294114;
}

class TestRegionMath : public QObject {
    Q_OBJECT
private slots:
    void selectionIsNormalised_data();
    void selectionIsNormalised();
    void zoomedStep_data();
    void zoomedStep();
    void arithmeticRoundsOnceFromExtended_data();
    void arithmeticRoundsOnceFromExtended();
};

void TestRegionMath::selectionIsNormalised_data()
{
    QTest::addColumn<TRect>("dragged");
    QTest::addColumn<TRect>("expected");

    // Right and bottom lie one past the selection, so a click that covers one pixel ends at 11 and
    // 21.
    QTest::newRow("click without moving") << TRect{10, 20, 10, 20} << TRect{10, 20, 11, 21};
    QTest::newRow("drag right and down") << TRect{10, 20, 110, 70} << TRect{10, 20, 110, 70};
    QTest::newRow("drag left and up") << TRect{110, 70, 10, 20} << TRect{10, 20, 110, 70};
    QTest::newRow("drag left only") << TRect{110, 20, 10, 70} << TRect{10, 20, 110, 70};
    // The edges are swapped first, giving -30 to 50, and then the left one is cut to 0.
    QTest::newRow("ends left of the image") << TRect{50, 20, -30, 70} << TRect{0, 20, 50, 70};
    QTest::newRow("ends above the image") << TRect{50, 20, 80, -9} << TRect{50, 0, 80, 20};
    // Only the left and top are cut at the image's edge; the other two sides keep their values.
    QTest::newRow("beyond right and bottom is kept") << TRect{0, 0, 850, 900} << TRect{0, 0, 850, 900};
    QTest::newRow("flat line gets a row") << TRect{0, 0, 850, 0} << TRect{0, 0, 850, 1};
    // Sorting gives -20 to 0 and cutting leaves 0 to 0. The minimum width has to be applied last,
    // or this selection would stay empty.
    QTest::newRow("cut to zero width gets a column") << TRect{0, 5, -20, 40} << TRect{0, 5, 1, 40};
}

void TestRegionMath::selectionIsNormalised()
{
    QFETCH(TRect, dragged);
    QFETCH(TRect, expected);
    const TRect r = NormalisedSelection(dragged);
    QCOMPARE(r.Left, expected.Left);
    QCOMPARE(r.Top, expected.Top);
    QCOMPARE(r.Right, expected.Right);
    QCOMPARE(r.Bottom, expected.Bottom);
}

void TestRegionMath::zoomedStep_data()
{
    QTest::addColumn<TRect>("selection");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("expected");

    // The step is multiplied by the larger of width/425 and height/305. For one pixel 1/305 is
    // larger, so a step of 305 becomes 1.
    QTest::newRow("1x1: the height decides") << TRect{5, 5, 6, 6} << 305.0 << 1.0;
    QTest::newRow("850 wide: the step doubles") << TRect{0, 0, 850, 1} << 0.5 << 1.0;
    // 85/425 and 61/305 are both 0.2, so the two sides agree. One more column, as in the next row,
    // makes the width decide: 425 * 86/425 = 86.
    QTest::newRow("same shape as the image: height on a tie") << TRect{0, 0, 85, 61} << 305.0 << 61.0;
    QTest::newRow("wider than the image's shape") << TRect{0, 0, 86, 61} << 425.0 << 86.0;
    QTest::newRow("taller than the image's shape") << TRect{0, 0, 10, 100} << 305.0 << 100.0;
    QTest::newRow("step 0 stays 0") << TRect{3, 4, 100, 50} << 0.0 << 0.0;
    // 2000000000 * 425 does not fit in 32 bits, so the product must not be formed in int.
    QTest::newRow("far outside does not wrap")
        << TRect{0, 0, 2000000000, 1} << 425.0 << 2000000000.0;
}

void TestRegionMath::zoomedStep()
{
    QFETCH(TRect, selection);
    QFETCH(double, step);
    QFETCH(double, expected);
    QCOMPARE(exact(ZoomedStep(selection, step, 425, 305)), exact(expected));
}

void TestRegionMath::arithmeticRoundsOnceFromExtended_data()
{
    // Each row's value differs from what double-only arithmetic would give.
    QTest::addColumn<double>("result");
    QTest::addColumn<double>("expected");

    // The functions are called while the table is built, so each row carries a finished result
    // beside the expected one.
    QTest::newRow("coordinate 21 columns in")
        << CoordinateAt(21, HomeStep, -2.267) << -2.1055717647058825;
    QTest::newRow("coordinate 39 columns in")
        << CoordinateAt(39, HomeStep, -2.267) << -1.967204705882353;
    // 11/425 is about 0.026 and 1/305 about 0.003, so the width sets the factor. In the next row
    // 20/305 is the larger.
    QTest::newRow("width 11 decides")
        << ZoomedStep(TRect{0, 0, 11, 1}, HomeStep, 425, 305) << 0.00019895916955017299;
    QTest::newRow("height 20 decides")
        << ZoomedStep(TRect{0, 0, 1, 20}, HomeStep, 425, 305) << 0.00050406943105110898;
    QTest::newRow("home step") << PixelStep(-2.267, 1.0, 425) << HomeStep;
    // Going 425 steps right from -2.267 must land on 1.0 exactly, although the step itself is a
    // rounded number.
    QTest::newRow("home right edge") << CoordinateAt(425, HomeStep, -2.267) << 1.0;
}

void TestRegionMath::arithmeticRoundsOnceFromExtended()
{
    QFETCH(double, result);
    QFETCH(double, expected);
    QCOMPARE(exact(result), exact(expected));
}

QTEST_APPLESS_MAIN(TestRegionMath)
#include "tst_regionmath.moc"
