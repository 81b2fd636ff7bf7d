#include "DeepPicture.h"
#include "Mpfr.h"
#include "PlainCount.h"

#include <QTest>

#include <string>

namespace {

constexpr bool Sanitized = sizeof(FERNOL_SANITIZER) > 1;

std::string Zeros(int count)
{
    return std::string(std::size_t(count), '0');
}

// The nucleus of the period-3 bulb on the real axis, to `bits` bits, by Newton's method
// on Z_3(c) = 0: the reference orbit then comes back to within the width of 0.
std::string Period3Nucleus(mpfr_prec_t bits)
{
    Mpfr c(bits), z(bits), dz(bits), t(bits);
    mpfr_set_d(c, -1.75, MPFR_RNDN);
    for (int step = 0; step < 40; ++step) {
        mpfr_set_zero(z, 1);
        mpfr_set_zero(dz, 1);
        for (int k = 0; k < 3; ++k) {
            // dz <- 2 z dz + 1, z <- z^2 + c
            mpfr_mul(dz, dz, z, MPFR_RNDN);
            mpfr_mul_2ui(dz, dz, 1, MPFR_RNDN);
            mpfr_add_ui(dz, dz, 1, MPFR_RNDN);
            mpfr_sqr(z, z, MPFR_RNDN);
            mpfr_add(z, z, c, MPFR_RNDN);
        }
        mpfr_div(t, z, dz, MPFR_RNDN);
        mpfr_sub(c, c, t, MPFR_RNDN);
    }
    char* text = nullptr;
    mpfr_asprintf(&text, "%.*Re", int(bits / 3.3) + 5, c.get());
    std::string result(text);
    mpfr_free_str(text);
    return result;
}

std::vector<std::int32_t> AllCounts(const DeepPicture& picture, int threads, std::int32_t firstRow = 0,
                                    std::int32_t rows = -1, const DeepKernel& kernel = ActiveDeepKernel())
{
    if (rows < 0)
        rows = picture.View.Rows;
    std::vector<std::int32_t> counts(std::size_t(rows) * std::size_t(picture.View.Columns), -1);
    DeepCounters counters;
    if (!ComputeDeepCounts(picture, firstRow, counts, threads, counters, [] { return true; },
                           std::chrono::milliseconds(100), kernel))
        return {};
    return counts;
}

std::shared_ptr<const DeepPicture> Prepared(const std::string& re, const std::string& im, const std::string& width,
                                            std::int32_t columns, std::int32_t rows, std::int32_t limit)
{
    return PrepareDeepPicture(DeepView::make(re, im, width, columns, rows), limit, [] { return false; });
}

} // namespace

class TestDeepEngine : public QObject {
    Q_OBJECT
private slots:
    void countsAgreeWithPlainIteration_data();
    void countsAgreeWithPlainIteration();
    void countsDoNotDependOnThreadsRunsOrBands();
    void everyKernelGivesThePlainLoopsCounts_data();
    void everyKernelGivesThePlainLoopsCounts();
    void badViewsAreRefused_data();
    void badViewsAreRefused();
    void precisionFollowsTheWidth();
};

void TestDeepEngine::countsAgreeWithPlainIteration_data()
{
    QTest::addColumn<QString>("re");
    QTest::addColumn<QString>("im");
    QTest::addColumn<QString>("width");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("lattice"); // nx; ny is two thirds of it
    const int scale = Sanitized ? 2 : 1;
    // Near the boundary point i (its orbit lands on a repelling cycle), in doubles.
    QTest::newRow("1e-20 near i") << "-0.000000000000000000003" << "1.000000000000000000002" << "1e-20" << 5000
                                  << 12 / scale;
    // The tip -2, where |Z|^2 stays exactly 4: the escape test must see the offset.
    QTest::newRow("1e-60 at the tip") << "-2" << QString::fromStdString("0." + Zeros(61) + "7") << "1e-60" << 5000
                                      << 12 / scale;
    // Offsets below the doubles' range: the wide exponent.
    QTest::newRow("1e-300 near i") << "0" << "1" << "1e-300" << 10000 << 12 / scale;
    // Centres of more than 1000 digits.
    QTest::newRow("1e-1000 near the tip")
        << QString::fromStdString("-2." + Zeros(1001) + "5") << QString::fromStdString("0." + Zeros(1002) + "3")
        << "1e-1000" << 3000 << 8 / scale;
    // Offsets beyond the doubles' range: every pixel but c = 0 escapes at once.
    QTest::newRow("1e400 wide") << "0" << "0" << "1e400" << 100 << 12 / scale;
    // An orbit that escapes at once: pixels rebase at its end.
    QTest::newRow("reference escapes") << "0.40625" << "0.59375" << "1e-30" << 2000 << 9 / scale;
    // An orbit that returns to 0 within the width every third step: rebasing, and
    // the reference's points themselves below the doubles' range.
    QTest::newRow("1e-300 on a period-3 nucleus")
        << QString::fromStdString(Period3Nucleus(1200)) << "0" << "1e-300" << 1000 << 6 / scale;
}

void TestDeepEngine::countsAgreeWithPlainIteration()
{
    QFETCH(QString, re);
    QFETCH(QString, im);
    QFETCH(QString, width);
    QFETCH(int, limit);
    QFETCH(int, lattice);
    const auto picture = Prepared(re.toStdString(), im.toStdString(), width.toStdString(), 320, 180, limit);
    QVERIFY(picture);
    const DeepCheck check = CheckDeepPicture(*picture, lattice, lattice * 2 / 3);
    QString differing;
    for (std::size_t k = 0; k < check.Deep.size(); ++k)
        if (check.Deep[k] != check.Plain[k])
            differing += QStringLiteral(" (%1: %2, plain %3)").arg(k).arg(check.Deep[k]).arg(check.Plain[k]);
    const auto total = static_cast<std::int64_t>(check.Deep.size());
    QVERIFY2(check.same() * 1000 >= total * 999, qPrintable(differing));
    QCOMPARE(check.neighboursBothDiffering(), 0);
    // Not a picture of one count: the lattice sees the view's structure.
    QVERIFY(*std::min_element(check.Plain.begin(), check.Plain.end())
                != *std::max_element(check.Plain.begin(), check.Plain.end())
            || QString(QTest::currentDataTag()).contains(u"nucleus") || QString(QTest::currentDataTag()).contains(u"escapes")
            || QString(QTest::currentDataTag()).contains(u"1e400"));
}

void TestDeepEngine::countsDoNotDependOnThreadsRunsOrBands()
{
    const int columns = Sanitized ? 48 : 96, rows = Sanitized ? 27 : 54;
    const auto picture = Prepared("0", "1", "1e-300", columns, rows, 3000);
    const std::vector<std::int32_t> one = AllCounts(*picture, 1);
    QVERIFY(!one.empty());
    QCOMPARE(AllCounts(*picture, 4), one);
    QCOMPARE(AllCounts(*Prepared("0", "1", "1e-300", columns, rows, 3000), 3), one);
    // A band computed alone.
    const std::vector<std::int32_t> band = AllCounts(*picture, 2, 10, 7);
    QCOMPARE(band, std::vector<std::int32_t>(one.begin() + 10 * columns, one.begin() + 17 * columns));
    // Without the skip tables the same pixels mostly agree (the tables are exact to a double's rounding).
    const auto plain = PrepareDeepPicture(picture->View, 3000, [] { return false; }, false);
    const std::vector<std::int32_t> unskipped = AllCounts(*plain, 4);
    std::int64_t same = 0;
    for (std::size_t k = 0; k < one.size(); ++k)
        same += unskipped[k] == one[k];
    QVERIFY2(same * 100 >= std::int64_t(one.size()) * 99, qPrintable(QString::number(same)));
}

void TestDeepEngine::everyKernelGivesThePlainLoopsCounts_data()
{
    QTest::addColumn<QString>("re");
    QTest::addColumn<QString>("im");
    QTest::addColumn<QString>("width");
    QTest::addColumn<int>("limit");
    // Table steps and single iterations side by side, escapes near the circle, rebases
    // at the orbit's end, wide offsets in and out, offsets beyond the doubles.
    QTest::newRow("1e-20 near i") << "-0.000000000000000000003" << "1.000000000000000000002" << "1e-20" << 5000;
    QTest::newRow("1e-60 at the tip") << "-2" << QString::fromStdString("0." + Zeros(61) + "7") << "1e-60" << 5000;
    QTest::newRow("reference escapes") << "0.40625" << "0.59375" << "1e-30" << 2000;
    QTest::newRow("1e-300 near i") << "0" << "1" << "1e-300" << 3000;
    QTest::newRow("1e-300 on a period-3 nucleus") << QString::fromStdString(Period3Nucleus(1200)) << "0" << "1e-300"
                                                  << 1000;
    QTest::newRow("1e400 wide") << "0" << "0" << "1e400" << 100;
}

void TestDeepEngine::everyKernelGivesThePlainLoopsCounts()
{
    QFETCH(QString, re);
    QFETCH(QString, im);
    QFETCH(QString, width);
    QFETCH(int, limit);
    // 37 columns: rows that end with lanes idle.
    const int columns = 37, rows = Sanitized ? 9 : 21;
    const auto picture = Prepared(re.toStdString(), im.toStdString(), width.toStdString(), columns, rows, limit);
    QVERIFY(picture);
    const DeepKernel& plain = DeepKernels().back();
    QCOMPARE(QString(plain.name), QStringLiteral("plain"));
    const std::vector<std::int32_t> expected = AllCounts(*picture, 2, 0, rows, plain);
    QVERIFY(!expected.empty());
    // The plain loop steps its lanes one by one: each pixel alone gives the same.
    for (int k = 0; k < columns * rows; k += 7) {
        std::int64_t skipped = 0;
        QCOMPARE(DeepPixelCount(*picture, k % columns, k / columns, std::atomic<bool>(false), skipped),
                 expected[std::size_t(k)]);
    }
    for (const DeepKernel& kernel : DeepKernels()) {
        if (!kernel.runnable()) {
            qInfo("%s does not run here", kernel.name);
            continue;
        }
        QCOMPARE(AllCounts(*picture, 2, 0, rows, kernel), expected);
    }
}

void TestDeepEngine::badViewsAreRefused_data()
{
    QTest::addColumn<QString>("re");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("message");
    const QString notANumber = QStringLiteral("is not a number");
    QTest::newRow("empty") << "" << "1e-5" << "RE \"\" " + notANumber;
    QTest::newRow("two points") << "1.2.3" << "1e-5" << notANumber;
    QTest::newRow("word") << "abc" << "1e-5" << notANumber;
    QTest::newRow("exponent without digits") << "1e" << "1e-5" << notANumber;
    QTest::newRow("decimal comma") << "0,5" << "1e-5" << notANumber;
    QTest::newRow("two signs") << "--1" << "1e-5" << notANumber;
    QTest::newRow("infinity") << "inf" << "1e-5" << notANumber;
    QTest::newRow("nan") << "nan" << "1e-5" << notANumber;
    QTest::newRow("space inside") << "1 5" << "1e-5" << notANumber;
    QTest::newRow("hexadecimal without digits") << "0x" << "1e-5" << notANumber;
    QTest::newRow("width malformed") << "0" << "1e-5x" << "W \"1e-5x\" " + notANumber;
    QTest::newRow("exponent of ten digits") << "0" << "1e-1000000000" << notANumber;
    QTest::newRow("width zero") << "0" << "0" << "the width must be above 0";
    QTest::newRow("width zero with exponent") << "0" << "0e-7" << "the width must be above 0";
    QTest::newRow("width negative") << "0" << "-1e-10" << "the width must be above 0";
    QTest::newRow("width past the cap") << "0" << "1e-5000" << "is too narrow";
}

void TestDeepEngine::badViewsAreRefused()
{
    QFETCH(QString, re);
    QFETCH(QString, width);
    QFETCH(QString, message);
    try {
        DeepView::make(re.toStdString(), "0", width.toStdString(), 320, 180);
        QFAIL("accepted");
    } catch (const EDeepView& error) {
        QVERIFY2(QString::fromStdString(error.what()).contains(message), error.what());
    }
}

void TestDeepEngine::precisionFollowsTheWidth()
{
    // A step of 2^-k needs about k + 64 bits; wide views the minimum; the cap holds.
    QCOMPARE(DeepView::make("0", "0", "1", 1, 1).Precision, mpfr_prec_t(66));
    const mpfr_prec_t narrow = DeepView::make("0", "0", "0x1p-1000", 1024, 1).Precision;
    QVERIFY2(narrow >= 1010 + 64 && narrow <= 1010 + 70, qPrintable(QString::number(narrow)));
    QVERIFY(DeepView::make("0", "0", "1e-4900", 1, 1).Precision <= MaxDeepPrecision);
    // Accepted forms.
    for (const char* text : {"1", "-0.75", "+.5", "1.", "1E+3", "0x1.8p-3", "-0X.8P1", "7e-1000"})
        QVERIFY2(IsDeepNumber(text), text);
}

QTEST_APPLESS_MAIN(TestDeepEngine)
#include "tst_deepengine.moc"
