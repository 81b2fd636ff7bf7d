/*
 * Runs real calculators in the test process and checks them through their interface: how they
 * store a job, queue it, report errors and keep the server alive. Nearly all tests build their own
 * ServerFixture, whose server counts the calculators and whose window, reached through the global
 * ServerForm, holds the queue that StartCalc fills. Failures are checked in two places, the result
 * code and the error info left beside it. Parameter blocks come from one helper, and two more fill
 * a job with known values and later prove it untouched.
 */
#include "ServerFixture.h"

#include "CalcParams.h"
#include "ErrorInfo.h"
#include "OleErrors.h"
#include "VarArray.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <functional>

// QTest keeps table values in a QVariant, which can hold these types only once they are declared
// here.
Q_DECLARE_METATYPE(ole::Variant)
Q_DECLARE_METATYPE(StartMode)

namespace {

// Makes a byte array of the wanted length from one fixed job. A full block has five 4-byte
// integers and four 8-byte doubles, 52 bytes; a shorter length cuts it off, and a longer one
// leaves the tail as created.
ole::Variant Block(int bytes)
{
    // No two fields share a value, so a swapped or shifted field shows. The halves are exact in
    // binary and can be compared directly.
    CalcParams params;
    params.ColStart = 1;
    params.Cols = 2;
    params.Lines = 3;
    params.CurLine = 4;
    params.IterMax = 5;
    params.ReStart = 6.5;
    params.ImStart = 7.5;
    params.ReStep = 8.5;
    params.ImStep = 9.5;
    const ole::Variant full = WriteCalcParams(params);
    ole::Variant v = ole::VarArrayCreate({0, bytes - 1}, ole::VT_UI1);
    if (bytes > 0) {
        // The locks last only for this inner block, so the array is unlocked again before it is
        // returned. An empty array has nothing to copy and is not locked at all.
        ole::VarArrayLockGuard to(v);
        ole::VarArrayConstLockGuard from(full);
        std::copy_n(from.data(), std::min<std::size_t>(to.size(), from.size()), to.data());
    }
    return v;
}

// Puts a value into every job field so that a change shows.
void SetJob(IFernolCalc& calc)
{
    // Negative numbers differ from zero and from everything Block writes, so neither a reset nor a
    // partly stored block can pass for the old job.
    calc.Set_ColStart(-1);
    calc.Set_Cols(-2);
    calc.Set_Lines(-3);
    calc.Set_CurLine(-4);
    calc.Set_IterMax(-5);
    calc.Set_ReStart(-6.0);
    calc.Set_ImStart(-7.0);
    calc.Set_ReStep(-8.0);
    calc.Set_ImStep(-9.0);
}

bool JobUnchanged(IFernolCalc& calc)
{
    // Starts from zeros, which SetJob never uses, so a getter that writes nothing makes the
    // comparison fail.
    std::int32_t i[5] = {};
    double d[4] = {};
    calc.Get_ColStart(&i[0]);
    calc.Get_Cols(&i[1]);
    calc.Get_Lines(&i[2]);
    calc.Get_CurLine(&i[3]);
    calc.Get_IterMax(&i[4]);
    calc.Get_ReStart(&d[0]);
    calc.Get_ImStart(&d[1]);
    calc.Get_ReStep(&d[2]);
    calc.Get_ImStep(&d[3]);
    return i[0] == -1 && i[1] == -2 && i[2] == -3 && i[3] == -4 && i[4] == -5 && d[0] == -6.0 && d[1] == -7.0
        && d[2] == -8.0 && d[3] == -9.0;
}

ole::VARIANT_BOOL Calculating(IFernolCalc& calc)
{
    // 1 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, which is 0. A getter that leaves
    // the value alone therefore matches neither in the tests.
    ole::VARIANT_BOOL value = 1;
    calc.Get_Calculating(&value);
    return value;
}

} // namespace

class TestFernolCalc : public QObject {
    Q_OBJECT
private slots:
    void setAllStoresTheBlock_data();
    void setAllStoresTheBlock();
    void setAllRefusesBadParams_data();
    void setAllRefusesBadParams();
    void shutdownErrorBecomesTheResult_data();
    void shutdownErrorBecomesTheResult();
    void startCalcQueuesEachCalculatorOnce();
    void stopCalcChangesOnlyTheFlag();
    void queuedCalculatorOutlivesItsClient();
    void lastCalculatorGoneQuits_data();
    void lastCalculatorGoneQuits();
    void startCalcWithoutWindowFails();
    void lateBoundCallsReachTheMembers();
    void changesAreCountedAndGetsAreNot();
};

void TestFernolCalc::setAllStoresTheBlock_data()
{
    QTest::addColumn<int>("bytes");
    QTest::newRow("exactly 52") << 52;
    // The 8 bytes beyond the block must be ignored, not refused.
    QTest::newRow("longer array") << 60;
}

void TestFernolCalc::setAllStoresTheBlock()
{
    QFETCH(int, bytes);
    ServerFixture fixture(StartMode::Standalone);
    ole::ComPtr<IFernolCalc> calc = fixture.NewCalc();
    QCOMPARE(calc->SetAll(Block(bytes)), ole::S_OK);
    std::int32_t colStart = 0, cols = 0, lines = 0, curLine = 0, iterMax = 0;
    double reStart = 0, imStart = 0, reStep = 0, imStep = 0;
    calc->Get_ColStart(&colStart);
    calc->Get_Cols(&cols);
    calc->Get_Lines(&lines);
    calc->Get_CurLine(&curLine);
    calc->Get_IterMax(&iterMax);
    calc->Get_ReStart(&reStart);
    calc->Get_ImStart(&imStart);
    calc->Get_ReStep(&reStep);
    calc->Get_ImStep(&imStep);
    QCOMPARE(colStart, 1);
    QCOMPARE(cols, 2);
    QCOMPARE(lines, 3);
    QCOMPARE(curLine, 4);
    QCOMPARE(iterMax, 5);
    QCOMPARE(reStart, 6.5);
    QCOMPARE(imStart, 7.5);
    QCOMPARE(reStep, 8.5);
    QCOMPARE(imStep, 9.5);
    // Storing a job does not start it: the flag stays down and nothing is queued until StartCalc.
    QCOMPARE(Calculating(*calc), ole::VARIANT_FALSE);
    QVERIFY(fixture.Form->PendingCalc.Empty());
}

void TestFernolCalc::setAllRefusesBadParams_data()
{
    QTest::addColumn<ole::Variant>("params");
    QTest::addColumn<QString>("description");

    // The number equals the needed size, to show that the kind of the value is checked and not
    // just its amount.
    QTest::newRow("number") << ole::Variant::fromI4(52) << "Variant is not an array";
    QTest::newRow("empty") << ole::Variant() << "Variant is not an array";
    // One byte below the limit, so this row and the accepted 52 enclose the exact boundary.
    QTest::newRow("51 bytes") << Block(51) << "Parameter block too short: 51 bytes, 52 needed";
    QTest::newRow("1 byte") << Block(1) << "Parameter block too short: 1 bytes, 52 needed";
}

void TestFernolCalc::setAllRefusesBadParams()
{
    QFETCH(ole::Variant, params);
    QFETCH(QString, description);
    ServerFixture fixture(StartMode::Standalone);
    ole::ComPtr<IFernolCalc> calc = fixture.NewCalc();
    // The fields are filled before the refused call, so the last check can show that not even part
    // of a short block was stored.
    SetJob(*calc);

    // Error info outlives the call that set it. Clearing it first ensures that what is read below
    // comes from this SetAll.
    ole::ClearErrorInfo();
    QCOMPARE(calc->SetAll(params), ole::E_UNEXPECTED);
    const std::optional<ole::ErrorInfo> info = ole::GetErrorInfo();
    // Ends the test when there is no info, before the lines below would read through an empty
    // optional.
    QVERIFY(info);
    QCOMPARE(QString::fromStdString(info->description), description);
    QCOMPARE(info->source, std::string("FernolServ.FernolCalc"));
    QVERIFY(info->guid == IID_IFernolCalc);
    QCOMPARE(info->helpContext, 0u);
    QVERIFY(JobUnchanged(*calc));
}

void TestFernolCalc::shutdownErrorBecomesTheResult_data()
{
    QTest::addColumn<int>("thrownCode"); // 0: a plain error, no code of its own
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("helpContext");

    QTest::newRow("plain error") << 0 << int(ole::E_UNEXPECTED) << "The box could not be shown" << 0;
    // As a signed number this code is negative, a failure, so it is returned as it is. The help
    // context 17 must come through with it.
    QTest::newRow("own negative code") << int(ole::E_ACCESSDENIED) << int(ole::E_ACCESSDENIED) << "Access is denied."
                                       << 17;
    // A positive result would look like success to the caller, so E_UNEXPECTED takes its place
    // while the text still names the code 5.
    QTest::newRow("positive code is no failure code") << 5 << int(ole::E_UNEXPECTED) << "OLE error 00000005" << 0;
}

void TestFernolCalc::shutdownErrorBecomesTheResult()
{
    QFETCH(int, thrownCode);
    QFETCH(int, expected);
    QFETCH(QString, description);
    QFETCH(int, helpContext);
    ServerFixture fixture(StartMode::Automation);
    ole::ComPtr<IFernolCalc> calc = fixture.NewCalc();
    // The close check fails inside the question.
    forms::ScopedDialogHandler failing([&](const forms::MessageRequest&) -> forms::MsgAnswer {
        // Code 0 picks an ordinary exception. The other rows throw an OLE error with an empty
        // message, so the description they expect has to be made from the code.
        if (thrownCode == 0)
            throw std::runtime_error("The box could not be shown");
        throw ole::EOleSysError("", thrownCode, static_cast<std::uint32_t>(helpContext));
    });

    ole::ClearErrorInfo();
    QCOMPARE(calc->Shutdown(), expected);
    const std::optional<ole::ErrorInfo> info = ole::GetErrorInfo();
    QVERIFY(info);
    QCOMPARE(QString::fromStdString(info->description), description);
    QCOMPARE(info->source, std::string("FernolServ.FernolCalc"));
    QVERIFY(info->guid == IID_IFernolCalc);
    QCOMPARE(info->helpContext, std::uint32_t(helpContext));
    // A shutdown whose question failed must not end the server.
    QCOMPARE(fixture.Quits, 0);
}

// A second StartCalc neither adds an entry nor moves the old one to the back: after a, b, a, c the
// queue gives a, b, c, not b, c, a.
void TestFernolCalc::startCalcQueuesEachCalculatorOnce()
{
    ServerFixture fixture(StartMode::Standalone);
    ole::ComPtr<IFernolCalc> a = fixture.NewCalc();
    ole::ComPtr<IFernolCalc> b = fixture.NewCalc();
    ole::ComPtr<IFernolCalc> c = fixture.NewCalc();
    CalcQueue& queue = fixture.Form->PendingCalc;

    QCOMPARE(a->StartCalc(), ole::S_OK);
    QCOMPARE(b->StartCalc(), ole::S_OK);
    QCOMPARE(a->StartCalc(), ole::S_OK); // already waiting: no change
    QCOMPARE(c->StartCalc(), ole::S_OK);
    QCOMPARE(queue.Size(), 3u);
    // No calculator is pushed out by a later one: all wait, in order.
    QVERIFY(queue.TakeFirst() == a);
    QVERIFY(queue.TakeFirst() == b);
    QVERIFY(queue.TakeFirst() == c);
    QVERIFY(queue.Empty());
    // Taking a calculator from the queue leaves its flag up; the flag tells that it was started,
    // not that it is waiting.
    for (IFernolCalc* calc : {a.get(), b.get(), c.get()})
        QCOMPARE(Calculating(*calc), ole::VARIANT_TRUE);

    // Taken by the engine, it can be queued again.
    QCOMPARE(a->StartCalc(), ole::S_OK);
    QCOMPARE(queue.Size(), 1u);
}

void TestFernolCalc::stopCalcChangesOnlyTheFlag()
{
    ServerFixture fixture(StartMode::Standalone);
    ole::ComPtr<IFernolCalc> calc = fixture.NewCalc();
    SetJob(*calc);
    const ole::Variant pixels = Block(8);
    // Gives the calculator a result to lose, so that the end of the test can show StopCalc keeps
    // it.
    calc->Set_VPixels(pixels);

    // Stopping a calculator that was never started succeeds, and so does stopping one twice
    // further down.
    QCOMPARE(calc->StopCalc(), ole::S_OK);
    QCOMPARE(Calculating(*calc), ole::VARIANT_FALSE);
    QCOMPARE(calc->StartCalc(), ole::S_OK);
    QCOMPARE(calc->StopCalc(), ole::S_OK);
    QCOMPARE(calc->StopCalc(), ole::S_OK);
    QCOMPARE(Calculating(*calc), ole::VARIANT_FALSE);
    // Still waiting: the engine takes it and finds it stopped.
    QVERIFY(fixture.Form->PendingCalc.Contains(calc.get()));
    QVERIFY(JobUnchanged(*calc));
    ole::Variant held;
    calc->Get_VPixels(&held);
    QVERIFY(held == pixels);
}

void TestFernolCalc::queuedCalculatorOutlivesItsClient()
{
    ServerFixture fixture(StartMode::Automation);
    ole::ComPtr<IFernolCalc> calc = fixture.NewCalc();
    QCOMPARE(calc->StartCalc(), ole::S_OK);
    // Gives up the client's only reference while the calculator is still queued.
    calc.reset();
    // The queue's reference keeps it, and the server with it.
    QCOMPARE(fixture.Server.ObjectCount(), 1);
    QCOMPARE(fixture.Quits, 0);
    // The window going releases it: that was the last one.
    ServerForm = nullptr;
    // The global pointer was cleared first, in the same order as the fixture's destructor, so it
    // never points to a destroyed window. Destroying the window empties its queue, which drops the
    // last calculator and brings the quit. The destructor can safely repeat both steps.
    fixture.Form.reset();
    QCOMPARE(fixture.Server.ObjectCount(), 0);
    QCOMPARE(fixture.Quits, 1);
}

void TestFernolCalc::lastCalculatorGoneQuits_data()
{
    QTest::addColumn<StartMode>("mode");
    QTest::addColumn<int>("quits");
    // Only a server started by the runtime ends with its last calculator; one started by hand
    // belongs to the user and stays.
    QTest::newRow("by runtime") << StartMode::Automation << 1;
    QTest::newRow("by hand") << StartMode::Standalone << 0;
}

void TestFernolCalc::lastCalculatorGoneQuits()
{
    QFETCH(StartMode, mode);
    QFETCH(int, quits);
    ServerFixture fixture(mode);
    ole::ComPtr<IFernolCalc> a = fixture.NewCalc();
    ole::ComPtr<IFernolCalc> b = fixture.NewCalc();
    QCOMPARE(fixture.Server.ObjectCount(), 2);
    a.reset();
    // One calculator is left, so even the automation server must not quit yet.
    QCOMPARE(fixture.Quits, 0);
    b.reset();
    QCOMPARE(fixture.Server.ObjectCount(), 0);
    QCOMPARE(fixture.Quits, quits);
}

void TestFernolCalc::startCalcWithoutWindowFails()
{
    // A bare server without a fixture, so no window is set: each fixture puts the global
    // ServerForm back to null when it goes. The server is declared first because the calculator
    // refers to it and must go before it.
    ComServer server(StartMode::Standalone);
    ole::ComPtr<IFernolCalc> calc = ole::MakeComObject<TFernolCalc, IFernolCalc>(server);
    QCOMPARE(calc->StartCalc(), ole::E_UNEXPECTED);
    const std::optional<ole::ErrorInfo> info = ole::GetErrorInfo();
    QVERIFY(info);
    QCOMPARE(info->description, std::string("The server window is not open"));
    // A start that could not be queued must not leave the calculator marked as running, or a
    // client would wait for a result that never comes.
    QCOMPARE(Calculating(*calc), ole::VARIANT_FALSE);
}

void TestFernolCalc::lateBoundCallsReachTheMembers()
{
    ServerFixture fixture(StartMode::Standalone);
    ole::ComPtr<IFernolCalc> calc = fixture.NewCalc();
    std::vector<ole::DISPID> ids;
    // The lower-case spelling must find StartCalc, as late-bound clients may write names in any
    // case.
    QCOMPARE(calc->GetIDsOfNames({"startcalc"}, &ids), ole::S_OK);
    QCOMPARE(ids, std::vector<ole::DISPID>{6});
    QCOMPARE(calc->Invoke(6, ole::DISPATCH_METHOD, {}, nullptr, nullptr, nullptr), ole::S_OK);
    QVERIFY(fixture.Form->PendingCalc.Contains(calc.get()));
    // The put through Invoke is read back with the direct getter, which shows that both ways reach
    // the same field.
    QCOMPARE(calc->Invoke(3, ole::DISPATCH_PROPERTYPUT, {ole::Variant::fromI4(425)}, nullptr, nullptr, nullptr),
             ole::S_OK);
    std::int32_t cols = 0;
    calc->Get_Cols(&cols);
    QCOMPARE(cols, 425);
    ole::Variant result;
    QCOMPARE(calc->Invoke(8, ole::DISPATCH_PROPERTYGET, {}, &result, nullptr, nullptr), ole::S_OK);
    // The late-bound get must deliver a Boolean variant, not a plain integer that happens to be
    // true.
    QVERIFY(result == ole::Variant::fromBool(true));
}


// The engine asks its calculator's values again only when the count of changes moved:
// every member that may change a value or the state counts, and no get does.
void TestFernolCalc::changesAreCountedAndGetsAreNot()
{
    ServerFixture fixture(StartMode::Standalone);
    ole::ComPtr<IFernolCalc> calc = fixture.NewCalc();
    // The change count belongs to the class and not to the interface, so the test needs the object
    // behind the pointer.
    const auto* own = dynamic_cast<const TFernolCalc*>(calc.get());
    QVERIFY(own);
    std::int32_t i = 0;
    double d = 0;
    ole::VARIANT_BOOL b = 0;
    ole::Variant v;
    // The rows run in order on one calculator, so "StartCalc again" really meets one that is
    // already waiting. The getters share the variables above as targets, since their values do not
    // matter here.
    const struct {
        const char* member;
        std::function<void()> call;
        bool counts;
    } members[] = {
        {"Set_ColStart", [&] { calc->Set_ColStart(1); }, true},
        {"Set_Cols", [&] { calc->Set_Cols(2); }, true},
        {"Set_Lines", [&] { calc->Set_Lines(3); }, true},
        {"Set_CurLine", [&] { calc->Set_CurLine(4); }, true},
        {"Set_IterMax", [&] { calc->Set_IterMax(5); }, true},
        {"Set_ReStart", [&] { calc->Set_ReStart(6); }, true},
        {"Set_ImStart", [&] { calc->Set_ImStart(7); }, true},
        {"Set_ReStep", [&] { calc->Set_ReStep(8); }, true},
        {"Set_ImStep", [&] { calc->Set_ImStep(9); }, true},
        {"Set_VPixels", [&] { calc->Set_VPixels(Block(4)); }, true},
        {"SetAll", [&] { calc->SetAll(Block(52)); }, true},
        {"SetAll, refused", [&] { calc->SetAll(Block(51)); }, true},
        {"StartCalc", [&] { calc->StartCalc(); }, true},
        {"StartCalc again", [&] { calc->StartCalc(); }, true},
        {"StopCalc", [&] { calc->StopCalc(); }, true},
        {"Get_ColStart", [&] { calc->Get_ColStart(&i); }, false},
        {"Get_Cols", [&] { calc->Get_Cols(&i); }, false},
        {"Get_Lines", [&] { calc->Get_Lines(&i); }, false},
        {"Get_CurLine", [&] { calc->Get_CurLine(&i); }, false},
        {"Get_IterMax", [&] { calc->Get_IterMax(&i); }, false},
        {"Get_ReStart", [&] { calc->Get_ReStart(&d); }, false},
        {"Get_ImStart", [&] { calc->Get_ImStart(&d); }, false},
        {"Get_ReStep", [&] { calc->Get_ReStep(&d); }, false},
        {"Get_ImStep", [&] { calc->Get_ImStep(&d); }, false},
        {"Get_Calculating", [&] { calc->Get_Calculating(&b); }, false},
        {"Get_VPixels", [&] { calc->Get_VPixels(&v); }, false},
    };
    // Checks only whether the count moved, not by how much. A refused SetAll and a repeated
    // StartCalc count too: one count too many costs the engine a fresh read, while a missing one
    // would leave it working with old values.
    for (const auto& m : members) {
        const std::uint64_t before = own->Changes();
        m.call();
        // The loop is a single test to QTest, so the member's name is passed as the message to
        // tell which row failed.
        QVERIFY2((own->Changes() != before) == m.counts, m.member);
    }
}

// The fixture opens a real window, so the test needs a full application object and not just an
// event loop.
QTEST_MAIN(TestFernolCalc)
#include "tst_fernolcalc.moc"
