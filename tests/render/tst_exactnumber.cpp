/*
 * Checks the conversion between text and double in both directions, and the reading of whole
 * numbers within given limits. Tables fix single readings, refusals and printed texts; a long run
 * of random bit patterns then prints each finite value and reads it back. Values read are mostly
 * compared as bit patterns, because QCOMPARE on two doubles allows a small relative difference.
 * The locale test changes a setting of the whole process and puts it back before its checks.
 */
#include "ExactNumber.h"

#include <QRandomGenerator>
#include <QTest>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstring>

// Two tables have a column of this type, and QTest stores and fetches column values by their
// metatype.
Q_DECLARE_METATYPE(NumberProblem)

namespace {

// The 64 bits in hexadecimal, so that a failed comparison prints both patterns. It tells
// neighbouring doubles apart, and -0 from 0, which a comparison of the values does not.
QString bits(double value)
{
    return QString::number(std::bit_cast<quint64>(value), 16);
}

// Counts from the first digit that is not zero up to the exponent, so leading zeros are free and
// later ones count: "0.10000000000000002" has 17, "1e-10" has 1, and "-0" has none.
int significantDigits(const std::string& text)
{
    int digits = 0;
    bool leading = true;
    for (const char ch : text) {
        // The digits of the exponent say nothing about precision.
        if (ch == 'e')
            break;
        if (ch < '0' || ch > '9')
            continue;
        if (ch != '0')
            leading = false;
        if (!leading)
            ++digits;
    }
    return digits;
}

} // namespace

class TestExactNumber : public QObject {
    Q_OBJECT
private slots:
    void readsEveryDoubleExactly_data();
    void readsEveryDoubleExactly();
    void refusesWhatIsNotAFiniteDouble_data();
    void refusesWhatIsNotAFiniteDouble();
    void printsTheShortestTextThatReadsBack_data();
    void printsTheShortestTextThatReadsBack();
    void randomDoublesRoundTrip();
    void userLocaleChangesNothing();
    void wholeNumbers_data();
    void wholeNumbers();
};

void TestExactNumber::readsEveryDoubleExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("home view start") << "-2.267" << -0x1.222d0e5604189p+1;
    // The binary digits of 0.1 go on as 9999 without end; cut off, the last would be 9, and
    // rounding to nearest makes it a.
    QTest::newRow("one tenth rounds to nearest") << "0.1" << 0x1.999999999999ap-4;
    QTest::newRow("17 digits") << "0.13182590416944764" << 0.13182590416944764;
    QTest::newRow("exponent") << "1e-10" << 1e-10;
    // 2^53 + 1 lies midway between the doubles 2^53 and 2^53 + 2; the tie goes to the one with the
    // even mantissa, 2^53.
    QTest::newRow("halfway rounds to even") << "9007199254740993" << 9007199254740992.0;
    // More digits than a double can hold: they have to be rounded in one go, not shortened first
    // and rounded again.
    QTest::newRow("many digits round once") << "0.1000000000000000055511151231257827" << 0.1;
    QTest::newRow("largest") << "1.7976931348623157e308" << 0x1.fffffffffffffp+1023;
    QTest::newRow("smallest subnormal") << "4.9406564584124654e-324" << 0x1p-1074;
    // Half of 2^-1074 is about 2.47032822920623272e-324. This text is slightly more, so it rounds
    // up to the smallest subnormal and not down to zero.
    QTest::newRow("just above half the smallest") << "2.4703282292062328e-324" << 0x1p-1074;
    QTest::newRow("hex") << "0x1.8p+1" << 3.0;
    QTest::newRow("hex negative subnormal") << "-0x1p-1074" << -0x1p-1074;
    // A is 10 and the 8 after the point is 8/16, hence 10.5.
    QTest::newRow("hex upper case, letter digits") << "0XA.8P0" << 10.5;
    QTest::newRow("hex without exponent") << "0x10" << 16.0;
    QTest::newRow("hex every mantissa bit") << "0x1.fffffffffffffp+1023" << 0x1.fffffffffffffp+1023;
    QTest::newRow("plus sign") << "+3" << 3.0;
    QTest::newRow("no leading digit") << ".5" << 0.5;
    QTest::newRow("no digit after the point") << "2." << 2.0;
}

void TestExactNumber::readsEveryDoubleExactly()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    const ParsedDouble parsed = ParseExactDouble(text.toStdString());
    QCOMPARE(parsed.problem, NumberProblem::None);
    QCOMPARE(bits(parsed.value), bits(value));
}

void TestExactNumber::refusesWhatIsNotAFiniteDouble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<NumberProblem>("problem");
    QTest::newRow("empty") << "" << NumberProblem::NotANumber;
    QTest::newRow("word") << "abc" << NumberProblem::NotANumber;
    QTest::newRow("decimal comma") << "2,5" << NumberProblem::NotANumber;
    QTest::newRow("trailing text") << "1.5x" << NumberProblem::NotANumber;
    QTest::newRow("exponent without digits") << "1e" << NumberProblem::NotANumber;
    QTest::newRow("two signs") << "+-1" << NumberProblem::NotANumber;
    QTest::newRow("leading space") << " 1" << NumberProblem::NotANumber;
    QTest::newRow("bare hex prefix") << "0x" << NumberProblem::NotANumber;
    // The sign belongs before the prefix, as in the accepted "-0x1p-1074".
    QTest::newRow("hex sign after the prefix") << "0x-1p0" << NumberProblem::NotANumber;
    // The C library's strtod takes "inf" and "nan" as numbers; here they must be refused as text,
    // not reported as out of range.
    QTest::newRow("infinity") << "inf" << NumberProblem::NotANumber;
    QTest::newRow("negative infinity") << "-infinity" << NumberProblem::NotANumber;
    QTest::newRow("nan") << "nan" << NumberProblem::NotANumber;
    QTest::newRow("overflows") << "1e309" << NumberProblem::OutOfRange;
    QTest::newRow("hex overflows") << "0x1p1024" << NumberProblem::OutOfRange;
    // A number that is not zero but would become zero is refused like an overflow, so no value is
    // lost silently.
    QTest::newRow("reads as zero") << "1e-400" << NumberProblem::OutOfRange;
}

void TestExactNumber::refusesWhatIsNotAFiniteDouble()
{
    QFETCH(QString, text);
    QFETCH(NumberProblem, problem);
    QCOMPARE(ParseExactDouble(text.toStdString()).problem, problem);
}

void TestExactNumber::printsTheShortestTextThatReadsBack_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("home view start") << -2.267 << "-2.267";
    QTest::newRow("whole") << 1.0 << "1";
    QTest::newRow("negative zero keeps its sign") << -0.0 << "-0";
    QTest::newRow("small") << 1e-10 << "1e-10";
    QTest::newRow("needs 17 digits") << 0.13182590416944764 << "0.13182590416944764";
    // The next double is about 1.4e-17 higher, and 17 digits are needed to tell it from 0.1.
    QTest::newRow("next after one tenth") << std::nextafter(0.1, 1.0) << "0.10000000000000002";
    // One digit is enough: the double nearest to 5e-324 is 2^-1074, about 4.94e-324.
    QTest::newRow("smallest subnormal") << 0x1p-1074 << "5e-324";
    QTest::newRow("largest") << 0x1.fffffffffffffp+1023 << "1.7976931348623157e+308";
    // Written out, this value has 20 digits, more than the 17 that randomDoublesRoundTrip allows;
    // the shortest text has 16 and an exponent.
    QTest::newRow("large whole number, not all its digits") << -76885084475410939904.0 << "-7.688508447541094e+19";
    QTest::newRow("small, still fixed") << 0.0001 << "0.0001";
}

void TestExactNumber::printsTheShortestTextThatReadsBack()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatExactDouble(value)), text);
}

// Any finite bit pattern, printed and read again, is the same double.
void TestExactNumber::randomDoublesRoundTrip()
{
    // The fixed seed gives the same values in every run, so a failure can be repeated.
    QRandomGenerator random(20251222);
    for (int i = 0; i < 200000; ++i) {
        const double value = std::bit_cast<double>(random.generate64());
        // Patterns with all exponent bits set, about 1 in 2048, are infinities and NaNs, which
        // have no text to read back.
        if (!std::isfinite(value))
            continue;
        const std::string text = FormatExactDouble(value);
        const ParsedDouble parsed = ParseExactDouble(text);
        QVERIFY2(parsed.problem == NumberProblem::None, text.c_str());
        QCOMPARE(bits(parsed.value), bits(value));
        // 17 significant digits are enough to identify any double, so a longer text is not the
        // shortest.
        QVERIFY2(significantDigits(text) <= 17, text.c_str());
    }
}

void TestExactNumber::userLocaleChangesNothing()
{
    // A locale with a decimal comma, where the system has one.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // A failed setlocale returns null and leaves the locale as it was, so the skip below has
    // nothing to restore.
    if (!german)
        german = std::setlocale(LC_NUMERIC, "de_DE");
    if (!german)
        QSKIP("no locale with a decimal comma on this machine");
    const ParsedDouble parsed = ParseExactDouble("-2.267");
    const std::string printed = FormatExactDouble(-2.267);
    // Put back before the checks, since a failing QCOMPARE returns at once and would leave the
    // comma to the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
    QCOMPARE(parsed.problem, NumberProblem::None);
    QCOMPARE(parsed.value, -2.267);
    QCOMPARE(QString::fromStdString(printed), QStringLiteral("-2.267"));
}

void TestExactNumber::wholeNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<NumberProblem>("problem");
    QTest::addColumn<qint64>("value");
    QTest::newRow("lowest") << "1" << NumberProblem::None << qint64(1);
    QTest::newRow("highest") << "2147483647" << NumberProblem::None << qint64(2147483647);
    QTest::newRow("zero") << "0" << NumberProblem::OutOfRange << qint64(0);
    // A negative number is still a whole number, so it is out of range and not malformed. In each
    // refused row the value stays 0.
    QTest::newRow("negative") << "-5" << NumberProblem::OutOfRange << qint64(0);
    QTest::newRow("one above") << "2147483648" << NumberProblem::OutOfRange << qint64(0);
    // Above the largest unsigned 64-bit value, about 1.8e19: overflow while reading must also
    // count as out of range.
    QTest::newRow("beyond 64 bits") << "99999999999999999999" << NumberProblem::OutOfRange << qint64(0);
    QTest::newRow("fraction") << "1.5" << NumberProblem::NotANumber << qint64(0);
    QTest::newRow("word") << "many" << NumberProblem::NotANumber << qint64(0);
    QTest::newRow("empty") << "" << NumberProblem::NotANumber << qint64(0);
}

void TestExactNumber::wholeNumbers()
{
    QFETCH(QString, text);
    QFETCH(NumberProblem, problem);
    QFETCH(qint64, value);
    // The limits 1 and 2147483647 are both inclusive, as the rows "lowest" and "highest" show.
    const ParsedWholeNumber parsed = ParseWholeNumber(text.toStdString(), 1, 2147483647);
    QCOMPARE(parsed.problem, problem);
    QCOMPARE(parsed.value, value);
}

QTEST_APPLESS_MAIN(TestExactNumber)
#include "tst_exactnumber.moc"
