// Remembered column sums against NextCoordinate: the same bits and the
// same checked faults on every row, with the step changed, restored or not finite.
#include "ColumnSteps.h"

#include "NextCoordinate.h"

#include <QTest>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr int Checked = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

struct Sum {
    std::uint64_t bits;
    int faults;
};

template <class Add>
Sum Faulted(Add add)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    const double next = add();
    const int faults = std::fetestexcept(Checked);
    std::feclearexcept(FE_ALL_EXCEPT);
    return {std::bit_cast<std::uint64_t>(next), faults};
}

} // namespace

using Steps = std::vector<double>;
Q_DECLARE_METATYPE(Steps)

class TestColumnSteps : public QObject {
    Q_OBJECT
private slots:
    void rowsRepeatTheAdditions_data();
    void rowsRepeatTheAdditions();
    void columnsBeyondTheMemoryAreAddedAfresh();
};

void TestColumnSteps::rowsRepeatTheAdditions_data()
{
    QTest::addColumn<double>("start");
    // The step of each row in turn; every row has the same columns.
    QTest::addColumn<Steps>("rowSteps");
    const double max = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Beside a tie of the rounding to double, where a plain double sum differs.
    const double tie = std::ldexp(1.0, -46) + std::ldexp(1.0, -54);
    QTest::newRow("same step") << -2.267 << Steps{0.0077, 0.0077, 0.0077};
    QTest::newRow("beside a tie") << -0.7436438870371 << Steps{tie, tie, tie};
    QTest::newRow("step changed and restored") << -0.7436438870371 << Steps{tie, std::nextafter(tie, 1.0), tie};
    QTest::newRow("step of another sign") << 0.5 << Steps{0.25, -0.25, 0.25};
    QTest::newRow("zero steps, signed zeros") << -0.0 << Steps{0.0, -0.0, 0.0};
    QTest::newRow("overflow on every row") << max / 2 << Steps{max / 2, max / 2, max / 2};
    QTest::newRow("overflow on one row") << max / 2 << Steps{max / 8, max / 2, max / 8};
    QTest::newRow("infinite step") << 1.0 << Steps{inf, inf};
    QTest::newRow("infinities that cancel") << -inf << Steps{inf, inf};
    QTest::newRow("not a number") << 1.0 << Steps{nan, 0.5, nan};
    QTest::newRow("subnormal") << std::numeric_limits<double>::denorm_min() << Steps{-std::numeric_limits<double>::denorm_min(), 1e-320};
}

void TestColumnSteps::rowsRepeatTheAdditions()
{
    QFETCH(double, start);
    QFETCH(Steps, rowSteps);
    ColumnSteps steps;
    for (std::size_t row = 0; row < rowSteps.size(); ++row) {
        const double step = rowSteps[row];
        double expected = start, got = start;
        for (std::int32_t col = 0; col < 6; ++col) {
            const Sum plain = Faulted([&] { return NextCoordinate(expected, step); });
            const Sum remembered = Faulted([&] { return steps.next(col, got, step); });
            QCOMPARE(remembered.bits, plain.bits);
            QCOMPARE(remembered.faults, plain.faults);
            expected = got = std::bit_cast<double>(plain.bits);
        }
    }
}

// A row longer than what is remembered: the columns past it are right each time too.
void TestColumnSteps::columnsBeyondTheMemoryAreAddedAfresh()
{
    ColumnSteps steps;
    const double step = 1.0 / 3;
    for (int row = 0; row < 2; ++row) {
        double expected = -1.0, got = -1.0;
        for (std::int32_t col = ColumnSteps::MaxColumns - 2; col < ColumnSteps::MaxColumns + 2; ++col) {
            expected = NextCoordinate(expected, step);
            got = steps.next(col, got, step);
            QCOMPARE(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected));
        }
    }
}

QTEST_APPLESS_MAIN(TestColumnSteps)
#include "tst_columnsteps.moc"
