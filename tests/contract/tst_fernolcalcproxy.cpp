/*
 * Tests the calculator's client proxy against a real endpoint in the same process. initTestCase
 * points the environment at a temporary directory, registers the stub and a factory for
 * FakeFernolCalc, and starts the endpoint on a second thread; the tests then create calculators
 * over the local socket or over TLS and call them through the proxy. Most tests get their two rows
 * from addTransports, and create() reads the transport from the current row. The environment, the
 * registered stub and giveCalculators are shared by the whole process, so a change to one must be
 * undone before the next test.
 */
#include "FakeFernolCalc.h"
#include "FernolCalcProxy.h"
#include "FernolCalcStub.h"

#include "CalcParams.h"
#include "ClassObjects.h"
#include "ClassRegistry.h"
#include "ComObject.h"
#include "Endpoint.h"
#include "KeyFile.h"
#include "OleErrors.h"
#include "StubRegistry.h"
#include "PixelBuffer.h"
#include "SafeFernolCalc.h"
#include "VarArray.h"

#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstring>

Q_DECLARE_METATYPE(ole::Variant)

namespace {

// An object of the calculator's class that lacks IFernolCalc.
class INothing : public ole::IUnknown {
public:
    static constexpr ole::GUID interfaceId = ole::GuidFromLiteral("{5D0B3D1A-8B7C-4E55-9F3A-2C6E1B7D9A40}");
    using Base = ole::IUnknown;
};
class Nothing : public ole::ComObject<INothing> {};

// The registered factory reads it on the server's side while the test thread sets it, hence
// atomic.
std::atomic<bool> giveCalculators{true};

// The server side, on its own thread: the client's calls wait on their socket alone.
class ServerThread : public QThread {
public:
    // Released once listening has succeeded or failed; error and tcpPort are written before that,
    // so the thread that acquires it may read both.
    QSemaphore ready;
    QString error;
    quint16 tcpPort = 0;
    QString keyFile;

protected:
    void run() override
    {
        // Created here and not as a member, so that it belongs to this thread and is destroyed
        // when the event loop ends.
        rpc::Endpoint endpoint;
        try {
            endpoint.listenLocal(CLASS_FernolCalc);
            // Port 0 lets the system pick a free port, which tcpPort() then tells; a fixed one
            // could be taken.
            endpoint.listenTcp(QStringLiteral("127.0.0.1:0"), keyFile);
            tcpPort = endpoint.tcpPort();
        } catch (const std::exception& e) {
            // An exception must not leave run(), so its text is kept for initTestCase to check.
            error = QString::fromUtf8(e.what());
        }
        ready.release();
        exec();
    }
};

// Codes are compared as hex text, so that a mismatch prints readable codes rather than decimal
// numbers.
QString hex(ole::HRESULT hr)
{
    return QString::fromStdString(ole::hresultHex(hr));
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

class TestFernolCalcProxy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void newCalculatorReadsEmpty_data();
    void newCalculatorReadsEmpty();
    void propertiesReadBackWhatWasPut_data();
    void propertiesReadBackWhatWasPut();
    void setAllSetsTheNineValues_data();
    void setAllSetsTheNineValues();
    void calculatingFollowsStartAndStop_data();
    void calculatingFollowsStartAndStop();
    void pixelsTravelUnchanged_data();
    void pixelsTravelUnchanged();
    void failedCallsCarryTheServersError_data();
    void failedCallsCarryTheServersError();
    void safeCallsReturnValuesAndRaiseFailures_data();
    void safeCallsReturnValuesAndRaiseFailures();
    void lateBindingReachesTheSameMembers_data();
    void lateBindingReachesTheSameMembers();
    void refusedInterfaceIsReported_data();
    void refusedInterfaceIsReported();
    void creationFailuresAreRaised_data();
    void creationFailuresAreRaised();
    void repliesOfTheWrongTypeAreRefused_data();
    void repliesOfTheWrongTypeAreRefused();
    void releasingTheLastReferenceEndsTheObject_data();
    void releasingTheLastReferenceEndsTheObject();

private:
    // These two are not slots, so QTest does not run them as tests.
    void addTransports();
    ole::ComPtr<IFernolCalc> create();

    // Declared before server_, so the directory is removed after the thread object is gone.
    QTemporaryDir dir_;
    ServerThread server_;
    QString machine_;
};

void TestFernolCalcProxy::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkdir("run"));
    QFile::setPermissions(dir_.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Server thread and client share these variables, so they are set before the thread starts and
    // before the first creation.
    qputenv("FERNOL_RUNTIME_DIR", dir_.filePath("run").toUtf8());
    qputenv("FERNOL_REGISTRY", dir_.filePath("registry.ini").toUtf8());
    // The key file must exist before listenTcp is given its path; the client's side is pointed at
    // the same file by FERNOL_KEY_FILE.
    server_.keyFile = dir_.filePath("access.key");
    rpc::writeNewKeyFile(server_.keyFile);
    qputenv("FERNOL_KEY_FILE", server_.keyFile.toUtf8());
    // Registered but never started: the test's own endpoint answers first.
    ole::ClassRegistry().setDefaultValue(QStringLiteral("CLSID\\%1\\LocalServer32").arg(CLASS_FernolCalc.toString()),
                                         dir_.filePath("no-such-server"));

    RegisterFernolCalcStub();
    // The object goes out as IUnknown, so whether it has IFernolCalc shows only when that
    // interface is asked for.
    rpc::registerClassObject(CLASS_FernolCalc, []() -> ole::ComPtr<ole::IUnknown> {
        if (giveCalculators)
            return ole::ComPtr<ole::IUnknown>(static_cast<IFernolCalc*>(new FakeFernolCalc));
        return ole::ComPtr<ole::IUnknown>(static_cast<INothing*>(new Nothing));
    });
    server_.start();
    // The port is not known until the server listens, so machine_ is built only after this wait,
    // and after the check for an error.
    server_.ready.acquire();
    QCOMPARE(server_.error, QString());
    machine_ = QStringLiteral("127.0.0.1:%1").arg(server_.tcpPort);
}

void TestFernolCalcProxy::cleanupTestCase()
{
    // Qt aborts the program when a running QThread is destroyed, so the loop is ended and the
    // thread awaited here.
    server_.quit();
    server_.wait();
}

void TestFernolCalcProxy::init()
{
    // Runs before each row, because refusedInterfaceIsReported leaves the flag false.
    giveCalculators = true;
}

// create() fetches the remote column by name, so each test that calls it needs this table or one
// of its own with that column.
void TestFernolCalcProxy::addTransports()
{
    QTest::addColumn<bool>("remote");
    QTest::newRow("local socket") << false;
    QTest::newRow("TLS on loopback") << true;
}

ole::ComPtr<IFernolCalc> TestFernolCalcProxy::create()
{
    QFETCH(bool, remote);
    return remote ? CoFernolCalc::CreateRemote(machine_) : CoFernolCalc::Create();
}

void TestFernolCalcProxy::newCalculatorReadsEmpty_data() { addTransports(); }

void TestFernolCalcProxy::newCalculatorReadsEmpty()
{
    const auto calc = create();
    QVERIFY(calc);
    std::int32_t i = -1;
    for (auto get : {&IFernolCalc::Get_ColStart, &IFernolCalc::Get_Cols, &IFernolCalc::Get_Lines,
                     &IFernolCalc::Get_CurLine, &IFernolCalc::Get_IterMax}) {
        QCOMPARE(hex((calc.get()->*get)(&i)), hex(ole::S_OK));
        QCOMPARE(i, 0);
    }
    double d = -1.0;
    for (auto get : {&IFernolCalc::Get_ReStart, &IFernolCalc::Get_ImStart, &IFernolCalc::Get_ReStep,
                     &IFernolCalc::Get_ImStep}) {
        QCOMPARE(hex((calc.get()->*get)(&d)), hex(ole::S_OK));
        QCOMPARE(d, 0.0);
    }
    // The variables start different from the expected values, so a call that reports success
    // without writing is noticed.
    ole::VARIANT_BOOL b = ole::VARIANT_TRUE;
    QCOMPARE(hex(calc->Get_Calculating(&b)), hex(ole::S_OK));
    QCOMPARE(b, ole::VARIANT_FALSE);
    ole::Variant pixels(std::int32_t{1});
    QCOMPARE(hex(calc->Get_VPixels(&pixels)), hex(ole::S_OK));
    QVERIFY(pixels.isEmpty());
}

void TestFernolCalcProxy::propertiesReadBackWhatWasPut_data() { addTransports(); }

// Nine different values: a put or get on the wrong slot shows as a mismatch.
void TestFernolCalcProxy::propertiesReadBackWhatWasPut()
{
    const auto calc = create();
    QCOMPARE(hex(calc->Set_ColStart(100)), hex(ole::S_OK));
    QCOMPARE(hex(calc->Set_Cols(25)), hex(ole::S_OK));
    QCOMPARE(hex(calc->Set_Lines(305)), hex(ole::S_OK));
    QCOMPARE(hex(calc->Set_CurLine(-3)), hex(ole::S_OK));
    QCOMPARE(hex(calc->Set_ReStart(-2.267)), hex(ole::S_OK));
    QCOMPARE(hex(calc->Set_ImStart(-1.125)), hex(ole::S_OK));
    QCOMPARE(hex(calc->Set_ReStep(0.0078125)), hex(ole::S_OK));
    QCOMPARE(hex(calc->Set_ImStep(1e-300)), hex(ole::S_OK));
    QCOMPARE(hex(calc->Set_IterMax(250)), hex(ole::S_OK));

    std::int32_t i = 0;
    double d = 0.0;
    // The comma operator makes the call first and then yields the variable. The code is dropped,
    // but neighbouring values differ, so a get that failed and left the old value behind would not
    // match: after 100, Cols must read 25.
    QCOMPARE((calc->Get_ColStart(&i), i), 100);
    QCOMPARE((calc->Get_Cols(&i), i), 25);
    QCOMPARE((calc->Get_Lines(&i), i), 305);
    QCOMPARE((calc->Get_CurLine(&i), i), -3);
    QCOMPARE((calc->Get_IterMax(&i), i), 250);
    QCOMPARE((calc->Get_ReStart(&d), d), -2.267);
    QCOMPARE((calc->Get_ImStart(&d), d), -1.125);
    QCOMPARE((calc->Get_ReStep(&d), d), 0.0078125);
    QCOMPARE((calc->Get_ImStep(&d), d), 1e-300);
}

void TestFernolCalcProxy::setAllSetsTheNineValues_data() { addTransports(); }

void TestFernolCalcProxy::setAllSetsTheNineValues()
{
    const auto calc = create();
    const CalcParams job{0, 100, 300, 0, 250, -2.267, -1.125, 0.1234567890123456789, -987654.3219876543};
    QCOMPARE(hex(calc->SetAll(WriteCalcParams(job))), hex(ole::S_OK));

    CalcParams read;
    calc->Get_ColStart(&read.ColStart);
    calc->Get_Cols(&read.Cols);
    calc->Get_Lines(&read.Lines);
    calc->Get_CurLine(&read.CurLine);
    calc->Get_IterMax(&read.IterMax);
    calc->Get_ReStart(&read.ReStart);
    calc->Get_ImStart(&read.ImStart);
    calc->Get_ReStep(&read.ReStep);
    calc->Get_ImStep(&read.ImStep);
    QVERIFY(read == job);
    // The doubles have to arrive bit for bit; both steps need their full precision, so a trip
    // through shortened text would show.
    QVERIFY(sameBits(read.ReStart, job.ReStart) && sameBits(read.ImStart, job.ImStart));
    QVERIFY(sameBits(read.ReStep, job.ReStep) && sameBits(read.ImStep, job.ImStep));
}

void TestFernolCalcProxy::calculatingFollowsStartAndStop_data() { addTransports(); }

void TestFernolCalcProxy::calculatingFollowsStartAndStop()
{
    const auto calc = create();
    // Starts as VARIANT_FALSE and holds VARIANT_TRUE, which is -1, before the second check, so
    // each check needs a real write.
    ole::VARIANT_BOOL b = 0;
    QCOMPARE(hex(calc->StartCalc()), hex(ole::S_OK));
    QCOMPARE((calc->Get_Calculating(&b), b), ole::VARIANT_TRUE);
    QCOMPARE(hex(calc->StopCalc()), hex(ole::S_OK));
    QCOMPARE((calc->Get_Calculating(&b), b), ole::VARIANT_FALSE);
}

void TestFernolCalcProxy::pixelsTravelUnchanged_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<ole::Variant>("pixels");

    ole::Variant buffer = CreatePixelBuffer(3, 2);
    {
        // The braces end the lock before the buffer is copied into the table.
        ole::VarArrayLockGuard access(buffer);
        // Pixel values step by 0x010203 up to 5 * 0x010203 = 0x050a0f. From the second pixel on
        // the three low bytes differ from each other, so a swapped byte shows as well as a swapped
        // pixel.
        for (std::int32_t r = 0; r < 2; ++r)
            for (std::int32_t c = 0; c < 3; ++c)
                StorePixelValue(access.data(), 3, c, r, (r * 3 + c) * 0x010203);
    }
    // The property takes a variant, so other kinds than a full pixel buffer are listed: zero
    // columns, no value at all, non-ASCII text, and two doubles indexed from 1.
    const std::vector<std::pair<const char*, ole::Variant>> values{
        {"pixel buffer", buffer},
        {"empty buffer", CreatePixelBuffer(0, 305)},
        {"empty variant", ole::Variant()},
        {"a short", ole::Variant::fromI2(-7)},
        {"a double", ole::Variant(-2.267)},
        {"a text", ole::Variant(QStringLiteral("Grüße"))},
        {"a boolean", ole::Variant::fromBool(true)},
        {"an array of doubles", ole::Variant(ole::SafeArray(ole::VT_R8, {{1, 2}}, std::vector<std::uint8_t>(16, 0x3f)))},
    };
    for (bool remote : {false, true})
        for (const auto& [name, value] : values)
            QTest::addRow("%s, %s", remote ? "TLS" : "local", name) << remote << value;
}

void TestFernolCalcProxy::pixelsTravelUnchanged()
{
    QFETCH(ole::Variant, pixels);
    const auto calc = create();
    QCOMPARE(hex(calc->Set_VPixels(pixels)), hex(ole::S_OK));
    // Read twice to show that a get leaves the stored value in place rather than handing it over.
    ole::Variant first;
    ole::Variant second;
    QCOMPARE(hex(calc->Get_VPixels(&first)), hex(ole::S_OK));
    QCOMPARE(hex(calc->Get_VPixels(&second)), hex(ole::S_OK));
    QCOMPARE(first, pixels);
    QCOMPARE(second, pixels);
}

void TestFernolCalcProxy::failedCallsCarryTheServersError_data() { addTransports(); }

void TestFernolCalcProxy::failedCallsCarryTheServersError()
{
    const auto calc = create();
    calc->Set_Cols(25);
    // A number fits SetAll's variant parameter, so the call is sent and it is the server's member
    // that refuses it.
    const ole::HRESULT hr = calc->SetAll(ole::Variant(std::int32_t{52}));
    QCOMPARE(hex(hr), hex(ole::E_UNEXPECTED));
    try {
        // Only the code is passed in; message and source come from what the failed call left
        // behind, so no other call may come between.
        ole::SafeCallCheck(hr);
        QFAIL("no error raised");
    } catch (const ole::EOleException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Variant is not an array"));
        QCOMPARE(QString::fromStdString(e.Source), QStringLiteral("FernolServ.FernolCalc"));
        QCOMPARE(hex(e.ErrorCode), hex(ole::E_UNEXPECTED));
    }
    std::int32_t cols = 0;
    QCOMPARE((calc->Get_Cols(&cols), cols), 25);

    try {
        ole::SafeCallCheck(calc->Shutdown());
        QFAIL("no error raised");
    } catch (const ole::EOleException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Shutdown refused"));
    }
}

void TestFernolCalcProxy::safeCallsReturnValuesAndRaiseFailures_data() { addTransports(); }

void TestFernolCalcProxy::safeCallsReturnValuesAndRaiseFailures()
{
    const SafeFernolCalc calc(create());
    calc.SetAll(WriteCalcParams({3, 25, 305, 0, 250, -2.267, -1.125, 0.01, 0.02}));
    // Comes after SetAll, which would put CurLine back to the block's 0.
    calc.Set_CurLine(305);
    calc.StartCalc();
    QCOMPARE(calc.ColStart(), 3);
    QCOMPARE(calc.Cols(), 25);
    QCOMPARE(calc.Lines(), 305);
    QCOMPARE(calc.CurLine(), 305);
    QCOMPARE(calc.IterMax(), 250);
    QCOMPARE(calc.ReStart(), -2.267);
    QCOMPARE(calc.ImStart(), -1.125);
    QCOMPARE(calc.ReStep(), 0.01);
    QCOMPARE(calc.ImStep(), 0.02);
    QVERIFY(calc.Calculating());
    QVERIFY(calc.VPixels().isEmpty());

    try {
        calc.SetAll(ole::Variant(1.5));
        QFAIL("no error raised");
    } catch (const ole::EOleException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Variant is not an array"));
        QCOMPARE(QString::fromStdString(e.Source), QStringLiteral("FernolServ.FernolCalc"));
    }
    QCOMPARE(calc.Cols(), 25);

    try {
        // A wrapper around no calculator must raise an error instead of calling through null.
        SafeFernolCalc().Cols();
        QFAIL("no error raised");
    } catch (const ole::EOleSysError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid pointer"));
    }
}

void TestFernolCalcProxy::lateBindingReachesTheSameMembers_data() { addTransports(); }

void TestFernolCalcProxy::lateBindingReachesTheSameMembers()
{
    const auto calc = create();
    const auto dispatch = calc.as<ole::IDispatch>();
    QVERIFY(dispatch);

    std::vector<ole::DISPID> ids;
    QCOMPARE(hex(dispatch->GetIDsOfNames({"cols"}, &ids)), hex(ole::S_OK));
    QCOMPARE(ids, std::vector<ole::DISPID>{3});
    QCOMPARE(hex(dispatch->GetIDsOfNames({"Colour"}, &ids)), hex(ole::DISP_E_UNKNOWNNAME));

    ole::Variant result;
    ole::ExcepInfo excep;
    std::uint32_t argErr = 0;
    // Put late-bound, read by slot; and the other way round through the same id.
    QCOMPARE(hex(dispatch->Invoke(3, ole::DISPATCH_PROPERTYPUT, {ole::Variant::fromI2(41)}, &result, &excep, &argErr)),
             hex(ole::S_OK));
    std::int32_t cols = 0;
    QCOMPARE((calc->Get_Cols(&cols), cols), 41);
    calc->Set_Cols(42);
    QCOMPARE(hex(dispatch->Invoke(3, ole::DISPATCH_PROPERTYGET, {}, &result, &excep, &argErr)), hex(ole::S_OK));
    QCOMPARE(result, ole::Variant(std::int32_t{42}));

    QCOMPARE(hex(dispatch->Invoke(8, ole::DISPATCH_PROPERTYPUT, {ole::Variant::fromBool(true)}, &result, &excep,
                                  &argErr)),
             hex(ole::DISP_E_MEMBERNOTFOUND));
    // Late binding reports a failing member with one general code; the member's own text comes in
    // excep.
    QCOMPARE(hex(dispatch->Invoke(15, ole::DISPATCH_METHOD, {ole::Variant(1.0)}, &result, &excep, &argErr)),
             hex(ole::DISP_E_EXCEPTION));
    QCOMPARE(QString::fromStdString(excep.description), QStringLiteral("Variant is not an array"));
}

void TestFernolCalcProxy::refusedInterfaceIsReported_data() { addTransports(); }

void TestFernolCalcProxy::refusedInterfaceIsReported()
{
    // The factory now gives a Nothing, so the object is created but the request for IFernolCalc
    // fails.
    giveCalculators = false;
    try {
        create();
        QFAIL("no error raised");
    } catch (const ole::EOleSysError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Interface not supported"));
        QCOMPARE(hex(e.ErrorCode), hex(ole::E_NOINTERFACE));
    }
}

void TestFernolCalcProxy::creationFailuresAreRaised_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("registry");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<ole::HRESULT>("code");
    QTest::addColumn<QString>("message");

    // The endpoint is listening all the same; local creation still needs the class in the
    // registry, and nothing is registered in empty.ini.
    QTest::newRow("class not registered") << QString() << "empty.ini" << QString() << ole::REGDB_E_CLASSNOTREG
                                          << "Class not registered";
    QTest::newRow("nothing listens") << "127.0.0.1:1" << QString() << QString() << ole::RPC_S_SERVER_UNAVAILABLE
                                     << "The RPC server is unavailable.";
    // The @ stands for the test's own server, whose port is chosen at run time.
    QTest::newRow("wrong access key") << "@" << QString() << "other.key" << ole::E_ACCESSDENIED
                                      << "Access is denied.";
    // 99999 is above the highest port, 65535, so the name itself is at fault, and the error
    // differs from that of an unreachable server.
    QTest::newRow("malformed machine name") << "127.0.0.1:99999" << QString() << QString() << ole::E_INVALIDARG
                                            << "Invalid machine name \"127.0.0.1:99999\"";
}

void TestFernolCalcProxy::creationFailuresAreRaised()
{
    QFETCH(QString, machine);
    QFETCH(QString, registry);
    QFETCH(QString, keyFile);
    QFETCH(ole::HRESULT, code);
    QFETCH(QString, message);

    const QByteArray ownRegistry = qgetenv("FERNOL_REGISTRY");
    const QByteArray ownKey = qgetenv("FERNOL_KEY_FILE");
    if (!registry.isEmpty())
        qputenv("FERNOL_REGISTRY", dir_.filePath(registry).toUtf8());
    if (!keyFile.isEmpty()) {
        if (!QFile::exists(dir_.filePath(keyFile)))
            rpc::writeNewKeyFile(dir_.filePath(keyFile));
        // The server was given its own key file by path at the start, so only the client's side
        // changes keys.
        qputenv("FERNOL_KEY_FILE", dir_.filePath(keyFile).toUtf8());
    }
    QString error;
    ole::HRESULT raised = ole::S_OK;
    try {
        if (machine.isEmpty())
            CoFernolCalc::Create();
        else
            CoFernolCalc::CreateRemote(machine == "@" ? machine_ : machine);
    } catch (const ole::EOleSysError& e) {
        error = QString::fromUtf8(e.what());
        raised = e.ErrorCode;
    }
    // Put back before the checks, since a failing QCOMPARE returns at once and would leave the
    // changed environment to the tests that follow.
    qputenv("FERNOL_REGISTRY", ownRegistry);
    qputenv("FERNOL_KEY_FILE", ownKey);
    QCOMPARE(error, message);
    QCOMPARE(hex(raised), hex(code));
}

void TestFernolCalcProxy::repliesOfTheWrongTypeAreRefused_data() { addTransports(); }

// A server that answers a get with a value of another type must not be believed.
void TestFernolCalcProxy::repliesOfTheWrongTypeAreRefused()
{
    // Created with the proper stub still in place; from then on the replacement answers calls for
    // this interface.
    const auto calc = create();
    rpc::registerStub(IID_IFernolCalc, [](ole::IUnknown*, int, std::vector<ole::Variant>&, ole::Variant& ret) {
        ret = ole::Variant(QStringLiteral("not a number"));
        return ole::S_OK;
    });
    std::int32_t i = 7;
    double d = 7.0;
    // Neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a write of either would show.
    ole::VARIANT_BOOL b = 7;
    const ole::HRESULT hrInt = calc->Get_Cols(&i);
    const ole::HRESULT hrDouble = calc->Get_ReStep(&d);
    const ole::HRESULT hrBool = calc->Get_Calculating(&b);
    // Restored before the checks, for a failing one leaves the function at once.
    RegisterFernolCalcStub();

    QCOMPARE(hex(hrInt), hex(ole::RPC_E_INVALID_DATA));
    QCOMPARE(hex(hrDouble), hex(ole::RPC_E_INVALID_DATA));
    QCOMPARE(hex(hrBool), hex(ole::RPC_E_INVALID_DATA));
    QCOMPARE(i, 7);
    QCOMPARE(d, 7.0);
    QCOMPARE(b, ole::VARIANT_BOOL(7));
    QCOMPARE((calc->Get_Cols(&i), i), 0);
}

void TestFernolCalcProxy::releasingTheLastReferenceEndsTheObject_data() { addTransports(); }

void TestFernolCalcProxy::releasingTheLastReferenceEndsTheObject()
{
    // Objects of earlier tests may still be on their way out, as the server runs on its own
    // thread; QTRY_COMPARE polls until the count is 0. The count is readable here because client
    // and server share one process.
    QTRY_COMPARE(FakeFernolCalc::liveCount.load(), 0);
    auto calc = create();
    auto copy = calc;
    QCOMPARE(FakeFernolCalc::liveCount.load(), 1);
    calc = nullptr;
    std::int32_t cols = -1;
    QCOMPARE(hex(copy->Get_Cols(&cols)), hex(ole::S_OK));
    QCOMPARE(FakeFernolCalc::liveCount.load(), 1);
    copy = nullptr;
    QTRY_COMPARE(FakeFernolCalc::liveCount.load(), 0);
}

QTEST_GUILESS_MAIN(TestFernolCalcProxy)
#include "tst_fernolcalcproxy.moc"
