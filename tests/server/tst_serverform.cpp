/*
 * Checks the server window: its layout, its status label, the idle handler that works off the
 * queue, and what happens when the window is closed or destroyed. Calculators enter PendingCalc
 * through StartCalc; AppIdle takes them out, computes them and sets the status back to Idle.
 * Closing depends on the start mode and on the number of live calculators, which together decide
 * whether the user is asked first. The fixture supplies the answer and records questions and
 * quits.
 */
#include "ServerFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

Q_DECLARE_METATYPE(StartMode)
Q_DECLARE_METATYPE(forms::MsgAnswer)

class TestServerForm : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void statusLabelGrowsWithItsText();
    void calcLineShowsTheNewestRow();
    void appIdleIsDone_data();
    void appIdleIsDone();
    void closing_data();
    void closing();
    void windowGoingReleasesTheQueue();
};

void TestServerForm::layout()
{
    ServerFixture fixture(StartMode::Standalone);
    TServerForm& form = *fixture.Form;
    QCOMPARE(form.windowTitle(), QString("ServerForm"));
    QCOMPARE(form.pos(), QPoint(499, 180));
    QCOMPARE(form.size(), QSize(279, 115));
    QCOMPARE(form.Label1->text(), QString("Status:"));
    QCOMPARE(form.Label1->geometry(), QRect(16, 8, 33, 13));
    QCOMPARE(form.lStatus->text(), QString("Idle"));
    // Only position and height are fixed; the width follows the text and is left out.
    QCOMPARE(form.lStatus->pos(), QPoint(64, 8));
    QCOMPARE(form.lStatus->height(), 13);
    QCOMPARE(form.font(), forms::defaultFont());
    QCOMPARE(form.Label1->font(), forms::defaultFont());
    // findChildren searches the whole tree, so any widget besides the two labels fails this.
    QCOMPARE(form.findChildren<QWidget*>().size(), 2);
}

void TestServerForm::statusLabelGrowsWithItsText()
{
    ServerFixture fixture(StartMode::Standalone);
    TServerForm& form = *fixture.Form;
    form.SetStatus("Calc, Line: 304");
    QCOMPARE(form.lStatus->text(), QString("Calc, Line: 304"));
    // The label has to be at least as wide as its text wants, or the line number would be cut off.
    // It grows to the right, as its position stays the same.
    QVERIFY(form.lStatus->width() >= form.lStatus->sizeHint().width());
    QCOMPARE(form.lStatus->pos(), QPoint(64, 8));
}

// The label changes at most every 100 ms: checked against the clock, since a loaded
// machine may stall between two rows.
void TestServerForm::calcLineShowsTheNewestRow()
{
    // Has to match the interval used by the form.
    constexpr qint64 period = 100;
    ServerFixture fixture(StartMode::Standalone);
    TServerForm& form = *fixture.Form;
    QElapsedTimer shown;
    form.ShowCalcLine(0);
    shown.start();
    QCOMPARE(form.lStatus->text(), QString("Calc, Line: 0"));
    form.ShowCalcLine(1);
    form.ShowCalcLine(2);
    // If the machine stalled for longer than the period, the label may rightly have moved on, so
    // the check is skipped.
    if (shown.elapsed() < period)
        QCOMPARE(form.lStatus->text(), QString("Calc, Line: 0"));
    // Rows faster than the label is drawn: the newest one follows, a period later.
    while (form.lStatus->text() != QString("Calc, Line: 2") && shown.elapsed() < 5000)
        QTest::qWait(1);
    // Row 1 is never required to appear, as row 2 replaced it while waiting. The 5000 ms limit in
    // the loop turns an update that never comes into a failure here instead of a hang.
    QCOMPARE(form.lStatus->text(), QString("Calc, Line: 2"));
    // The clock was started only after ShowCalcLine had returned, so it can read slightly less
    // than the form's own period; 90 ms is accepted.
    QVERIFY2(shown.elapsed() >= period - 10, qPrintable(QString::number(shown.elapsed())));
    shown.start();
    form.ShowCalcLine(3);
    if (shown.elapsed() < period)
        QCOMPARE(form.lStatus->text(), QString("Calc, Line: 2"));
    // Another status drops the row still waiting, also once its period has passed.
    form.SetStatus("Idle");
    QCOMPARE(form.lStatus->text(), QString("Idle"));
    // qWait keeps processing events, so a timer left running for row 3 would fire within these 200
    // ms and overwrite the text.
    QTest::qWait(2 * period);
    QCOMPARE(form.lStatus->text(), QString("Idle"));
}

void TestServerForm::appIdleIsDone_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("nothing waits") << false;
    QTest::newRow("a job waits") << true;
}

void TestServerForm::appIdleIsDone()
{
    QFETCH(bool, queued);
    ServerFixture fixture(StartMode::Standalone);
    ole::ComPtr<IFernolCalc> calc = fixture.NewCalc();
    if (queued) {
        calc->Set_Cols(2);
        calc->Set_Lines(3);
        calc->Set_IterMax(10);
        calc->StartCalc();
    }
    // Starts as false, so AppIdle has to set it itself.
    bool done = false;
    fixture.Form->AppIdle(done);
    // Done either way, so the loop waits for the next message instead of spinning.
    QVERIFY(done);
    QCOMPARE(fixture.Form->PendingCalc.Size(), 0u);
    std::int32_t curLine = -1;
    calc->Get_CurLine(&curLine);
    // One AppIdle call finishes the whole small job: CurLine ends at 3, the number of lines. A
    // calculator that was not queued keeps 0.
    QCOMPARE(curLine, queued ? 3 : 0);
    QCOMPARE(fixture.Form->lStatus->text(), QString("Idle"));
}

void TestServerForm::closing_data()
{
    QTest::addColumn<bool>("byCloseServer");
    QTest::addColumn<StartMode>("mode");
    QTest::addColumn<int>("calculators");
    QTest::addColumn<forms::MsgAnswer>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("closes");

    // The same four cases run for both ways of closing, which must behave alike. The prefix keeps
    // the row names apart.
    for (bool byCloseServer : {false, true}) {
        const char* how = byCloseServer ? "CloseServer: " : "close box: ";
        auto row = [&](const char* name, StartMode mode, int calculators, forms::MsgAnswer answer, bool asks,
                       bool closes) {
            QTest::newRow(QByteArray(how).append(name).constData())
                << byCloseServer << mode << calculators << answer << asks << closes;
        };
        // Rows that expect no question still answer No: a question asked by mistake would then
        // also keep the server open.
        row("by hand, calculators live", StartMode::Standalone, 2, forms::MsgAnswer::No, false, true);
        row("by runtime, none live", StartMode::Automation, 0, forms::MsgAnswer::No, false, true);
        // The question needs both conditions, a start by the runtime and a live calculator; only
        // then does the answer decide.
        row("by runtime, live, Yes", StartMode::Automation, 1, forms::MsgAnswer::Yes, true, true);
        row("by runtime, live, No", StartMode::Automation, 1, forms::MsgAnswer::No, true, false);
    }
}

void TestServerForm::closing()
{
    QFETCH(bool, byCloseServer);
    QFETCH(StartMode, mode);
    QFETCH(int, calculators);
    QFETCH(forms::MsgAnswer, answer);
    QFETCH(bool, asks);
    QFETCH(bool, closes);

    ServerFixture fixture(mode);
    fixture.Answer = answer;
    // Holds the client references so that the calculators stay live throughout the close.
    std::vector<ole::ComPtr<IFernolCalc>> live;
    for (int i = 0; i < calculators; ++i)
        live.push_back(fixture.NewCalc());
    fixture.Form->show();

    if (byCloseServer)
        fixture.Form->CloseServer();
    else
        fixture.Form->close();

    // Also guards the index below, since a failed QCOMPARE leaves the test.
    QCOMPARE(fixture.Asked.size(), asks ? 1u : 0u);
    if (asks)
        QCOMPARE(fixture.Asked[0].caption, QString("Automation Warning"));
    QCOMPARE(fixture.Quits, closes ? 1 : 0);
    // The window stays until the loop has ended, closing or not.
    QVERIFY(fixture.Form->isVisible());
}

void TestServerForm::windowGoingReleasesTheQueue()
{
    ServerFixture fixture(StartMode::Standalone);
    {
        ole::ComPtr<IFernolCalc> a = fixture.NewCalc();
        ole::ComPtr<IFernolCalc> b = fixture.NewCalc();
        a->StartCalc();
        b->StartCalc();
    }
    // The client pointers went with the inner scope, so only the queue's references keep the two
    // alive.
    QCOMPARE(fixture.Server.ObjectCount(), 2);
    ServerForm = nullptr;
    fixture.Form.reset();
    // The queue must give up its references when the form is destroyed, or the objects would
    // outlive the window that was to run them.
    QCOMPARE(fixture.Server.ObjectCount(), 0);
}

QTEST_MAIN(TestServerForm)
#include "tst_serverform.moc"
