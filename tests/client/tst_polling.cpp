// Timer1Timer: the three states, the order of a collection, and what an error leaves.
#include "FakeCalculator.h"
#include "FormFixture.h"

#include "HResult.h"
#include "PixelBuffer.h"

#include <QRegularExpression>
#include <QTimer>
#include <QTest>

using Strips = QList<QPair<int, int>>;

namespace {

// A job in progress as the engine leaves it.
void StartJob(FakeCalculator* fake, int colStart, int cols, int lines, int curLine)
{
    // Writes the fake's fields directly, so the setup adds nothing to its recorded calls. A job
    // with curLine equal to lines counts as finished: calculating stays true until the form stops
    // it.
    fake->values.ColStart = colStart;
    fake->values.Cols = cols;
    fake->values.Lines = lines;
    fake->values.CurLine = curLine;
    fake->calculating = true;
}

} // namespace

class TestPolling : public QObject {
    Q_OBJECT
private slots:
    void statusLines();
    void collectionOrder();
    void timeShownAtTheLastCollection();
    void shortPixelBufferIsAnError_data();
    void shortPixelBufferIsAnError();
    void timerRunsAgainAfterAnError_data();
    void timerRunsAgainAfterAnError();
    void stopCollectsNothing();
    void emptyListTickChangesNothing();
    void nestedTickDuringPainting();
};

void TestPolling::statusLines()
{
    FormFixture f;
    TForm1& form = f.form();
    // The blanks around B must survive into the status line; names are shown as they were entered.
    const QList<FakeCalculator*> fakes = ConnectFakes(form, {"A", " B ", "C"});
    StartJob(fakes[1], 142, 142, 305, 17);
    form.CalcObjects[1]->JobCount = 2;
    StartJob(fakes[2], 0, 5, 305, 0);
    form.Timer1Timer();
    QCOMPARE(form.ServerBox->lines(),
             QStringList({"A: Idle (0 Jobs)", " B : Col 142, Line 17, Job 2", "C: Col 0, Line 0, Job 0"}));
    // An idle calculator costs one call per tick. A calculating one is asked for CurLine twice,
    // first to compare it with Lines and then for the status text.
    QCOMPARE(fakes[0]->calls, QStringList{"Get_Calculating"});
    QCOMPARE(fakes[1]->calls, QStringList({"Get_Calculating", "Get_CurLine", "Get_Lines", "Get_ColStart", "Get_CurLine"}));
    QVERIFY(form.Timer1->enabled());
}

// The next job goes out before the strip is painted, after StopCalc and the reads.
void TestPolling::collectionOrder()
{
    FormFixture f;
    TForm1& form = f.form();
    FakeCalculator* fake = ConnectFakes(form, {"A"})[0];
    // Two jobs for one calculator give strips of 425 / 2 + 1 = 213 columns, so the first covers 0
    // to 212 and a second one is left to hand out.
    form.BarJobCount->setPosition(2);
    form.cSetAll->setChecked(true);
    form.bStartClick();
    fake->finish();
    // Drops the calls that Start made, so the list below holds a single tick.
    fake->calls.clear();
    form.Timer1Timer();
    // The pixels must be read before the new job goes out, because the calculator then starts on
    // other columns. The last Get_Calculating finds it busy again, which is why the time stays at
    // "---".
    QCOMPARE(fake->calls, QStringList({"Get_Calculating", "Get_CurLine", "Get_Lines", "StopCalc", "Get_ColStart",
                                       "Get_Cols", "Get_Lines", "Get_VPixels", "SetAll VT_ARRAY|VT_UI1 [0..51]", "StartCalc",
                                       "Get_Calculating"}));
    QCOMPARE(form.CalcObjects[0]->JobCount, 1);
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QCOMPARE(form.Image.pixel(212, 304),
             image::colorRefToRgb(static_cast<image::COLORREF>(FakeCalculator::StripValue(212, 304))));
    // Column 213 opens the second strip, which is still being computed and must not be painted
    // yet.
    QCOMPARE(form.Image.pixel(213, 0), qRgb(255, 255, 255));
}

// Two calculators finishing in one tick: only the second collection finds all idle.
void TestPolling::timeShownAtTheLastCollection()
{
    FormFixture f;
    TForm1& form = f.form();
    const QList<FakeCalculator*> fakes = ConnectFakes(form, {"A", "B"});
    form.bStartClick();
    fakes[0]->finish();
    fakes[1]->finish();
    QString timeWhenBCollected;
    // Records the label at the moment B is stopped, when A has been collected and B has not. After
    // the tick the label alone could not tell which collection set it.
    fakes[1]->onCall = [&](const QString& call) {
        if (call == QLatin1String("StopCalc"))
            timeWhenBCollected = form.lTime->text();
    };
    form.Timer1Timer();
    QCOMPARE(timeWhenBCollected, QStringLiteral("---"));
    // The duration varies from run to run, so only its form is checked: hours without padding,
    // minutes and seconds with two digits, such as 0:00:01.
    QVERIFY2(QRegularExpression("^\\d+:\\d\\d:\\d\\d$").match(form.lTime->text()).hasMatch(),
             qPrintable(form.lTime->text()));
    QCOMPARE(form.CalcObjects[0]->JobCount, 1);
    QCOMPARE(form.CalcObjects[1]->JobCount, 1);
}

void TestPolling::shortPixelBufferIsAnError_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("message");
    // The strip has 3 columns and 2 lines at 4 bytes a pixel, so 24 bytes are needed; 20 bytes are
    // five pixels.
    QTest::newRow("one pixel short") << 20 << "Pixel buffer too short: 20 bytes, 24 needed";
    QTest::newRow("empty array") << 0 << "Pixel buffer too short: 0 bytes, 24 needed";
    QTest::newRow("no array") << -1 << "Variant is not an array";
}

void TestPolling::shortPixelBufferIsAnError()
{
    QFETCH(int, bytes);
    QFETCH(QString, message);
    FormFixture f;
    TForm1& form = f.form();
    FakeCalculator* fake = ConnectFakes(form, {"A"})[0];
    StartJob(fake, 10, 3, 2, 2);
    // A count of -1 leaves the fake's pixels unset, which is the row without an array.
    if (bytes >= 0)
        fake->pixels = CreatePixelBuffer(bytes / 4, 1);
    // The tick runs as the timer runs it: under the default error display.
    forms::guarded([&] { form.Timer1Timer(); });
    QCOMPARE(f.shown(), QStringList{message});
    // The length is checked before painting begins, so not even the first pixel of the strip may
    // change.
    QCOMPARE(form.Image.pixel(10, 0), qRgb(255, 255, 255));
    QVERIFY(form.Timer1->enabled());
}

void TestPolling::timerRunsAgainAfterAnError_data()
{
    QTest::addColumn<bool>("recur");
    QTest::newRow("cRecur unchecked") << false;
    QTest::newRow("cRecur checked") << true;
}

// A calculator that refuses a call (not a lost one) stays; the next tick polls again.
void TestPolling::timerRunsAgainAfterAnError()
{
    QFETCH(bool, recur);
    FormFixture f;
    TForm1& form = f.form();
    const QList<FakeCalculator*> fakes = ConnectFakes(form, {"A", "B"});
    form.cRecur->setChecked(recur);
    // A plain error code, unlike the RPC failures that mark a calculator as lost and remove it
    // from the list.
    fakes[0]->failure = ole::E_UNEXPECTED;
    forms::guarded([&] { form.Timer1Timer(); });
    QCOMPARE(f.shown(), QStringList{"Catastrophic failure"});
    QVERIFY(form.Timer1->enabled());
    QCOMPARE(form.CalcObjects.size(), 2);
    // The entries after the failing one are not polled in that tick.
    QVERIFY(fakes[1]->calls.isEmpty());
    // With the failure cleared, one ordinary tick must fill the whole box again, without a new
    // connection.
    fakes[0]->failure = ole::S_OK;
    form.Timer1Timer();
    QCOMPARE(form.ServerBox->lines(), QStringList({"A: Idle (0 Jobs)", "B: Idle (0 Jobs)"}));
}

void TestPolling::stopCollectsNothing()
{
    FormFixture f;
    TForm1& form = f.form();
    FakeCalculator* fake = ConnectFakes(form, {"A"})[0];
    form.bStartClick();
    // The strip is complete before Stop comes. Stop ends the calculation, so the tick finds the
    // calculator idle and the finished strip is dropped uncounted.
    fake->finish();
    form.bStopClick();
    form.Timer1Timer();
    QCOMPARE(form.ServerBox->line(0), QStringLiteral("A: Idle (0 Jobs)"));
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QCOMPARE(form.Image.pixel(0, 0), qRgb(255, 255, 255));
    QVERIFY(!fake->calls.contains("Get_VPixels"));
}

// Without calculators the tick must leave the box alone, or it would wipe out the names the user
// is typing.
void TestPolling::emptyListTickChangesNothing()
{
    FormFixture f;
    TForm1& form = f.form();
    const QStringList before = form.ServerBox->lines();
    form.Timer1Timer();
    QCOMPARE(form.ServerBox->lines(), before);
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QVERIFY(form.Timer1->enabled());
}

// A tick that comes while a strip is painted (cRecur) finds the collected calculator on
// its next strip and may collect others; the outer painting then goes on.
void TestPolling::nestedTickDuringPainting()
{
    FormFixture f;
    TForm1& form = f.form();
    const QList<FakeCalculator*> fakes = ConnectFakes(form, {"A", "B"});
    form.cRecur->setChecked(true);
    // Two calculators with two jobs each give 425 / 4 + 1 = 107 columns, so the strips start at 0,
    // 107, 214 and 321, and the last has 104.
    form.BarJobCount->setPosition(2);
    form.bStartClick();
    fakes[0]->finish();
    fakes[1]->finish();
    bool nestedRan = false;
    // Destroying the context cancels a pending call, so the lambda cannot run after the locals it
    // refers to are gone.
    QObject context;
    // The inner tick is queued while A's pixels are read and runs as soon as the painting lets
    // events through. By then A has its next strip, and B is still waiting to be collected.
    fakes[0]->onCall = [&](const QString& call) {
        if (call == QLatin1String("Get_VPixels"))
            QTimer::singleShot(0, &context, [&] {
                nestedRan = true;
                form.Timer1Timer();
            });
    };
    form.Timer1Timer();
    QVERIFY(nestedRan);
    QCOMPARE(fakes[0]->calls.count("StopCalc"), 2); // Start's Stop and one collection
    // The inner tick collects B, so the outer one finds it on its second strip and must not
    // collect it again.
    QCOMPARE(fakes[1]->calls.count("StopCalc"), 2);
    QCOMPARE(form.CalcObjects[0]->JobCount, 1);
    QCOMPARE(form.CalcObjects[1]->JobCount, 1);
    QCOMPARE(fakes[0]->started, Strips({{0, 107}, {214, 107}}));
    QCOMPARE(fakes[1]->started, Strips({{107, 107}, {321, 104}}));
    for (int x : {0, 106, 107, 213})
        QCOMPARE(form.Image.pixel(x, 304),
                 image::colorRefToRgb(static_cast<image::COLORREF>(FakeCalculator::StripValue(x, 304))));
    // Column 214 belongs to A's second strip, which was handed out but not delivered.
    QCOMPARE(form.Image.pixel(214, 0), qRgb(255, 255, 255));
}

QTEST_MAIN(TestPolling)
#include "tst_polling.moc"
