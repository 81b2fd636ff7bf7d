/*
 * Checks the escape loop and the colour arithmetic against fixed expected values. Each _data
 * function fills a table, and QtTest runs the function of the same name once per row, which
 * fetches its columns by name. EscapeCount is called directly with a point and a limit, while the
 * colour cases feed ColourStep into ColourValue and take the result apart byte by byte. The cases
 * share no state, so their order does not matter.
 */
#include "EscapeCount.h"

#include <QTest>

class TestEscapeCount : public QObject {
    Q_OBJECT
private slots:
    void counts_data();
    void counts();
    void colours_data();
    void colours();
    void colourStepOfLimitZeroThrows();
};

void TestEscapeCount::counts_data()
{
    QTest::addColumn<double>("re");
    QTest::addColumn<double>("im");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("expected");

    QTest::newRow("origin never escapes") << 0.0 << 0.0 << 250 << 250;
    QTest::newRow("+i never escapes") << 0.0 << 1.0 << 250 << 250;
    QTest::newRow("-i never escapes") << 0.0 << -1.0 << 250 << 250;
    // The orbit goes 0, -2, 2, 2 and so on, so |z|^2 stays at exactly 4: only a value strictly
    // above 4 may count as escaped.
    QTest::newRow("-2 stays at |z|^2 = 4") << -2.0 << 0.0 << 250 << 250;
    QTest::newRow("2 escapes in pass 2") << 2.0 << 0.0 << 250 << 2;
    QTest::newRow("3 escapes at once") << 3.0 << 0.0 << 250 << 1;
    // z runs 0.5, 0.75, 1.0625, 1.629, 3.153, and the fifth value is the first whose square
    // exceeds 4.
    QTest::newRow("0.5") << 0.5 << 0.0 << 250 << 5;
    QTest::newRow("0.25 cusp") << 0.25 << 0.0 << 250 << 250;
    QTest::newRow("0.26") << 0.26 << 0.0 << 250 << 30;
    QTest::newRow("home corner") << -2.267 << -1.125 << 250 << 1;
    QTest::newRow("limit 1 inside") << 0.0 << 0.0 << 1 << 1;
    QTest::newRow("limit 1 outside") << 3.0 << 0.0 << 1 << 1;
    // The count is 1, not 0 or -5: a pass is made before the limit can stop the loop.
    QTest::newRow("negative limit makes one pass") << 0.0 << 0.0 << -5 << 1;
    // The second pass both escapes and reaches the limit, so the count alone cannot tell this
    // point from one that stays inside.
    QTest::newRow("escape in the limit's pass") << 2.0 << 0.0 << 2 << 2;
    // Points of the home view where double-only arithmetic counts differently: they
    // pin the extended intermediates and the unrounded escape test.
    QTest::newRow("extended A") << -0.091562352941182895 << -0.83289176470588355 << 100000 << 5782;
    QTest::newRow("extended B") << -0.022378823529418217 << -0.64071529411764905 << 100000 << 4023;
    QTest::newRow("extended C") << 0.00068235294117001757 << -0.64071529411764905 << 100000 << 743;
    QTest::newRow("extended D") << -0.33754823529412425 << -0.60996705882353153 << 100000 << 21984;
    QTest::newRow("extended E") << 0.15442352941175819 << -0.57921882352941401 << 100000 << 670;
}

void TestEscapeCount::counts()
{
    QFETCH(double, re);
    QFETCH(double, im);
    QFETCH(int, limit);
    QFETCH(int, expected);
    QCOMPARE(EscapeCount(re, im, limit), expected);
}

void TestEscapeCount::colours_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::addColumn<int>("high");

    // The step is 16777216 / 250 = 67108, or 0x010624: red is the low byte 0x24 = 36, then green 6
    // and blue 1.
    QTest::newRow("count 1 at 250") << 1 << 250 << 36 << 6 << 1 << 0;
    QTest::newRow("count 2 at 250") << 2 << 250 << 72 << 12 << 2 << 0;
    QTest::newRow("interior at 250") << 250 << 250 << 40 << 255 << 255 << 0;
    // 256 * 65536 is 2^24, one more than three bytes hold, so the colours are 0 and the carry
    // lands in the high byte.
    QTest::newRow("interior at 256 is palette index 0") << 256 << 256 << 0 << 0 << 0 << 1;
    QTest::newRow("interior at 65536") << 65536 << 65536 << 0 << 0 << 0 << 1;
    QTest::newRow("interior at 100000") << 100000 << 100000 << 96 << 210 << 254 << 0;
    QTest::newRow("limit above 2^24 gives black") << 5 << 16777217 << 0 << 0 << 0 << 0;
}

void TestEscapeCount::colours()
{
    QFETCH(int, count);
    QFETCH(int, limit);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QFETCH(int, high);
    // Unsigned, so that the shifts below bring in zeros whatever the top bit is.
    const auto v = static_cast<quint32>(ColourValue(count, ColourStep(limit)));
    QCOMPARE(int(v & 0xFF), red);
    QCOMPARE(int((v >> 8) & 0xFF), green);
    QCOMPARE(int((v >> 16) & 0xFF), blue);
    QCOMPARE(int(v >> 24), high);
}

// The window and the server take the step of a zero limit as an integer division
// fault that their error display shows.
void TestEscapeCount::colourStepOfLimitZeroThrows()
{
    try {
        ColourStep(0);
        QFAIL("no fault");
    } catch (const faults::EDivByZero& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Division by zero"));
    }
}

QTEST_APPLESS_MAIN(TestEscapeCount)
#include "tst_escapecount.moc"
