// Jobs computed by a real FernolServ, driven and read back through the contract as a
// client does.
#include "CalcServer.h"
#include "OnePixelAtATime.h"

#include "CalcParams.h"
#include "EscapeCount.h"
#include "PixelBuffer.h"
#include "SafeFernolCalc.h"
#include "NextCoordinate.h"
#include "SlowOrbits.h"
#include "StripOrigin.h"

#include <QTest>

#include <random>
#include <vector>

namespace {

struct Job {
    std::int32_t ColStart = 0, Cols = 0, Lines = 0, IterMax = 250;
    double ReStart = -2.267, ImStart = -1.125, ReStep = 3.267 / 425, ImStep = 3.267 / 425;
};

// Just outside the cusp an orbit creeps through the channel for some 2e7 passes before
// it escapes, and no rule ends it sooner: every pixel costs the whole limit, 1e6 passes
// (1e4 in a sanitizer's build, whose passes cost a hundred times more), so a job of a
// few hundred pixels still runs when the test's next calls come, on a loaded machine too.
Job slowJob(std::int32_t cols = 20, std::int32_t lines = 20)
{
    return {0, cols, lines, sizeof(FERNOL_SANITIZER) > 1 ? 10000 : 1000000, 0.25 + 1e-15, 0.0, 1e-15, 1e-15};
}

void setJob(const SafeFernolCalc& calc, const Job& job)
{
    calc.Set_ColStart(job.ColStart);
    calc.Set_Cols(job.Cols);
    calc.Set_Lines(job.Lines);
    calc.Set_CurLine(0);
    calc.Set_ReStart(job.ReStart);
    calc.Set_ImStart(job.ImStart);
    calc.Set_ReStep(job.ReStep);
    calc.Set_ImStep(job.ImStep);
    calc.Set_IterMax(job.IterMax);
}

// What the engine must produce: columns from the strip's origin and rows from ImStart,
// each advanced by repeated addition.
std::vector<std::int32_t> expectedPixels(const Job& job)
{
    std::vector<std::int32_t> pixels;
    const std::int32_t scale = ColourStep(job.IterMax);
    double im = job.ImStart;
    for (std::int32_t row = 0; row < job.Lines; ++row) {
        double re = StripOrigin(job.ReStart, job.ColStart, job.ReStep);
        for (std::int32_t col = 0; col < job.Cols; ++col) {
            pixels.push_back(ColourValue(EscapeCount(re, im, job.IterMax), scale));
            re = NextCoordinate(re, job.ReStep);
        }
        im = NextCoordinate(im, job.ImStep);
    }
    return pixels;
}

bool complete(const SafeFernolCalc& calc)
{
    return calc.Calculating() && calc.CurLine() >= calc.Lines();
}

bool running(const SafeFernolCalc& calc)
{
    return calc.Calculating() && calc.CurLine() < calc.Lines();
}

CalcParams paramsOf(const Job& job)
{
    CalcParams params;
    params.ColStart = job.ColStart;
    params.Cols = job.Cols;
    params.Lines = job.Lines;
    params.IterMax = job.IterMax;
    params.ReStart = job.ReStart;
    params.ImStart = job.ImStart;
    params.ReStep = job.ReStep;
    params.ImStep = job.ImStep;
    return params;
}

// Near the set's boundary, where neighbouring pixels' counts differ: some 50 ms of work.
Job boundaryJob()
{
    return {0, 40, 30, 20000, -0.7454, 0.113, 2e-4, 2e-4};
}

// Just outside the cusp, where an orbit creeps through the channel for about pi / sqrt(e)
// passes before it escapes (e its distance from the cusp) and no rule ends it sooner:
// from e0 on, where that is some 0.8 of the limit, every pixel costs most of the limit,
// and every neighbour escapes at another pass, so the image tells where a change came.
// A sanitizer's build takes a hundred times longer a pass, and fewer.
Job cuspJob()
{
    const std::int32_t limit = sizeof(FERNOL_SANITIZER) > 1 ? 1000 : 100000;
    const double e0 = (4.0 / limit) * (4.0 / limit);
    return {0, 16, 48, limit, slow::CuspRe + e0, slow::CuspIm, e0 / 40, e0 / 40};
}

// Waits, polling, until the job has reached `row`, then a seeded number of reads more,
// so that what follows comes at a random moment inside a row.
std::int32_t reachRandomMoment(const SafeFernolCalc& calc, std::int32_t row, std::mt19937_64& random)
{
    std::int32_t line = 0;
    while ((line = calc.CurLine()) < row) {
    }
    for (auto reads = random() % 32; reads > 0; --reads)
        line = calc.CurLine();
    return line;
}

std::int32_t elementCount(const ole::Variant& pixels)
{
    return pixels.isArray() ? static_cast<std::int32_t>(pixels.array().byteSize()) : -1;
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void stripEqualsEscapeCount_data();
    void stripEqualsEscapeCount();
    void emptyJobsComplete_data();
    void emptyJobsComplete();
    void limitsOutsideTheScale_data();
    void limitsOutsideTheScale();
    void limitZeroIsReportedAndTheServerGoesOn();
    void oversizedJobsAreRefused_data();
    void oversizedJobsAreRefused();
    void resultsNoReplyCarriesAreRefusedAtStart_data();
    void resultsNoReplyCarriesAreRefusedAtStart();
    void stopWhileRunningKeepsProgressAndResult();
    void stopWhileQueuedComputesOnePixelAndNoResult();
    void restartWhileRunningPublishesOnlyTheNewJob_data();
    void restartWhileRunningPublishesOnlyTheNewJob();
    void changesWhileRunningTakeEffectAtAPixel_data();
    void changesWhileRunningTakeEffectAtAPixel();
    void callsOnAnotherCalculatorLeaveTheJobAsItIs_data();
    void callsOnAnotherCalculatorLeaveTheJobAsItIs();
    void secondJobRunsAfterTheFirstWithItsLatestValues();
    void releasedCalculatorFinishesItsJob();
    void quitDuringAJobWaitsForTheJob();
    void enlargedColsNeverOverrunTheBuffer();

private:
    std::unique_ptr<ServerSandbox> sandbox_;
    std::unique_ptr<CalcServer> server_;
    SafeFernolCalc create() const { return SafeFernolCalc(server_->create()); }
    QString output() const { return QString::fromLocal8Bit(server_->process()->readAll()); }
};

void TestEngine::initTestCase()
{
    qRegisterMetaType<Transport>();
}

void TestEngine::cleanup()
{
    server_.reset();
    sandbox_.reset();
}

// Each test gets a fresh server over the local socket unless it asks for TCP.
#define START_SERVER(transport)                                                                                      \
    sandbox_ = std::make_unique<ServerSandbox>();                                                                    \
    server_ = std::make_unique<CalcServer>(*sandbox_, transport);                                                    \
    QVERIFY2(server_->ready(), qPrintable(server_->error()))

void TestEngine::stripEqualsEscapeCount_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<std::int32_t>("colStart");
    QTest::newRow("first strip, local") << Transport::Local << 0;
    QTest::newRow("inner strip, local") << Transport::Local << 283;
    QTest::newRow("inner strip, tcp") << Transport::Tcp << 283;
}

void TestEngine::stripEqualsEscapeCount()
{
    QFETCH(Transport, transport);
    QFETCH(std::int32_t, colStart);
    START_SERVER(transport);
    const Job job{colStart, 31, 40};
    if (colStart > 0) {
        // The strip's origin must not be what repeated addition would give.
        double added = job.ReStart;
        for (std::int32_t i = 0; i < colStart; ++i)
            added = NextCoordinate(added, job.ReStep);
        QVERIFY(added != StripOrigin(job.ReStart, colStart, job.ReStep));
    }
    const SafeFernolCalc calc = create();
    setJob(calc, job);
    calc.StartCalc();
    QVERIFY(pollUntil([&] { return complete(calc); }));
    QCOMPARE(calc.CurLine(), job.Lines);
    QCOMPARE(ReadPixelBuffer(calc.VPixels(), job.Cols, job.Lines), expectedPixels(job));
}

void TestEngine::emptyJobsComplete_data()
{
    QTest::addColumn<std::int32_t>("cols");
    QTest::addColumn<std::int32_t>("lines");
    QTest::newRow("no lines") << 7 << 0;
    QTest::newRow("no columns") << 0 << 5;
    QTest::newRow("neither") << 0 << 0;
}

void TestEngine::emptyJobsComplete()
{
    QFETCH(std::int32_t, cols);
    QFETCH(std::int32_t, lines);
    START_SERVER(Transport::Local);
    const SafeFernolCalc calc = create();
    setJob(calc, Job{0, cols, lines});
    calc.Set_CurLine(-9);
    calc.StartCalc();
    QVERIFY(pollUntil([&] { return calc.CurLine() == lines; }));
    QVERIFY(calc.Calculating());
    QCOMPARE(elementCount(calc.VPixels()), 0);
}

void TestEngine::limitsOutsideTheScale_data()
{
    QTest::addColumn<std::int32_t>("limit");
    QTest::addColumn<std::int32_t>("everyPixel");
    // Above 16777216 the scale is 0; a negative limit still makes one pass (count 1).
    QTest::newRow("above the scale") << 16777217 << 0;
    QTest::newRow("negative") << -3 << 16777216 / -3;
    QTest::newRow("most negative") << std::numeric_limits<std::int32_t>::min() << 0;
}

void TestEngine::limitsOutsideTheScale()
{
    QFETCH(std::int32_t, limit);
    QFETCH(std::int32_t, everyPixel);
    START_SERVER(Transport::Local);
    // Outside the set, so even the large limit ends each pixel at once.
    Job job{0, 6, 4, limit, 1.0, 1.0, 0.01, 0.01};
    const SafeFernolCalc calc = create();
    setJob(calc, job);
    calc.StartCalc();
    QVERIFY(pollUntil([&] { return complete(calc); }));
    QCOMPARE(ReadPixelBuffer(calc.VPixels(), job.Cols, job.Lines), std::vector<std::int32_t>(24, everyPixel));
}

void TestEngine::limitZeroIsReportedAndTheServerGoesOn()
{
    START_SERVER(Transport::Local);
    const SafeFernolCalc failing = create();
    setJob(failing, Job{0, 3, 3, 0});
    failing.Set_CurLine(-1);
    failing.StartCalc();
    QVERIFY(pollUntil([&] { return output().contains("Division by zero"); }));
    QVERIFY(failing.Calculating());
    QCOMPARE(failing.CurLine(), -1);
    QVERIFY(!failing.VPixels().isArray());

    const SafeFernolCalc next = create();
    setJob(next, Job{0, 2, 2});
    next.StartCalc();
    QVERIFY(pollUntil([&] { return complete(next); }));
    QCOMPARE(ReadPixelBuffer(next.VPixels(), 2, 2), expectedPixels(Job{0, 2, 2}));
}

void TestEngine::oversizedJobsAreRefused_data()
{
    QTest::addColumn<std::int32_t>("cols");
    QTest::addColumn<std::int32_t>("lines");
    QTest::addColumn<QString>("report");
    QTest::newRow("negative") << -4 << 5 << "Invalid pixel buffer size: Cols -4, Lines 5";
    // Grown after StartCalc, beyond what a reply carries.
    QTest::newRow("grown beyond a reply")
        << 4096 << 4097 << "Job too large: Cols 4096, Lines 4097 need 67125248 bytes, this server takes at most 67104768";
}

void TestEngine::oversizedJobsAreRefused()
{
    QFETCH(std::int32_t, cols);
    QFETCH(std::int32_t, lines);
    QFETCH(QString, report);
    START_SERVER(Transport::Local);
    const SafeFernolCalc calc = create();
    const bool grown = cols > 0 && lines > 0;
    setJob(calc, Job{0, grown ? 1 : cols, grown ? 1 : lines});
    calc.Set_CurLine(-1);
    // The engine takes one job at a time: this one waits behind a slow one, grown meanwhile.
    const SafeFernolCalc slow = create();
    setJob(slow, slowJob());
    slow.StartCalc();
    calc.StartCalc();
    calc.Set_Cols(cols);
    calc.Set_Lines(lines);
    slow.StopCalc();
    QString seen;
    QVERIFY2(pollUntil([&] { return (seen += output()).contains(report); }), qPrintable(seen));
    QCOMPARE(calc.CurLine(), -1);

    const SafeFernolCalc next = create();
    setJob(next, Job{0, 2, 2});
    next.StartCalc();
    QVERIFY(pollUntil([&] { return complete(next); }));
}

void TestEngine::resultsNoReplyCarriesAreRefusedAtStart_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<std::int32_t>("cols");
    QTest::addColumn<std::int32_t>("lines");
    QTest::addColumn<QString>("message");
    QTest::newRow("beyond a reply")
        << QStringList{} << 4096 << 4097
        << "Job too large: Cols 4096, Lines 4097 need 67125248 bytes, this server takes at most 67104768 (the most "
           "one reply carries)";
    QTest::newRow("beyond 32 bits")
        << QStringList{} << 40000 << 20000
        << "Job too large: Cols 40000, Lines 20000 need 3200000000 bytes, this server takes at most 67104768 (the "
           "most one reply carries)";
    QTest::newRow("beyond the server's cap")
        << QStringList{"--max-job-mb", "1"} << 1024 << 257
        << "Job too large: Cols 1024, Lines 257 need 1052672 bytes, this server takes at most 1048576 (--max-job-mb)";
}

void TestEngine::resultsNoReplyCarriesAreRefusedAtStart()
{
    QFETCH(QStringList, options);
    QFETCH(std::int32_t, cols);
    QFETCH(std::int32_t, lines);
    QFETCH(QString, message);
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local, false, options);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    const ole::ComPtr<IFernolCalc> calc = server.create();
    QCOMPARE(calc->Set_Cols(cols), ole::S_OK);
    QCOMPARE(calc->Set_Lines(lines), ole::S_OK);
    try {
        SafeFernolCalc(calc).StartCalc();
        QFAIL("StartCalc took the job");
    } catch (const ole::EOleException& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
    ole::VARIANT_BOOL calculating = ole::VARIANT_TRUE;
    QCOMPARE(calc->Get_Calculating(&calculating), ole::S_OK);
    QCOMPARE(calculating, ole::VARIANT_FALSE);
}

void TestEngine::stopWhileRunningKeepsProgressAndResult()
{
    START_SERVER(Transport::Local);
    const SafeFernolCalc calc = create();
    const Job small{0, 3, 2};
    setJob(calc, small);
    calc.StartCalc();
    QVERIFY(pollUntil([&] { return complete(calc); }));
    const std::vector<std::int32_t> previous = ReadPixelBuffer(calc.VPixels(), 3, 2);

    setJob(calc, slowJob());
    calc.StartCalc();
    QVERIFY(pollUntil([&] { return calc.CurLine() >= 2; }));
    calc.StopCalc();
    const std::int32_t stoppedAt = calc.CurLine();
    QVERIFY(stoppedAt < 20);

    // A job queued behind it runs only once the stopped one has ended.
    const SafeFernolCalc after = create();
    setJob(after, small);
    after.StartCalc();
    QVERIFY(pollUntil([&] { return complete(after); }));
    QVERIFY(!calc.Calculating());
    QCOMPARE(calc.CurLine(), stoppedAt);
    QCOMPARE(ReadPixelBuffer(calc.VPixels(), 3, 2), previous);
}

void TestEngine::stopWhileQueuedComputesOnePixelAndNoResult()
{
    START_SERVER(Transport::Local);
    const SafeFernolCalc blocker = create();
    setJob(blocker, slowJob());
    blocker.StartCalc();
    QVERIFY(pollUntil([&] { return running(blocker); }));

    const SafeFernolCalc queued = create();
    setJob(queued, Job{0, 4, 4});
    queued.Set_CurLine(7);
    queued.StartCalc();
    queued.StopCalc();
    blocker.StopCalc();

    // The engine takes the stopped job, writes row 0 and ends after one pixel.
    QVERIFY(pollUntil([&] { return queued.CurLine() == 0; }));
    QVERIFY(!queued.Calculating());
    QVERIFY(!queued.VPixels().isArray());
}

void TestEngine::restartWhileRunningPublishesOnlyTheNewJob_data()
{
    QTest::addColumn<std::uint64_t>("seed");
    QTest::addColumn<bool>("deep");
    QTest::newRow("deep job, seed 1") << std::uint64_t(1) << true;
    for (std::uint64_t seed = 2; seed <= 4; ++seed)
        QTest::addRow("near the boundary, seed %d", int(seed)) << seed << false;
}

// Stopped and started again with other values at a random moment, as a client's new
// run does: whatever is complete next must be the new job's result, not pixels of the
// old one computed ahead.
void TestEngine::restartWhileRunningPublishesOnlyTheNewJob()
{
    QFETCH(std::uint64_t, seed);
    QFETCH(bool, deep);
    START_SERVER(Transport::Local);
    std::mt19937_64 random(seed);
    const SafeFernolCalc calc = create();
    const Job old = deep ? slowJob() : boundaryJob();
    setJob(calc, old);
    calc.StartCalc();
    reachRandomMoment(calc, std::int32_t(random() % std::uint64_t(old.Lines / 2)), random);

    Job renewed = boundaryJob();
    renewed.ColStart = 5;
    renewed.Cols = 9;
    renewed.IterMax = 3000;
    calc.StopCalc();
    calc.SetAll(WriteCalcParams(paramsOf(renewed)));
    calc.StartCalc();
    QVERIFY(pollUntil([&] { return complete(calc); }, 30000));
    QCOMPARE(ReadPixelBuffer(calc.VPixels(), renewed.Cols, renewed.Lines), expectedPixels(renewed));
}

void TestEngine::changesWhileRunningTakeEffectAtAPixel_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<std::uint64_t>("seed");
    for (const char* change : {"ReStep", "ImStep", "fewer Cols", "more Cols"})
        for (std::uint64_t seed = 1; seed <= 2; ++seed)
            QTest::addRow("%s, seed %d", change, int(seed)) << QString(change) << seed;
}

// A put at a random moment of a running job: the result must be what computing one
// pixel at a time gives with the change served after some pixel k, and k must lie
// between the row the client read as CurLine before its put and the one after it.
void TestEngine::changesWhileRunningTakeEffectAtAPixel()
{
    QFETCH(QString, change);
    QFETCH(std::uint64_t, seed);
    START_SERVER(Transport::Local);
    std::mt19937_64 random(seed);
    const Job job = cuspJob();
    const CalcParams before = paramsOf(job);
    CalcParams after = before;
    if (change == "ReStep")
        after.ReStep = 3e-4;
    else if (change == "ImStep")
        after.ImStep = 1e-4;
    else
        after.Cols = change == "fewer Cols" ? job.Cols - 11 : job.Cols + 9;
    // The put comes in the job's first eighth, with most of its slow pixels still to
    // come. The read after the put tells whether it came while the job ran; a test
    // thread held up for all the rest puts too late, and tries again.
    SafeFernolCalc calc;
    std::int32_t rowBefore = 0;
    std::int32_t rowAfter = job.Lines;
    for (int attempt = 0; rowAfter >= job.Lines; ++attempt) {
        QVERIFY2(attempt < 100, "every put came after its job's end");
        calc = create();
        setJob(calc, job);
        calc.StartCalc();
        rowBefore = reachRandomMoment(calc, std::int32_t(random() % std::uint64_t(job.Lines / 8)), random);
        if (change == "ReStep")
            calc.Set_ReStep(after.ReStep);
        else if (change == "ImStep")
            calc.Set_ImStep(after.ImStep);
        else
            calc.Set_Cols(after.Cols);
        rowAfter = calc.CurLine();
        QVERIFY(pollUntil([&] { return complete(calc); }, 30000));
    }
    const std::vector<std::int32_t> actual = ReadPixelBuffer(calc.VPixels(), job.Cols, job.Lines);

    // Without the change only pixels up to the last that may precede it are taken: the
    // slow rows after it are not computed here.
    CalcParams reached = before;
    reached.Lines = std::min(job.Lines, rowAfter + 2);
    std::vector<std::int32_t> unchanged = OnePixelAtATime(reached, reached, -1);
    unchanged.resize(std::size_t(job.Cols) * std::size_t(job.Lines));
    const std::int64_t first = std::int64_t(rowBefore) * job.Cols;
    const std::int64_t last = std::min<std::int64_t>(std::int64_t(rowAfter + 1) * job.Cols, job.Cols * job.Lines) - 1;
    std::int64_t changedAfter = -1;
    for (std::int64_t k = first; k <= last && changedAfter < 0; ++k)
        if (OnePixelAtATimeGives(actual, before, after, k, unchanged))
            changedAfter = k;
    QVERIFY2(changedAfter >= 0, qPrintable(QStringLiteral("no pixel from %1 to %2 (rows %3 to %4) gives this image")
                                               .arg(first).arg(last).arg(rowBefore).arg(rowAfter)));
}

void TestEngine::callsOnAnotherCalculatorLeaveTheJobAsItIs_data()
{
    QTest::addColumn<QString>("calls");
    QTest::addColumn<std::uint64_t>("seed");
    for (const char* calls : {"puts", "StartCalc", "StartCalc and StopCalc", "creation and release"})
        for (std::uint64_t seed = 1; seed <= 2; ++seed)
            QTest::addRow("%s, seed %d", calls, int(seed)) << QString(calls) << seed;
}

// Calls on another calculator at a random moment of a running job, which the server
// serves even while one of its pixels is in flight: the job's pixels are those of the
// one-pixel-at-a-time rule with no change at all, and the other calculator ends as that
// rule has it (a job started meanwhile runs after this one, with its values then; one
// stopped again publishes nothing).
void TestEngine::callsOnAnotherCalculatorLeaveTheJobAsItIs()
{
    QFETCH(QString, calls);
    QFETCH(std::uint64_t, seed);
    START_SERVER(Transport::Local);
    std::mt19937_64 random(seed);
    const SafeFernolCalc calc = create();
    const SafeFernolCalc other = create();
    const Job job = boundaryJob();
    Job otherJob{0, 6, 5, 3000, -0.7454, 0.12, 3e-4, 3e-4};
    setJob(calc, job);
    setJob(other, Job{0, 2, 2});
    calc.StartCalc();
    reachRandomMoment(calc, std::int32_t(random() % std::uint64_t(job.Lines - 2)), random);
    if (calls == "puts") {
        setJob(other, otherJob);
        other.SetAll(WriteCalcParams(paramsOf(otherJob)));
    } else if (calls == "creation and release") {
        SafeFernolCalc created = create();
        setJob(created, otherJob);
    } else {
        setJob(other, otherJob);
        // The engine writes it when it takes the job.
        other.Set_CurLine(-5);
        other.StartCalc();
        if (calls == "StartCalc and StopCalc")
            other.StopCalc();
    }
    QVERIFY(pollUntil([&] { return complete(calc); }, 30000));
    QCOMPARE(ReadPixelBuffer(calc.VPixels(), job.Cols, job.Lines), OnePixelAtATime(paramsOf(job), paramsOf(job), -1));
    if (calls == "StartCalc") {
        QVERIFY(pollUntil([&] { return complete(other); }, 30000));
        QCOMPARE(ReadPixelBuffer(other.VPixels(), otherJob.Cols, otherJob.Lines), expectedPixels(otherJob));
    } else if (calls == "StartCalc and StopCalc") {
        // Stopped in the queue, or, when the running job had ended by then, while it ran
        // or after it was complete: taken (row 0 written), and with a result only when
        // complete.
        QVERIFY(pollUntil([&] { return other.CurLine() >= 0; }));
        QVERIFY(!other.Calculating());
        const ole::Variant result = other.VPixels();
        if (result.isArray())
            QCOMPARE(ReadPixelBuffer(result, otherJob.Cols, otherJob.Lines), expectedPixels(otherJob));
    } else if (calls == "puts") {
        QCOMPARE(other.Cols(), otherJob.Cols);
        QCOMPARE(other.ImStep(), otherJob.ImStep);
        QVERIFY(!other.Calculating());
    }
}

void TestEngine::secondJobRunsAfterTheFirstWithItsLatestValues()
{
    START_SERVER(Transport::Local);
    const SafeFernolCalc first = create();
    const SafeFernolCalc second = create();
    const Job firstJob = slowJob();
    setJob(first, firstJob);
    first.StartCalc();
    QVERIFY(pollUntil([&] { return first.CurLine() >= 1; }));
    setJob(second, Job{0, 2, 2});
    second.Set_CurLine(-5);
    second.StartCalc();
    // Changed while it waits: the job runs with what its calculator holds when it begins.
    const Job secondJob{40, 8, 3};
    setJob(second, secondJob);
    second.Set_CurLine(-5);
    QVERIFY(running(first));
    QVERIFY(pollUntil([&] { return complete(second); }, 30000));
    QVERIFY(complete(first));
    QCOMPARE(ReadPixelBuffer(first.VPixels(), firstJob.Cols, firstJob.Lines), expectedPixels(firstJob));
    QCOMPARE(ReadPixelBuffer(second.VPixels(), secondJob.Cols, secondJob.Lines), expectedPixels(secondJob));
}

void TestEngine::releasedCalculatorFinishesItsJob()
{
    START_SERVER(Transport::Local);
    SafeFernolCalc calc = create();
    setJob(calc, slowJob(10, 10));
    calc.StartCalc();
    QVERIFY(pollUntil([&] { return calc.CurLine() >= 1; }));
    calc = SafeFernolCalc();
    // The server was started by activation: it ends once the job has let go of its
    // last calculator, normally.
    QVERIFY(ServerSandbox::waitForEnd(server_->process(), 30000));
    QCOMPARE(server_->process()->exitStatus(), QProcess::NormalExit);
    QCOMPARE(server_->process()->exitCode(), 0);
}

void TestEngine::quitDuringAJobWaitsForTheJob()
{
    START_SERVER(Transport::Tcp);
    const SafeFernolCalc calc = create();
    setJob(calc, slowJob(10, 20));
    calc.StartCalc();
    QVERIFY(pollUntil([&] { return calc.CurLine() >= 1; }));
    calc.Shutdown();
    // Still computing, and still serving calls, after the quit.
    const std::int32_t atQuit = calc.CurLine();
    QVERIFY(pollUntil([&] {
        try {
            return calc.CurLine() > atQuit;
        } catch (const std::exception&) {
            return true;
        }
    }));
    QVERIFY(ServerSandbox::waitForEnd(server_->process(), 30000));
    QCOMPARE(server_->process()->exitCode(), 0);
}

void TestEngine::enlargedColsNeverOverrunTheBuffer()
{
    START_SERVER(Transport::Local);
    const SafeFernolCalc calc = create();
    const Job job = slowJob(4, 30);
    setJob(calc, job);
    calc.StartCalc();
    QVERIFY(pollUntil([&] { return calc.CurLine() >= 1; }));
    calc.Set_Cols(1000);
    // The rows still to come only fill the room the buffer has; the job completes.
    QVERIFY(pollUntil([&] { return calc.CurLine() >= job.Lines; }, 60000));
    QVERIFY(calc.Calculating());
    QCOMPARE(elementCount(calc.VPixels()), 4 * job.Cols * job.Lines);
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
