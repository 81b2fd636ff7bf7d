// Scans computed ahead against the plain loop, pixel by pixel, while the values the
// caller reads (steps, row starts, row lengths) change at seeded random pixels: every
// count and every fault must be the one EscapeCount gives at the point the caller
// reached, whatever was computed ahead.
#include "EscapeCount.h"
#include "KernelChoice.h"
#include "NextCoordinate.h"
#include "PixelsAhead.h"
#include "SlowOrbits.h"

#include <QTest>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <algorithm>
#include <random>

Q_DECLARE_METATYPE(const KernelVariant*)

namespace {

constexpr int Watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
constexpr std::chrono::microseconds Budget(20);

// How the caller's values change: the chance per pixel (steps) or per row (the rest).
struct Changes {
    double reStep = 0, imStep = 0, cols = 0, rowStart = 0;
    // The guess handed over is off by these factors: every point ahead, or every point
    // of the rows ahead, is wrong.
    double reGuessOff = 1, imGuessOff = 1;
};

struct View {
    double rowStart, imStart, reStep, imStep;
    int cols, rows;
    std::int32_t limit;
    int rowsGuessed = 0; // the guess holds these rows more than the caller computes
};

// Near the boundary of the main cardioid, where neighbouring pixels' counts differ.
constexpr View Boundary{-0.80, 0.10, 2e-3, 2e-3, 24, 20, 3000};

// Drives `ahead` as the engine drives it: the row's values read at its start, the
// step read after every pixel, each guess the values last read. Returns the first pixel
// whose count or flags differ from EscapeCount's, described, or an empty string.
QString Drive(PixelsAhead& ahead, const View& view, const Changes& changes, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> chance(0, 1);
    const auto changed = [&](double p) { return p > 0 && chance(random) < p; };
    const auto otherStep = [&] { return view.reStep * (0.5 + chance(random)); };
    double reStep = view.reStep, imStep = view.imStep, rowStart = view.rowStart;
    int cols = view.cols;
    double im = view.imStart;
    ScanGuess guess{.rowStart = rowStart,
                    .reStep = reStep * changes.reGuessOff,
                    .imStep = imStep * changes.imGuessOff,
                    .rows = view.rows + view.rowsGuessed};
    for (int row = 0; row < view.rows; ++row) {
        if (changed(changes.cols))
            cols = 1 + int(random() % (2 * view.cols));
        if (changed(changes.rowStart))
            rowStart = view.rowStart + otherStep();
        guess.cols = cols;
        guess.rowStart = rowStart;
        double re = rowStart;
        for (int col = 0; col < cols; ++col) {
            std::feclearexcept(FE_ALL_EXCEPT);
            const std::int32_t count = ahead.count(row, col, re, im, guess);
            const int flags = std::fetestexcept(Watched);
            std::feclearexcept(FE_ALL_EXCEPT);
            const std::int32_t expected = EscapeCount(re, im, view.limit);
            const int expectedFlags = std::fetestexcept(Watched);
            std::feclearexcept(FE_ALL_EXCEPT);
            if (count != expected || flags != expectedFlags)
                return QStringLiteral("pixel (%1, %2) at %3 %4 i: count %5, flags %6; EscapeCount %7, flags %8")
                    .arg(col).arg(row).arg(re, 0, 'a').arg(im, 0, 'a')
                    .arg(count).arg(flags).arg(expected).arg(expectedFlags);
            if (changed(changes.reStep))
                reStep = otherStep();
            guess.reStep = reStep * changes.reGuessOff;
            re = NextCoordinate(re, reStep);
        }
        if (changed(changes.imStep))
            imStep = otherStep();
        guess.imStep = imStep * changes.imGuessOff;
        im = NextCoordinate(im, imStep);
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Changes)
Q_DECLARE_METATYPE(View)

class TestPixelsAhead : public QObject {
    Q_OBJECT
private slots:
    void countsAreThoseOfThePointReached_data();
    void countsAreThoseOfThePointReached();
    void faultsComeWithTheirPixelOnly_data();
    void faultsComeWithTheirPixelOnly();
    void servesWhileAPixelIsInFlight_data();
    void servesWhileAPixelIsInFlight();
    void asksForServiceAtLeastEvery16thPixel();
};

void TestPixelsAhead::countsAreThoseOfThePointReached_data()
{
    QTest::addColumn<const KernelVariant*>("variant");
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<std::uint64_t>("seed");
    const QList<std::pair<const char*, Changes>> cases{
        {"steady", {}},
        {"ReStep now and then", {.reStep = 0.02}},
        {"ImStep now and then", {.imStep = 0.2}},
        {"row lengths now and then", {.cols = 0.3}},
        {"row starts now and then", {.rowStart = 0.3}},
        {"everything, often", {.reStep = 0.1, .imStep = 0.5, .cols = 0.5, .rowStart = 0.5}},
        {"every guess wrong", {.reGuessOff = 1.5}},
    };
    for (const KernelVariant* v : KernelVariants()) {
        if (!v->runnable())
            continue;
        std::uint64_t seed = 1;
        for (const auto& [name, changes] : cases)
            QTest::addRow("%s, %s", v->name, name) << v << changes << seed++;
    }
}

void TestPixelsAhead::countsAreThoseOfThePointReached()
{
    QFETCH(const KernelVariant*, variant);
    QFETCH(Changes, changes);
    QFETCH(std::uint64_t, seed);
    PixelsAhead ahead(Boundary.limit, *variant, {}, Budget);
    QCOMPARE(Drive(ahead, Boundary, changes, seed), QString());
    if (changes.reStep == 0 && changes.imStep == 0 && changes.cols == 0 && changes.rowStart == 0
        && changes.reGuessOff == 1 && changes.imGuessOff == 1)
        QCOMPARE(ahead.discarded(), std::int64_t(0));
    else
        QVERIFY(ahead.discarded() > 0);
}

void TestPixelsAhead::faultsComeWithTheirPixelOnly_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<Changes>("changes");
    // Huge parts overflow in the iteration. The guess holds rows the caller never
    // computes, whose coordinates overflow; they are pushed between pixels, far more
    // rows on than are pushed at once.
    QTest::newRow("overflowing points") << View{1e300, 0, -1e299, -1e299, 8, 3, 50} << Changes{};
    QTest::newRow("coordinates ahead overflow") << View{0.3, 0.1, 0.01, 3e306, 100, 60, 50, 100} << Changes{};
    QTest::newRow("infinite and NaN points") << View{-INFINITY, 0, DBL_MAX, DBL_MAX, 6, 3, 50} << Changes{};
}

void TestPixelsAhead::faultsComeWithTheirPixelOnly()
{
    QFETCH(View, view);
    QFETCH(Changes, changes);
    PixelsAhead ahead(view.limit, {}, Budget);
    QCOMPARE(Drive(ahead, view, changes, 7), QString());
}

void TestPixelsAhead::servesWhileAPixelIsInFlight_data()
{
    QTest::addColumn<bool>("changeWaits");
    QTest::newRow("nothing waits: the lanes go on") << false;
    QTest::newRow("a change waits: the pixel is finished alone") << true;
}

// Points at the cusp at a high limit: each pixel runs long enough to be served around,
// and a pixel finished alone is still the plain loop's.
void TestPixelsAhead::servesWhileAPixelIsInFlight()
{
    QFETCH(bool, changeWaits);
    int serves = 0;
    const View deep{slow::CuspRe, slow::CuspIm, slow::SlowStep, slow::SlowStep, 3, 2, 500000};
    PixelsAhead ahead(deep.limit, [&] {
        ++serves;
        return changeWaits;
    }, Budget);
    QCOMPARE(Drive(ahead, deep, {}, 3), QString());
    QVERIFY(serves > 0);
}

// The caller's pump is skipped only for counts taken at once: never more than 15 in a
// row, and never after a count that had to wait (the first, one off the guess).
void TestPixelsAhead::asksForServiceAtLeastEvery16thPixel()
{
    const View far{2.0, 2.0, 1e-3, 1e-3, 100, 10, 50};
    PixelsAhead ahead(far.limit, {}, Budget);
    const ScanGuess guess{.rowStart = far.rowStart, .reStep = far.reStep, .imStep = far.imStep, .cols = far.cols,
                          .rows = far.rows};
    int skipped = 0, mostSkipped = 0;
    double im = far.imStart;
    for (int row = 0; row < far.rows; ++row) {
        double re = far.rowStart;
        for (int col = 0; col < far.cols; ++col) {
            // Pixel 500 is off the guess: it waits for its own count.
            const double reached = row * far.cols + col == 500 ? re + 0.5 : re;
            QCOMPARE(ahead.count(row, col, reached, im, guess), EscapeCount(reached, im, far.limit));
            if (row * far.cols + col == 0 || reached != re)
                QVERIFY(ahead.worthServing());
            skipped = ahead.worthServing() ? 0 : skipped + 1;
            mostSkipped = std::max(mostSkipped, skipped);
            re = NextCoordinate(re, far.reStep);
        }
        im = NextCoordinate(im, far.imStep);
    }
    QCOMPARE(mostSkipped, 15);
}

QTEST_APPLESS_MAIN(TestPixelsAhead)
#include "tst_pixelsahead.moc"
