#include "NextCoordinate.h"

#include <QTest>

#include <cmath>

namespace {
double pow2(int e) { return std::ldexp(1.0, e); }
}

class TestNextCoordinate : public QObject {
    Q_OBJECT
private slots:
    void roundsOnceFromExtended_data();
    void roundsOnceFromExtended();
};

// Sums whose 64-bit rounding lands on a tie of the 53-bit one, so the rule's result
// differs from a plain double addition, in both directions and signs.
void TestNextCoordinate::roundsOnceFromExtended_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("plainSum");

    QTest::newRow("just above a tie, to even below")
        << 1.0 << pow2(-53) + pow2(-70) << 1.0 << 1.0 + pow2(-52);
    QTest::newRow("just below a tie, to even above")
        << 1.0 + pow2(-52) << pow2(-53) - pow2(-70) << 1.0 + pow2(-51) << 1.0 + pow2(-52);
    QTest::newRow("negative, to even toward zero")
        << -1.0 << -(pow2(-53) + pow2(-70)) << -1.0 << -1.0 - pow2(-52);
    QTest::newRow("negative, to even away from zero")
        << -(1.0 + pow2(-52)) << -(pow2(-53) - pow2(-70)) << -(1.0 + pow2(-51)) << -(1.0 + pow2(-52));
    QTest::newRow("negative value, positive step")
        << -(1.0 + 3 * pow2(-52)) << pow2(-53) - pow2(-70) << -(1.0 + pow2(-51)) << -(1.0 + 3 * pow2(-52));
    // The home view's second column: the extended sum, no tie.
    QTest::newRow("home view's next column")
        << -2.267 << 0.0076870588235294114 << -2.2593129411764705 << -2.2593129411764705;
}

void TestNextCoordinate::roundsOnceFromExtended()
{
    QFETCH(double, value);
    QFETCH(double, step);
    QFETCH(double, expected);
    QFETCH(double, plainSum);
    volatile double v = value;
    QCOMPARE(v + step, plainSum);
    QCOMPARE(NextCoordinate(value, step), expected);
}

QTEST_APPLESS_MAIN(TestNextCoordinate)
#include "tst_nextcoordinate.moc"
