/*
 * Checks how floating-point status flags become exceptions with fixed messages, and how integer
 * division reports its faults. A floating-point operation only raises a flag; the exception comes
 * later, from faults::checkFloatingPoint, and thrown() turns it into a message to compare. Flags
 * stay up until something clears them, so the cases depend on a clean start and on who clears
 * what. The integer cases need no flags, since faults::intDiv throws by itself.
 */
#include "Dialogs.h"
#include "FloatingPoint.h"
#include "MessagePump.h"

#include <QTest>
#include <QTimer>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace {

// Volatile, so the operations on these happen at run time and raise their flags instead of being
// folded by the compiler.
volatile double zero = 0.0;
volatile double huge = 1e308;
volatile long double hugeExtended = 1e308L;

// The message of what f throws, or "" when it throws nothing.
QString thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    // A null QString compares equal to an empty one, so rows that expect "" match this.
    return QString();
}

} // namespace

class TestFloatingPoint : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and each data row, so a flag raised in one row
    // cannot fail the next.
    void init() { faults::clearFloatingPoint(); }

    void faultsThrowWithMessage_data()
    {
        QTest::addColumn<std::function<void()>>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("0/0") << std::function<void()>([] { volatile double r = zero / zero; (void)r; })
                             << "Invalid floating point operation";
        QTest::newRow("sqrt(-1)") << std::function<void()>([] { volatile double r = std::sqrt(zero - 1); (void)r; })
                                  << "Invalid floating point operation";
        QTest::newRow("1/0") << std::function<void()>([] { volatile double r = 1 / zero; (void)r; })
                             << "Floating point division by zero";
        QTest::newRow("overflow") << std::function<void()>([] { volatile double r = huge * huge; (void)r; })
                                  << "Floating point overflow";
        // 1e309 fits the wider x87 format, so the product raises nothing; the overflow comes only
        // with the conversion to double.
        QTest::newRow("x87 overflow stored to double")
            << std::function<void()>([] { volatile double r = static_cast<double>(hugeExtended * 10.0L); (void)r; })
            << "Floating point overflow";
        QTest::newRow("x87 division by zero")
            << std::function<void()>([] { volatile long double r = 1.0L / static_cast<long double>(zero); (void)r; })
            << "Floating point division by zero";
        QTest::newRow("invalid before overflow")
            << std::function<void()>([] {
                   // The overflow happens first, yet the invalid operation is the one reported:
                   // with both flags up, the kind of fault decides, not the order in time.
                   volatile double a = huge * huge;
                   volatile double b = zero / zero;
                   (void)a;
                   (void)b;
               })
            << "Invalid floating point operation";
    }
    void faultsThrowWithMessage()
    {
        QFETCH(std::function<void()>, fault);
        QFETCH(QString, message);
        // Run outside thrown() because the operation itself throws nothing; it leaves a flag for
        // the check.
        fault();
        QCOMPARE(thrown(faults::checkFloatingPoint), message);
        // The flags are cleared by the check: the next one passes.
        QCOMPARE(thrown(faults::checkFloatingPoint), QString());
    }

    void harmlessFlagsPass()
    {
        volatile double tiny = 1e-308;
        volatile double r = tiny * tiny / 3.0; // underflow and inexact only
        (void)r;
        QCOMPARE(thrown(faults::checkFloatingPoint), QString());
        // Still raised after the check, which shows that the check ignored the underflow rather
        // than that none occurred.
        QVERIFY(std::fetestexcept(FE_UNDERFLOW));
        faults::clearFloatingPoint();
        QVERIFY(!std::fetestexcept(FE_ALL_EXCEPT));
    }

    // Flags that other code left behind are not blamed on the next calculation: a
    // handler starts clean, and so does the code that resumes after a dispatch.
    void flagsLeftByOthersAreDropped()
    {
        volatile double r = 1 / zero;
        (void)r;
        // A value no check returns, so the comparison also fails if guarded never calls the
        // handler.
        QString inHandler = QStringLiteral("not run");
        forms::guarded([&] { inHandler = thrown(faults::checkFloatingPoint); });
        QCOMPARE(inHandler, QString());

        // The timer cannot fire before events are dispatched, so its overflow is raised inside the
        // calls below, and the check after them must not see it.
        QTimer::singleShot(0, this, [] {
            volatile double s = huge * huge;
            (void)s;
        });
        QCoreApplication::sendPostedEvents();
        QTest::qWait(5);
        forms::processAllMessages();
        QCOMPARE(thrown(faults::checkFloatingPoint), QString());
    }

    void exceptionClasses()
    {
        // The macro also accepts derived classes, so these lines pin the hierarchy: floating-point
        // division by zero is an EMathError, integer division by zero an EIntError.
        QVERIFY_THROWS_EXCEPTION(faults::EMathError, throw faults::EOverflow());
        QVERIFY_THROWS_EXCEPTION(faults::EMathError, throw faults::EZeroDivide());
        QVERIFY_THROWS_EXCEPTION(faults::EMathError, throw faults::EInvalidOp());
        QVERIFY_THROWS_EXCEPTION(faults::EIntError, throw faults::EDivByZero());
    }

    void intDiv_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("quotient");
        QTest::addColumn<QString>("message");
        const int min = std::numeric_limits<std::int32_t>::min();
        QTest::newRow("colour step 250") << 16777216 << 250 << 67108 << "";
        // -3.5 becomes -3, where rounding down would give -4.
        QTest::newRow("truncates toward zero") << -7 << 2 << -3 << "";
        QTest::newRow("negative divisor") << 16777216 << -3 << -5592405 << "";
        QTest::newRow("limit above 2^24") << 16777216 << 16777217 << 0 << "";
        QTest::newRow("by zero") << 16777216 << 0 << 0 << "Division by zero";
        QTest::newRow("zero by zero") << 0 << 0 << 0 << "Division by zero";
        // The quotient 2147483648 is one above the largest 32-bit value, so it must be reported,
        // not wrapped.
        QTest::newRow("min by -1") << min << -1 << 0 << "Integer overflow";
        QTest::newRow("min by 1") << min << 1 << min << "";
    }
    void intDiv()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, quotient);
        QFETCH(QString, message);
        // When intDiv throws, the assignment is never made, so the rows that fault expect this 0
        // as their quotient.
        std::int32_t result = 0;
        QCOMPARE(thrown([&] { result = faults::intDiv(a, b); }), message);
        QCOMPARE(result, quotient);
    }
};

// Creates an application object, which the timer and the event dispatch above need.
QTEST_MAIN(TestFloatingPoint)
#include "tst_floatingpoint.moc"
