// Start, SendNextJob and the collection that hands out further strips, with in-process
// calculators that finish when the test says so.
#include "FakeCalculator.h"
#include "FormFixture.h"

#include "CalcParams.h"
#include "HResult.h"

#include <QTest>

using Strips = QList<QPair<int, int>>;
// Test columns hold their values in a QVariant, so the list of (first column, column count) pairs
// is declared as a metatype.
Q_DECLARE_METATYPE(Strips)

namespace {

// Finishes every started job and lets the timer collect, until no calculator calculates.
void RunToEnd(TForm1& form, const QList<FakeCalculator*>& fakes)
{
    // The bound turns a run that keeps handing out strips into a failure instead of a hang. One
    // server with 20 jobs takes 20 rounds; the 21st finds nothing calculating and returns.
    for (int tick = 0; tick < 100; ++tick) {
        bool any = false;
        for (FakeCalculator* fake : fakes) {
            if (fake->calculating) {
                fake->finish();
                any = true;
            }
        }
        if (!any)
            return;
        // A finished calculator stays marked as calculating until this tick stops and collects it,
        // so the next round sees the mark only on one that got a further strip.
        form.Timer1Timer();
    }
    // QFAIL returns from this helper alone: the test is marked as failed, but the caller goes on
    // with its next checks.
    QFAIL("the run did not end");
}

} // namespace

class TestJobs : public QObject {
    Q_OBJECT
private slots:
    void strips_data();
    void strips();
    void jobValues_data();
    void jobValues();
    void startWithEmptyListDoesNothing();
    void lostCalculatorPassesItsStripOn();
    void calculatorLostAtStartLeavesItsStripToTheNext();
};

void TestJobs::strips_data()
{
    QTest::addColumn<int>("servers");
    QTest::addColumn<int>("jobsPerServer");
    QTest::addColumn<bool>("local");
    QTest::addColumn<int>("colsPerJob");
    // The strips each calculator received, the local one last.
    QTest::addColumn<QList<Strips>>("received");

    // In these rows the width is 425 / (calculators x jobs) + 1 in integer division: 425 / 1 + 1 =
    // 426 here, 425 / 3 + 1 = 142 for three servers. The last strip is cut at the right edge,
    // hence 425 columns.
    QTest::newRow("1 server x 1 job") << 1 << 1 << false << 426 << QList<Strips>{{{0, 425}}};
    Strips twenty;
    for (int i = 0; i < 19; ++i)
        twenty.append({22 * i, 22});
    // Nineteen strips of 22 columns end at 418, which leaves 425 - 418 = 7 for the twentieth.
    twenty.append({418, 7});
    QTest::newRow("1 server x 20 jobs") << 1 << 20 << false << 22 << QList<Strips>{twenty};
    QTest::newRow("3 servers x 1 job") << 3 << 1 << false << 142
                                       << QList<Strips>{{{0, 142}}, {{142, 142}}, {{284, 141}}};
    QTest::newRow("2 servers x 3 jobs") << 2 << 3 << false << 71
                                        << QList<Strips>{{{0, 71}, {142, 71}, {284, 71}},
                                                         {{71, 71}, {213, 71}, {355, 70}}};
    // With the local calculator the width is divided for one calculator, not three: 425 / 4 + 1 =
    // 107. The two servers stay in the list but receive nothing, hence the empty entries.
    QTest::newRow("local with 4 jobs, 2 servers idle")
        << 2 << 4 << true << 107 << QList<Strips>{{}, {}, {{0, 107}, {107, 107}, {214, 107}, {321, 104}}};
}

void TestJobs::strips()
{
    QFETCH(int, servers);
    QFETCH(int, jobsPerServer);
    QFETCH(bool, local);
    QFETCH(int, colsPerJob);
    QFETCH(QList<Strips>, received);
    FormFixture f;
    TForm1& form = f.form();
    QStringList names;
    for (int i = 0; i < servers; ++i)
        names << QStringLiteral("S%1").arg(i);
    QList<FakeCalculator*> fakes = ConnectFakes(form, names);
    if (local)
        fakes.append(AddLocalFake(form));
    form.BarJobCount->setPosition(jobsPerServer);

    form.bStartClick();
    QCOMPARE(form.Strips.ColsPerJob(), colsPerJob);
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    RunToEnd(form, fakes);

    for (int i = 0; i < fakes.size(); ++i) {
        QCOMPARE(fakes[i]->started, received[i]);
        QCOMPARE(form.CalcObjects[i]->JobCount, received[i].size());
    }
    // NextCol moves on by the full strip width even when the strip itself is cut, so it can end
    // beyond 425, as at 426 after a single strip.
    QVERIFY(form.Strips.NextCol() >= 425);
    QVERIFY(form.lTime->text() != QStringLiteral("---"));
    QVERIFY(f.shown().isEmpty());

    // Every strip was painted where it belongs, on the bitmap and on the screen.
    const QImage screen = form.PaintBox1->surface().copy();
    // The inner columns touch strip borders of the rows above, such as 141 and 142 for three
    // servers or 355 for two servers with three jobs.
    for (int x : {0, 141, 142, 213, 355, 424})
        for (int y : {0, 304}) {
            const QRgb expected = image::colorRefToRgb(static_cast<image::COLORREF>(FakeCalculator::StripValue(x, y)));
            QCOMPARE(form.Image.pixel(x, y), expected);
            QCOMPARE(screen.pixel(x, y), expected);
        }

    // The next tick shows every calculator idle with its count.
    form.Timer1Timer();
    for (int i = 0; i < fakes.size(); ++i)
        QCOMPARE(form.ServerBox->line(i), QStringLiteral("%1: Idle (%2 Jobs)")
                                              .arg(form.CalcObjects[i]->ServerName)
                                              .arg(received[i].size()));
}

void TestJobs::jobValues_data()
{
    QTest::addColumn<bool>("setAll");
    QTest::addColumn<QStringList>("calls");

    // The doubles appear with 17 significant digits, enough to tell neighbouring values apart, so
    // -2.267 reads -2.2669999999999999. The leading StopCalc comes from the Stop that Start
    // performs first.
    QTest::newRow("nine puts") << false
                               << QStringList{"StopCalc", "Set_ColStart 0", "Set_Cols 425", "Set_Lines 305",
                                              "Set_CurLine 0", "Set_ReStart -2.2669999999999999",
                                              "Set_ImStart -1.125", "Set_ReStep 0.0076870588235294114",
                                              "Set_ImStep 0.0076870588235294114", "Set_IterMax 300", "StartCalc"};
    // The block has 52 bytes, as many as five 4-byte integers and four doubles take without
    // padding: 20 + 32.
    QTest::newRow("one block") << true << QStringList{"StopCalc", "SetAll VT_ARRAY|VT_UI1 [0..51]", "StartCalc"};
}

// Both ways give the calculator the same values.
void TestJobs::jobValues()
{
    QFETCH(bool, setAll);
    QFETCH(QStringList, calls);
    FormFixture f;
    TForm1& form = f.form();
    FakeCalculator* fake = ConnectFakes(form, {"A"})[0];
    form.cSetAll->setChecked(setAll);
    form.BarIterMax->setPosition(300);
    // A stale line number shows that Start sends 0 itself; a calculator left at 77 would begin in
    // the middle of its strip.
    fake->values.CurLine = 77;
    form.bStartClick();
    QCOMPARE(fake->calls, calls);

    CalcParams expected;
    expected.ColStart = 0;
    expected.Cols = 425;
    expected.Lines = 305;
    expected.CurLine = 0;
    expected.IterMax = 300;
    expected.ReStart = -2.267;
    expected.ImStart = -1.125;
    // The long double operand makes the subtraction and the division run in that type, with one
    // rounding to double at the end. Plain double arithmetic could differ in the last bit.
    expected.ReStep = static_cast<double>((static_cast<long double>(1.0) - -2.267) / 425);
    expected.ImStep = expected.ReStep;
    QCOMPARE(fake->values, expected);
    QCOMPARE(form.ImStep, form.ReStep);
    QCOMPARE(form.Strips.NextCol(), 426);
    QVERIFY(fake->calculating);
}

void TestJobs::startWithEmptyListDoesNothing()
{
    FormFixture f;
    TForm1& form = f.form();
    form.lTime->setCaption("0:00:07");
    image::setPixel(form.Image, 3, 4, image::RGB(1, 2, 3));
    // A new form has StopRequested true, so it must be cleared first to show that Start did not
    // run Stop.
    form.StopRequested = false;
    form.bStartClick();
    QCOMPARE(form.lTime->text(), QStringLiteral("0:00:07"));
    QCOMPARE(form.Image.pixel(3, 4), qRgb(1, 2, 3));
    QVERIFY(!form.StopRequested);
    QCOMPARE(form.ReStep, 0.0);
}

// The strip the lost calculator held goes to another, the image still completes, and
// the elapsed time waits for that strip.
void TestJobs::lostCalculatorPassesItsStripOn()
{
    FormFixture f;
    TForm1& form = f.form();
    const QList<FakeCalculator*> fakes = ConnectFakes(form, {"A", "B"});
    // The form drops B from its list once it is lost; this reference keeps the fake alive until
    // the test ends.
    const ole::ComPtr<IFernolCalc> keepB(fakes[1]);
    form.bStartClick();
    QCOMPARE(fakes[1]->started, Strips({{213, 212}}));

    // B is lost while it computes; A delivers, finds no strip left, and gets B's.
    fakes[1]->failure = ole::RPC_S_CALL_FAILED;
    // Only A finishes. The tick polls A first, when both strips are already out, and then B, whose
    // call fails and frees columns 213 to 424. A must hold them by the end of the same tick.
    fakes[0]->finish();
    form.Timer1Timer();
    QCOMPARE(f.shown(), QStringList{"B: The remote procedure call failed."});
    QCOMPARE(form.ServerBox->lineCount(), 1);
    QCOMPARE(fakes[0]->started, Strips({{0, 213}, {213, 212}}));
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));

    RunToEnd(form, {fakes[0]});
    QCOMPARE(f.shown().size(), 1);
    QCOMPARE(form.CalcObjects[0]->JobCount, 2);
    for (int x : {0, 212, 213, 424})
        QCOMPARE(form.Image.pixel(x, 10),
                 image::colorRefToRgb(static_cast<image::COLORREF>(FakeCalculator::StripValue(x, 10))));
    QVERIFY(form.lTime->text() != QStringLiteral("---"));
}

void TestJobs::calculatorLostAtStartLeavesItsStripToTheNext()
{
    FormFixture f;
    TForm1& form = f.form();
    const QList<FakeCalculator*> fakes = ConnectFakes(form, {"A", "B", "C"});
    FakeCalculator* a = fakes[0];
    const ole::ComPtr<IFernolCalc> keepA(a);
    // A fails while its job values are being sent, after it was given columns 0 to 141. The hook
    // relies on cSetAll being unchecked, since a single SetAll would never reach Set_ColStart.
    a->onCall = [a](const QString& call) {
        if (call.startsWith(QLatin1String("Set_ColStart")))
            a->failure = ole::RPC_S_SERVER_UNAVAILABLE;
    };
    form.bStartClick();
    QCOMPARE(f.shown(), QStringList{"A: The RPC server is unavailable."});
    QCOMPARE(fakes[1]->started, Strips({{0, 142}}));
    QCOMPARE(fakes[2]->started, Strips({{142, 142}}));
    QCOMPARE(form.Strips.NextCol(), 284);

    RunToEnd(form, {fakes[1], fakes[2]});
    // The width stays 142 although A is gone, so three strips remain to be computed. Which of the
    // two gets the third is left open.
    QCOMPARE(fakes[1]->started.size() + fakes[2]->started.size(), 3);
    for (int x : {0, 283, 284, 424})
        QCOMPARE(form.Image.pixel(x, 300),
                 image::colorRefToRgb(static_cast<image::COLORREF>(FakeCalculator::StripValue(x, 300))));
}

QTEST_MAIN(TestJobs)
#include "tst_jobs.moc"
