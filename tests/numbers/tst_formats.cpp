/*
 * Checks how numbers and times of day are written in the user's locale, and what the clock stamp
 * counts. The tests set the locale through numbers::setUserLocale and then call the function under
 * test; the locale stays set between calls, so cleanup() puts it back. Two tests take their rows
 * from a _data function, whose columns QFETCH reads by name. The stamp test needs no locale: it
 * brackets one reading between two of Qt's own clock.
 */
#include "Formats.h"

#include <QDateTime>
#include <QTest>

#include <cmath>
#include <limits>

class TestFormats : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after a data row too, also when a failed QCOMPARE has left the test
    // function early, so a failure does not carry its locale into the next row.
    void cleanup() { numbers::resetUserLocale(); }

    // The rows ask for 15 significant digits, plain notation for zero and from 0.0001 up to below
    // 1E15, and an exponent elsewhere. The locale changes the decimal separator but not E, NAN or
    // INF.
    void formatFloatGeneral_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        QTest::newRow("home ReStart") << -2.267 << "-2.267" << "-2,267";
        QTest::newRow("one") << 1.0 << "1" << "1";
        QTest::newRow("home ImStart") << -1.125 << "-1.125" << "-1,125";
        QTest::newRow("zero") << 0.0 << "0" << "0";
        QTest::newRow("negative zero") << -0.0 << "0" << "0";
        QTest::newRow("1e15 is scientific") << 1e15 << "1E15" << "1E15";
        QTest::newRow("largest fixed") << 999999999999999.0 << "999999999999999" << "999999999999999";
        // Sixteen digits round to 1E15 at fifteen, so the notation must be chosen after rounding,
        // not by comparing the value with 1e15.
        QTest::newRow("rounds up to 1e15") << 999999999999999.9 << "1E15" << "1E15";
        QTest::newRow("smallest fixed") << 0.0001 << "0.0001" << "0,0001";
        QTest::newRow("below 0.0001") << 0.00009999 << "9.999E-5" << "9,999E-5";
        QTest::newRow("1e-5") << 1e-5 << "1E-5" << "1E-5";
        QTest::newRow("tiny") << 1.5e-20 << "1.5E-20" << "1,5E-20";
        QTest::newRow("big negative") << -1.5e20 << "-1.5E20" << "-1,5E20";
        QTest::newRow("15 digits kept") << 0.1 << "0.1" << "0,1";
        QTest::newRow("thirds") << 1.0 / 3 << "0.333333333333333" << "0,333333333333333";
        QTest::newRow("ReStep home") << 3.267 / 425 << "0.00768705882352941" << "0,00768705882352941";
        QTest::newRow("integer with zeros") << 1200.0 << "1200" << "1200";
        QTest::newRow("round to 15") << 2.0000000000000004 << "2" << "2";
        QTest::newRow("mantissa digits") << 1.234567890123456e-7 << "1.23456789012346E-7" << "1,23456789012346E-7";
        QTest::newRow("big exponent") << 1.7976931348623157e308 << "1.79769313486232E308" << "1,79769313486232E308";
        QTest::newRow("denormal") << 4.9406564584124654e-324 << "4.94065645841247E-324" << "4,94065645841247E-324";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "NAN" << "NAN";
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "INF" << "INF";
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "-INF" << "-INF";
    }
    void formatFloatGeneral()
    {
        QFETCH(double, value);
        QFETCH(QString, english);
        QFETCH(QString, german);
        numbers::setUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(numbers::formatFloatGeneral(value), english);
        numbers::setUserLocale(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(numbers::formatFloatGeneral(value), german);
    }

    void timeToStr_data()
    {
        QTest::addColumn<double>("days");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");
        const double second = 1.0 / 86400;
        QTest::newRow("zero") << 0.0 << "00:00:00" << "12:00:00 AM";
        QTest::newRow("one second") << second << "00:00:01" << "12:00:01 AM";
        // Near 46000 a double steps by about 7e-12 days, 0.6 microseconds, so the difference can
        // fall just short of 83 s and must still give 00:01:23. The next row forbids rounding to
        // whole seconds: 0.999 s gives 0.
        QTest::newRow("difference of two stamps") << (46000.5 + 83 * second) - 46000.5 << "00:01:23" << "12:01:23 AM";
        QTest::newRow("just under a second") << 0.999 * second << "00:00:00" << "12:00:00 AM";
        QTest::newRow("afternoon") << 0.75 + 5 * second << "18:00:05" << "6:00:05 PM";
        QTest::newRow("more than a day") << 1 + 3661 * second << "01:01:01" << "1:01:01 AM";
        QTest::newRow("negative elapsed") << -(61 * second) << "00:01:01" << "12:01:01 AM";
        // About 86 ns short of a day: it wraps to midnight instead of showing 24:00:00.
        QTest::newRow("rounds to midnight") << 1 - 1e-12 << "00:00:00" << "12:00:00 AM";
    }
    void timeToStr()
    {
        QFETCH(double, days);
        QFETCH(QString, german);
        QFETCH(QString, english);
        numbers::setUserLocale(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(numbers::timeToStr(days), german);
        numbers::setUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(numbers::timeToStr(days), english);
    }

    void longTimeFormatHasNoZone()
    {
        for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany),
                                      QLocale(QLocale::English, QLocale::UnitedStates),
                                      QLocale(QLocale::French, QLocale::France), QLocale::c()}) {
            numbers::setUserLocale(locale);
            const QString format = numbers::longTimeFormat();
            // In a Qt time format t stands for the time zone.
            QVERIFY2(!format.contains(QLatin1Char('t')), qPrintable(format));
            QVERIFY2(format.contains(QLatin1Char('s')), qPrintable(format));
            // Cutting the zone off must not leave the space that stood before it.
            QCOMPARE(format, format.trimmed());
        }
    }

    void nowCountsDaysSince1899()
    {
        const QDateTime before = QDateTime::currentDateTime();
        const double stamp = numbers::now();
        const QDateTime after = QDateTime::currentDateTime();
        const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
        const auto asDays = [&](const QDateTime& t) {
            // Days come from the calendar and the rest from the wall clock, so a daylight saving
            // change shifts nothing.
            return epoch.date().daysTo(t.date()) + t.time().msecsSinceStartOfDay() / 86400000.0;
        };
        // The slack of 1e-9 days is about 86 microseconds, room for the rounding in the sums.
        QVERIFY(stamp >= asDays(before) - 1e-9);
        QVERIFY(stamp <= asDays(after) + 1e-9);
    }
};

QTEST_MAIN(TestFormats)
#include "tst_formats.moc"
