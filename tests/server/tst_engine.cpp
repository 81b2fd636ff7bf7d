// The engine against a calculator that notes every member call, so the moments of its
// reads and writes, and the effect of calls served between pixels, are seen exactly.
#include "ServerFixture.h"

#include "FakeFernolCalc.h"
#include "OnePixelAtATime.h"

#include "EscapeCount.h"
#include "NextCoordinate.h"
#include "PixelBuffer.h"
#include "StripOrigin.h"
#include "FloatingPoint.h"

#include <QTest>

#include <cmath>
#include <random>

namespace {

// Joins a server fixture and a fake calculator in one job that a test can adjust before Start. The
// tests work on the fake directly through Calc: values holds the job, onCall is a hook run at
// member calls, and calls is the trace.
struct Engine {
    ServerFixture Fixture{StartMode::Standalone};
    ole::ComPtr<FakeFernolCalc> Calc{ole::MakeComObject<FakeFernolCalc>()};

    // The starts and steps are binary fractions such as -2.0 and 0.25, so adding them is exact and
    // no rounding blurs a test that is about timing. The tests that need rounding or a boundary
    // region overwrite them.
    explicit Engine(std::int32_t cols = 2, std::int32_t lines = 2)
    {
        CalcParams& v = Calc->values;
        v.Cols = cols;
        v.Lines = lines;
        v.IterMax = 250;
        v.ReStart = -2.0;
        v.ImStart = -1.0;
        v.ReStep = 0.25;
        v.ImStep = 0.5;
        v.ColStart = 3;
    }
    // As StartCalc does.
    void Start()
    {
        // The flag goes up before the calculator is queued, so a queued job is already marked as
        // running when Calculate takes it.
        Calc->calculating = true;
        Fixture.Form->PendingCalc.Enqueue(ole::ComPtr<IFernolCalc>(Calc.get()));
    }
    void Run()
    {
        // Drops what setting up or an earlier run noted, so the list holds just the calls of this
        // run.
        Calc->calls.clear();
        Fixture.Form->Calculate();
    }
    std::vector<std::int32_t> Result() const
    {
        // Sizes the result by the values as they stand now. This is right only if Cols and Lines
        // did not change during the job; tests that change them read the buffer with the starting
        // size instead.
        return ReadPixelBuffer(Calc->pixels, Calc->values.Cols, Calc->values.Lines);
    }
    QString Status() const { return Fixture.Form->lStatus->text(); }
};

// The two reads that follow each pixel, in this order. The hooks below act on Get_Calculating, so
// a change made there comes after the step for the next pixel has already been read.
QStringList pixelReads() { return {"Get_ReStep", "Get_Calculating"}; }

} // namespace

class TestEngine : public QObject {
    Q_OBJECT
private slots:
    void readsAndWritesAtTheirMoments();
    void callsServedBetweenPixels_data();
    void callsServedBetweenPixels();
    void restartWithinOnePassPublishesNothing();
    void changesAtRandomPixels_data();
    void changesAtRandomPixels();
    void stepsRoundOnceFromExtended_data();
    void stepsRoundOnceFromExtended();
    void errorsLeaveTheCalculatorAsFound_data();
    void errorsLeaveTheCalculatorAsFound();
};

// Pins the complete trace of a 2 by 2 job: 8 reads before the first row, 7 calls for each row and
// 4 at the end, 26 in all. An added, dropped or moved call fails here, even if the pixels stay
// right.
void TestEngine::readsAndWritesAtTheirMoments()
{
    Engine engine;
    engine.Start();
    engine.Run();
    QStringList expected{"Get_Cols", "Get_Lines", "Get_ImStart", "Get_IterMax", "Get_ColStart",
                         "Get_ReStep", "Get_ReStart", "Get_Lines"};
    // Cols is read at the start of each row, ReStep after each pixel and ImStep after each row.
    // These places decide when a client's change takes effect, which the next test checks by
    // value.
    for (int row = 0; row < 2; ++row)
        expected << QString("Set_CurLine %1").arg(row) << "Get_Cols" << pixelReads() << pixelReads() << "Get_ImStep";
    // The closing Get_Lines supplies the last CurLine, here 2. The published array runs from 0 to
    // 15 because 2 by 2 pixels of four bytes make 16 bytes.
    expected << "Get_Lines" << "Set_CurLine 2" << "Get_Calculating"
             << "Set_VPixels VT_ARRAY|VT_UI1 [0..15]";
    QCOMPARE(engine.Calc->calls, expected);
    QCOMPARE(engine.Status(), QString("Idle"));
    QVERIFY(engine.Fixture.Form->PendingCalc.Empty());
}

void TestEngine::callsServedBetweenPixels_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("ReStep, from the next column") << "ReStep";
    QTest::newRow("ImStep, from the next row") << "ImStep";
    QTest::newRow("Cols, from the next row") << "Cols";
    QTest::newRow("start values, never") << "start values";
    QTest::newRow("Lines, only the last CurLine") << "Lines";
}

// Values a client sets after the first pixel, and where the engine must see them.
void TestEngine::callsServedBetweenPixels()
{
    QFETCH(QString, change);
    // Three columns are the fewest that show both steps in row 0: the way into column 1 still uses
    // the old ReStep, the way into column 2 the new one.
    Engine engine(3, 2);
    const CalcParams start = engine.Calc->values;
    CalcParams& v = engine.Calc->values;
    bool changed = false;
    engine.Calc->onCall = [&](const QString& call) {
        // Acts once, at the check after the first pixel. Later checks must leave the values alone,
        // or the moment of the change would no longer be known.
        if (changed || call != "Get_Calculating")
            return;
        changed = true;
        if (change == "ReStep")
            v.ReStep = 0.125;
        else if (change == "ImStep")
            v.ImStep = 0.75;
        else if (change == "Cols")
            v.Cols = 1;
        else if (change == "Lines")
            v.Lines = 9;
        else {
            // These four are read before the first row and not again, so even such distant values
            // must leave the picture as the starting values give it.
            v.ImStart = 5.0;
            v.IterMax = 3;
            v.ColStart = 0;
            v.ReStart = 7.0;
        }
    };
    engine.Start();
    engine.Run();

    // Row 0: x0, then ReStep as read after each pixel; row 1 restarts at x0.
    const double x0 = StripOrigin(start.ReStart, start.ColStart, start.ReStep);
    const double step1 = change == "ReStep" ? 0.125 : start.ReStep;
    // ImStep is read when row 0 is finished, after the change, so row 1 already lies at the new
    // distance: -1.0 + 0.75 = -0.25 instead of -0.5.
    const double im1 = NextCoordinate(start.ImStart, change == "ImStep" ? 0.75 : start.ImStep);
    const std::int32_t row1Cols = change == "Cols" ? 1 : 3;
    const std::int32_t scale = ColourStep(start.IterMax);
    std::vector<std::int32_t> expected;
    double re = x0;
    // The column is raised before the coordinate moves, so col == 1 is the move into column 1.
    // With ReStep changed, the offsets from x0 are 0, 0.25 and then 0.25 + 0.125 = 0.375.
    for (int col = 0; col < 3; ++col, re = NextCoordinate(re, col == 1 ? start.ReStep : step1))
        expected.push_back(ColourValue(EscapeCount(re, start.ImStart, start.IterMax), scale));
    re = x0;
    // Row 1 starts again at the x0 found from the starting values and uses the new step
    // throughout, giving offsets 0, 0.125 and 0.25 in the ReStep case.
    for (int col = 0; col < row1Cols; ++col, re = NextCoordinate(re, step1))
        expected.push_back(ColourValue(EscapeCount(re, im1, start.IterMax), scale));
    // The buffer keeps its starting size of 3 by 2. With Cols cut to 1, row 1 fills one pixel and
    // the other two stay 0.
    expected.resize(6, 0);

    const std::vector<std::int32_t> pixels = ReadPixelBuffer(engine.Calc->pixels, 3, 2);
    QCOMPARE(pixels, expected);
    // The number of rows is fixed at the start, so Lines = 9 adds no rows and shows only in the
    // final CurLine.
    QCOMPARE(v.CurLine, change == "Lines" ? 9 : 2);
}

// A restart between two pixels leaves the flag true, just as it was, so the flag alone cannot tell
// the old job from the new. The old job must still end without publishing, and the queued entry
// must survive it.
void TestEngine::restartWithinOnePassPublishesNothing()
{
    Engine engine(4, 3);
    CalcQueue& queue = engine.Fixture.Form->PendingCalc;
    bool restarted = false;
    // Stop, new values and a new start all served between two pixels.
    engine.Calc->onCall = [&](const QString& call) {
        if (restarted || call != "Get_Calculating")
            return;
        restarted = true;
        engine.Calc->calculating = false;
        engine.Calc->values.IterMax = 20;
        engine.Calc->calculating = true;
        queue.Enqueue(ole::ComPtr<IFernolCalc>(engine.Calc.get()));
    };
    engine.Start();
    engine.Run();
    // The filter matches part of the text, so a write of pixels with any bounds would be found.
    QVERIFY(engine.Calc->calls.filter("Set_VPixels").isEmpty());
    // The job was dropped in row 0, so CurLine was neither moved to a later row nor set to the
    // final count.
    QCOMPARE(engine.Calc->values.CurLine, 0);
    QVERIFY(queue.Contains(engine.Calc.get()));

    // The new job runs next, with the new limit.
    engine.Run();
    CalcParams job = engine.Calc->values;
    std::vector<std::int32_t> expected;
    double im = job.ImStart;
    for (int row = 0; row < job.Lines; ++row, im = NextCoordinate(im, job.ImStep)) {
        double re = StripOrigin(job.ReStart, job.ColStart, job.ReStep);
        for (int col = 0; col < job.Cols; ++col, re = NextCoordinate(re, job.ReStep))
            expected.push_back(ColourValue(EscapeCount(re, im, 20), ColourStep(20)));
    }
    QCOMPARE(engine.Result(), expected);
}

void TestEngine::changesAtRandomPixels_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<std::uint64_t>("seed");
    // Five changes with three seeds each make 15 rows. The seed is part of the row name, so a
    // failing case can be run again alone.
    for (const char* change : {"ReStep", "ImStep", "fewer Cols", "more Cols", "restart"})
        for (std::uint64_t seed = 1; seed <= 3; ++seed)
            QTest::addRow("%s, seed %d", change, int(seed)) << QString(change) << seed;
}

// A client's change served between two pixels anywhere in a job near the set's
// boundary, where every neighbour differs: the job computed ahead on the old values
// must give exactly what computing one pixel at a time gives, the change taking effect
// at that pixel.
void TestEngine::changesAtRandomPixels()
{
    QFETCH(QString, change);
    QFETCH(std::uint64_t, seed);
    Engine engine(12, 9);
    CalcParams& v = engine.Calc->values;
    v.IterMax = 3000;
    v.ReStart = -0.7454;
    v.ImStart = 0.113;
    v.ReStep = v.ImStep = 2e-4;
    const CalcParams before = v;
    CalcParams after = before;
    std::mt19937_64 random(seed);
    // Picks a pixel number from 0 to 107 in the 12 by 9 job. The raw output of this generator is
    // fixed by the C++ standard, so a seed means the same pixel on each platform, which a standard
    // distribution would not promise.
    const int changedAfter = int(random() % std::uint64_t(before.Cols * before.Lines));
    if (change == "ReStep")
        after.ReStep = 3e-4;
    else if (change == "ImStep")
        after.ImStep = 1e-4;
    else if (change == "fewer Cols")
        after.Cols = 5;
    else if (change == "more Cols")
        after.Cols = 17;
    else
        after.IterMax = 700;

    int pixel = 0;
    engine.Calc->onCall = [&](const QString& call) {
        // Pixels are counted by their Get_Calculating calls. The old count is compared, so 0 means
        // just after the first pixel, and the count passes the chosen number once. The check after
        // the last row would be number 108, out of range.
        if (call != "Get_Calculating" || pixel++ != changedAfter)
            return;
        if (change == "restart") {
            // Stopped, set anew and started again within one pass of the pump.
            engine.Calc->calculating = false;
            v = after;
            engine.Calc->calculating = true;
            engine.Fixture.Form->PendingCalc.Enqueue(ole::ComPtr<IFernolCalc>(engine.Calc.get()));
        } else {
            // Replaces the whole set of values, so CurLine also falls back to what it was before
            // the start. Only the pixels are compared afterwards.
            v = after;
        }
    };
    engine.Start();
    engine.Run();
    if (change != "restart") {
        // The buffer is read with the starting size even when Cols became 5 or 17, since its
        // layout is fixed when the job begins.
        QCOMPARE(ReadPixelBuffer(engine.Calc->pixels, before.Cols, before.Lines),
                 OnePixelAtATime(before, after, changedAfter));
        return;
    }
    QVERIFY(!engine.Calc->pixels.isArray());
    QVERIFY(engine.Fixture.Form->PendingCalc.Contains(engine.Calc.get()));
    engine.Calc->onCall = {};
    engine.Run();
    // Both parameter sets are the same here, so the reference describes a job without any change.
    QCOMPARE(engine.Result(), OnePixelAtATime(after, after, -1));
}

void TestEngine::stepsRoundOnceFromExtended_data()
{
    // Steps whose sums land just beside a tie of the rounding to double, above and
    // below, so a plain double addition gives other coordinates: near the set's
    // boundary at limit 5000 that changes pixels. Below the tie the two differ only
    // from an odd last bit on, so those rows start one unit further.
    QTest::addColumn<std::int32_t>("colStart");
    QTest::addColumn<double>("reStart");
    QTest::addColumn<double>("imStart");
    QTest::addColumn<double>("step");
    // Near 0.74 doubles lie 2^-53 apart, so 2^-46 is 128 whole units and 2^-54 exactly half a
    // unit: the tie. The 2^-80 added or taken below decides a plain double addition, but is lost
    // in a 64-bit significand, whose spacing there is 2^-64.
    const double base = std::ldexp(1.0, -46) + std::ldexp(1.0, -54);
    const double re = -0.7436438870371;
    const double im = 0.1318259042053 - 6 * std::ldexp(1.0, -46);
    // Each start moves by one unit in the direction its coordinate is stepped, which flips the
    // last bit and so the side to which a tie rounds.
    const double reOdd = std::nextafter(re, 0.0);
    const double imOdd = std::nextafter(im, 1.0);
    QTest::newRow("above the tie") << 0 << re << im << base + std::ldexp(1.0, -80);
    QTest::newRow("below the tie") << 0 << reOdd << imOdd << base - std::ldexp(1.0, -80);
    QTest::newRow("above the tie, inner strip") << 8 << re << im << base + std::ldexp(1.0, -80);
    QTest::newRow("below the tie, inner strip") << 8 << reOdd << imOdd << base - std::ldexp(1.0, -80);
}

void TestEngine::stepsRoundOnceFromExtended()
{
    QFETCH(std::int32_t, colStart);
    QFETCH(double, reStart);
    QFETCH(double, imStart);
    QFETCH(double, step);
    Engine engine(16, 12);
    CalcParams& job = engine.Calc->values;
    job.IterMax = 5000;
    job.ColStart = colStart;
    job.ReStart = reStart;
    job.ImStart = imStart;
    job.ReStep = step;
    // A quarter of the step: the same ties for the rows' coordinates, which lie in a
    // binade two below.
    job.ImStep = step / 4;
    engine.Start();
    engine.Run();

    // Computes the whole picture with the addition passed in. The origin and the escape count are
    // the same for both uses, so two results can differ only through the stepping.
    const auto strip = [&](auto next) {
        std::vector<std::int32_t> pixels;
        double im = job.ImStart;
        for (int row = 0; row < job.Lines; ++row, im = next(im, job.ImStep)) {
            double re = StripOrigin(job.ReStart, job.ColStart, job.ReStep);
            for (int col = 0; col < job.Cols; ++col, re = next(re, job.ReStep))
                pixels.push_back(ColourValue(EscapeCount(re, im, job.IterMax), ColourStep(job.IterMax)));
        }
        return pixels;
    };
    const std::vector<std::int32_t> expected = strip([](double v, double s) { return NextCoordinate(v, s); });
    // Proves that the row can tell the two additions apart; otherwise an engine using plain
    // addition would pass unnoticed. The volatile variable makes the old coordinate be stored and
    // read back as a double, so no wider register value is carried along.
    QVERIFY(expected != strip([](double v, double s) {
                volatile double sum = v;
                return sum + s;
            }));
    QCOMPARE(engine.Result(), expected);
}

void TestEngine::errorsLeaveTheCalculatorAsFound_data()
{
    QTest::addColumn<std::int32_t>("iterMax");
    QTest::addColumn<double>("reStart");
    QTest::addColumn<QString>("error");
    QTest::addColumn<std::int32_t>("curLine");
    QTest::addColumn<QString>("status");
    // The error comes before the first CurLine is written, so the -1 set by the test and the idle
    // status both remain.
    QTest::newRow("limit 0, before any row") << 0 << -2.0 << "Division by zero" << -1 << "Idle";
    // The square of 1e300 is far beyond the largest double, about 1.8e308. Row 0 has been
    // announced by then, so CurLine and the status show 0.
    QTest::newRow("overflow in the iteration") << 250 << 1e300 << "Floating point overflow" << 0 << "Calc, Line: 0";
}

void TestEngine::errorsLeaveTheCalculatorAsFound()
{
    QFETCH(std::int32_t, iterMax);
    QFETCH(double, reStart);
    QFETCH(QString, error);
    QFETCH(std::int32_t, curLine);
    QFETCH(QString, status);
    Engine engine;
    engine.Calc->values.IterMax = iterMax;
    engine.Calc->values.ReStart = reStart;
    // No row has the number -1, so it tells an untouched CurLine from one set to row 0.
    engine.Calc->values.CurLine = -1;
    engine.Start();
    QString raised;
    try {
        engine.Run();
    } catch (const std::exception& e) {
        raised = e.what();
    }
    // Floating-point flags stay set until cleared, so the overflow must not reach the comparisons
    // below or the next test.
    faults::clearFloatingPoint();
    QCOMPARE(raised, error);
    // An error leaves the flag up and publishes nothing, but the queue entry is used up: the job
    // is not tried again by itself.
    QVERIFY(engine.Calc->calculating);
    QCOMPARE(engine.Calc->values.CurLine, curLine);
    QVERIFY(!engine.Calc->pixels.isArray());
    QCOMPARE(engine.Status(), status);
    QVERIFY(engine.Fixture.Form->PendingCalc.Empty());
}

QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
