/*
 * Exercises remote COM-style calls end to end over a local socket and over TLS: creation, calls,
 * error details, releases, refused input, deadlines and keepalive. One server thread serves the
 * whole run, started by initTestCase() after the environment, key file and registry are in place.
 * Tests reach it through ComPtr proxies, or through a raw peer that writes frames by hand and so
 * can send what a proxy would not. Server and tests share one process, so testCounters() shows
 * directly what the server created, ran and destroyed. Tests compare those counters with values
 * taken earlier in the same test, which relies on init() first waiting until earlier objects are
 * gone.
 */
#include "Activation.h"
#include "Channel.h"
#include "ClassRegistry.h"
#include "ErrorInfo.h"
#include "KeyFile.h"
#include "Message.h"
#include "OleErrors.h"
#include "Proxy.h"
#include "RpcError.h"
#include "RpcTestSupport.h"
#include "RuntimeDirectory.h"
#include "SafeArray.h"
#include "TlsSettings.h"

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QLocalServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>

using namespace ole;

namespace {

// Builds a call as a raw peer would send it, with the fixed message id 1. Operation numbers follow
// COM's method order: 0 to 2 belong to IUnknown, 3 to 6 to IDispatch, so the default 7 is the
// first of ITest's own methods, Add.
QCborMap callMessage(std::uint64_t obj, QCborArray args, int opnum = 7)
{
    return rpc::toCbor(rpc::CallRequest{1, obj, IID_ITest.toString(), opnum, std::move(args)});
}

// A valid creation request. The bad input rows copy it and spoil one field at a time, so that
// field alone is the reason for the refusal.
QCborMap createMessage()
{
    return rpc::toCbor(rpc::CreateRequest{1, CLSID_Test.toString(), IID_ITest.toString()});
}

} // namespace

// Qt Test runs init() before each row of each test, and a function named with _data supplies the
// rows of the test it is named after. Rows carry the transport in their tag, so a test without
// rows must name its transport itself.
class TestRpcEndpoint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void createAndCall_data() { transports(); }
    void createAndCall();
    void largeArraysTravelWhole_data() { transports(); }
    void largeArraysTravelWhole();
    void failingCallCarriesErrorInfo_data();
    void failingCallCarriesErrorInfo();
    void releaseDestroysObject_data() { transports(); }
    void releaseDestroysObject();
    void sessionEndReleasesReferences_data() { transports(); }
    void sessionEndReleasesReferences();
    void objectIdOfAnotherSessionRefused_data() { transports(); }
    void objectIdOfAnotherSessionRefused();
    void queryInterfaceAndLateBinding_data() { transports(); }
    void queryInterfaceAndLateBinding();
    void badInputEndsOnlyThatConnection_data();
    void badInputEndsOnlyThatConnection();
    void typeNotCarriedAnswered_data() { transports(); }
    void typeNotCarriedAnswered();
    void argumentsBeyondFrameLimitRefused();
    void plainTcpRefusedBeforeReading();
    void wrongKeyRefused();
    void clientWithoutKey();
    void serverWithoutKeyKeepsTcpClosed();
    void secondServerOfClassDoesNotListen();
    void openRuntimeDirectoryRefused();
    void silentServerGivesUnavailable_data() { transports(); }
    void silentServerGivesUnavailable();
    void callDeadlineOnStuckServer_data() { transports(); }
    void callDeadlineOnStuckServer();
    void keepaliveEndsSilentSession_data() { transports(); }
    void keepaliveEndsSilentSession();
    void idleClientKeepsSession();
    void longCallKeepsEverySession_data() { transports(); }
    void longCallKeepsEverySession();
    void callsOfOtherConnectionsServedWhileHandlerPumps_data() { transports(); }
    void callsOfOtherConnectionsServedWhileHandlerPumps();
    void connectionEndingWhileItsHandlerPumps_data() { transports(); }
    void connectionEndingWhileItsHandlerPumps();
    void onlyReadsServedWhileWorkHoldsChanges_data() { transports(); }
    void onlyReadsServedWhileWorkHoldsChanges();
    void readTakenInByLastDispatchServed_data() { transports(); }
    void readTakenInByLastDispatchServed();

private:
    static void transports();
    // Takes the transport from the part of the row tag before the first colon: "tls: own code"
    // gives "tls", and a plain "local" gives itself. New row tags must keep to this form. Without
    // a row the result is empty.
    QString transport() const { return QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(':'), 0, 0); }
    // The port is passed for both transports, so tests need not tell them apart here.
    ComPtr<ITest> create() { return createTest(transport(), server_->port()); }
    // Opens a session that says nothing after its creation and waits, pumping events,
    // until the server's keepalive checks have ended it: by then any other session
    // silent as long would have ended too. False when it was not ended.
    bool silentSessionEnded();

    // Declared first and so destroyed last: the key file, registry and runtime directory inside it
    // outlive the other members.
    QTemporaryDir dir_;
    QString keyFile_;
    // The content of keyFile_, for raw peers and direct channels, which take the key itself and
    // not a path.
    QByteArray key_;
    // Null until initTestCase() has got past its skip. All tests share this server, so a test that
    // leaves it stuck or changed spoils those after it.
    std::unique_ptr<ServerThread> server_;
};

// The rows for tests that differ only by transport. Qt Test needs a column before it accepts a
// row, hence one that no test fetches.
void TestRpcEndpoint::transports()
{
    QTest::addColumn<int>("unused");
    QTest::newRow("local") << 0;
    QTest::newRow("tls") << 0;
}

// The order matters: the directories must be set before anything looks them up, and the key file
// must exist before it is read and before the server is given its path.
void TestRpcEndpoint::initTestCase()
{
    QVERIFY(dir_.isValid());
    qputenv("FERNOL_RUNTIME_DIR", QFile::encodeName(dir_.filePath(QStringLiteral("run"))));
    qputenv("FERNOL_REGISTRY", QFile::encodeName(dir_.filePath(QStringLiteral("registry.ini"))));
    // A key path inherited from the caller's environment would give clientWithoutKey() a key after
    // all.
    qunsetenv("FERNOL_KEY_FILE");
    if (!rpc::pskSupported())
        QSKIP("TLS-PSK with ECDHE-PSK-CHACHA20-POLY1305 is not available");
    keyFile_ = dir_.filePath(QStringLiteral("access.key"));
    rpc::writeNewKeyFile(keyFile_);
    key_ = rpc::readKeyFile(keyFile_);
    rpc::setClientKeyFile(keyFile_);
    // The class is registered with a program that does not exist, so activation can succeed only
    // by reaching the server thread started below, not by launching a process.
    ClassRegistry().setDefaultValue(QStringLiteral("CLSID\\%1\\LocalServer32").arg(CLSID_Test.toString()),
                                    QStringLiteral("/nonexistent/FernolTestServer"));
    registerTestInterface();
    registerTestClass(CLSID_Test);
    server_ = std::make_unique<ServerThread>(keyFile_);
    server_->startAndWait();
    // Port 0 would mean that TCP is not open, and the tls rows would have nothing to connect to.
    QVERIFY(server_->port() != 0);
}

void TestRpcEndpoint::cleanupTestCase()
{
    // Also runs after a skipped initTestCase(), when the pointer is still null and reset() does
    // nothing.
    server_.reset();
}

// Every test lets go of what it made; its releases may still be on their way.
void TestRpcEndpoint::init()
{
    // A late release from the previous test would otherwise be counted in this one and break
    // checks such as destroyed + 1. The macro runs the event loop while it waits, for up to 10
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(testCounters().destroyed.load(), testCounters().created.load(), 10000);
}

void TestRpcEndpoint::createAndCall()
{
    const int created = testCounters().created;
    ComPtr<ITest> test = create();
    QVERIFY(test);
    QCOMPARE(testCounters().created, created + 1);
    std::int32_t sum = 0;
    QCOMPARE(test->Add(2, 40, &sum), S_OK);
    QCOMPARE(sum, 42);
    // -2147483648 plus -1 does not fit in 32 bits and comes back as 2147483647.
    QCOMPARE(test->Add(std::numeric_limits<std::int32_t>::min(), -1, &sum), S_OK); // wraps on the server
    QCOMPARE(sum, std::numeric_limits<std::int32_t>::max());
    Variant echoed;
    // Letters outside ASCII show that text keeps its characters in both directions.
    QCOMPARE(test->Echo(Variant::fromBstr(QStringLiteral("Größe")), &echoed), S_OK);
    QCOMPARE(echoed, Variant::fromBstr(QStringLiteral("Größe")));
    QCOMPARE(test->Echo(Variant::fromCy(CY{-5}), &echoed), S_OK);
    QCOMPARE(echoed, Variant::fromCy(CY{-5}));
}

void TestRpcEndpoint::largeArraysTravelWhole()
{
    ComPtr<ITest> test = create();
    // 4 * 425 * 305 makes 518500 bytes. The i / 251 term keeps the pattern from repeating every
    // 256 bytes: byte 0 is 0, but byte 256 is 1792 + 1, which is 1 modulo 256. A block that was
    // lost, doubled or moved therefore shows up in the comparison.
    std::vector<std::uint8_t> pixels(std::size_t(4) * 425 * 305);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i * 7 + i / 251);
    // The dimension is given as lower bound and element count: 0 and 518500.
    const Variant buffer(SafeArray(VT_UI1, {{0, std::int32_t(pixels.size())}}, pixels));
    Variant echoed;
    QCOMPARE(test->Echo(buffer, &echoed), S_OK);
    QCOMPARE(echoed.vt(), VARTYPE(VT_ARRAY | VT_UI1));
    QVERIFY(echoed == buffer);
    // Dimensions are counted from 1, bounds here from 0.
    QCOMPARE(echoed.array().lowerBound(1), 0);
}

// Two kinds of failure on each transport. With a code of its own, the call returns that code and a
// help context; with code 0 only a description is given, and the caller gets E_UNEXPECTED and help
// context 0.
void TestRpcEndpoint::failingCallCarriesErrorInfo_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<int>("helpContext");
    for (const char* t : {"local", "tls"}) {
        QTest::addRow("%s: own code", t) << int(0x80041234) << QStringLiteral("Überlauf in Zeile 3") << int(0x80041234)
                                         << int(TestHelpContext);
        QTest::addRow("%s: plain error", t) << 0 << QStringLiteral("Division by zero") << int(E_UNEXPECTED) << 0;
    }
}

void TestRpcEndpoint::failingCallCarriesErrorInfo()
{
    QFETCH(int, code);
    QFETCH(QString, description);
    QFETCH(int, expectedCode);
    QFETCH(int, helpContext);
    ComPtr<ITest> test = create();
    // Error info left by something earlier must be replaced by the failing call. With "stale"
    // planted here, the checks below cannot pass on old content.
    SetErrorInfo({"stale", "stale", GUID_NULL, {}, 0});
    const HRESULT hr = test->Fail(code, description);
    QCOMPARE(hr, HRESULT(expectedCode));
    const std::optional<ErrorInfo> info = GetErrorInfo();
    QVERIFY(info);
    QCOMPARE(QString::fromStdString(info->description), description);
    QCOMPARE(info->source, std::string(TestSource));
    QCOMPARE(info->guid, IID_ITest);
    QCOMPARE(info->helpFile, std::string(TestHelpFile));
    QCOMPARE(int(info->helpContext), helpContext);

    // and the client raises it with the description as its message
    test->Fail(code, description);
    // The return inside the handler is the only way to pass: running on past the try block means
    // that SafeCallError() raised nothing, and ends in QFAIL.
    try {
        SafeCallError(test->Fail(code, description));
    } catch (const EOleException& e) {
        QCOMPARE(QString::fromStdString(e.what()), description);
        QCOMPARE(e.ErrorCode, HRESULT(expectedCode));
        QCOMPARE(e.Source, std::string(TestSource));
        QCOMPARE(e.HelpFile, std::string(TestHelpFile));
        QCOMPARE(int(e.HelpContext), helpContext);
        return;
    }
    QFAIL("no EOleException");
}

// Shows that the server object lives exactly as long as the last local reference. The Add after
// the first reset() doubles as a barrier: a release sent too early would have travelled ahead of
// it on the same connection and already been counted.
void TestRpcEndpoint::releaseDestroysObject()
{
    const int destroyed = testCounters().destroyed;
    ComPtr<ITest> test = create();
    ComPtr<ITest> second = test; // a local count: nothing goes to the server
    test.reset();
    std::int32_t sum = 0;
    QCOMPARE(second->Add(1, 1, &sum), S_OK);
    QCOMPARE(testCounters().destroyed, destroyed);
    second.reset();
    // Nothing waits for a release to be carried out, so the counter has to be polled.
    QTRY_COMPARE(testCounters().destroyed, destroyed + 1);
}

// Takes several references to one object, cuts its connection and expects the server to drop them
// all by itself. The count rises by one, since the three pointers share one object.
void TestRpcEndpoint::sessionEndReleasesReferences()
{
    const int destroyed = testCounters().destroyed;
    ComPtr<ITest> first = create();
    ComPtr<IDispatch> dispatch = first.as<IDispatch>();
    ComPtr<IUnknown> unknown;
    QCOMPARE(first->QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
    // the second object on its own connection stays alive
    ComPtr<ITest> other = create();
    QVERIFY(first && other);

    // a client that dies sends no release: its connection just ends
    auto* proxy = dynamic_cast<rpc::Proxy<ITest>*>(first.get());
    QVERIFY(proxy);
    // Closes the channel underneath the proxy. The three pointers stay valid locally, but from
    // here on a call through them reports RPC_S_CALL_FAILED.
    proxy->objectRef().channel->close();
    QTRY_COMPARE(testCounters().destroyed, destroyed + 1);

    std::int32_t sum = 0;
    QCOMPARE(first->Add(1, 2, &sum), RPC_S_CALL_FAILED);
    QCOMPARE(other->Add(1, 2, &sum), S_OK);
    first.reset();
    dispatch.reset();
    unknown.reset();
    other.reset();
    // One for the object lost with its connection and one for the other, released normally.
    // Letting go of the pointers to the dead connection must not block or fail.
    QTRY_COMPARE(testCounters().destroyed, destroyed + 2);
}

// Object numbers count only within the session that got them. A second connection, admitted with
// the same rights, uses the first one's number and must be turned away without ending either
// session.
void TestRpcEndpoint::objectIdOfAnotherSessionRefused()
{
    ComPtr<ITest> test = create();
    const rpc::ObjectRef& ref = dynamic_cast<rpc::Proxy<ITest>*>(test.get())->objectRef();
    std::shared_ptr<rpc::Channel> stranger;
    const HRESULT connected = transport() == QLatin1String("local")
                                  ? rpc::Channel::connectLocal(rpc::localSocketPath(CLSID_Test), std::chrono::seconds(5), stranger)
                                  : rpc::Channel::connectRemote({QStringLiteral("127.0.0.1"), server_->port()}, key_,
                                                                std::chrono::seconds(5), stranger);
    QCOMPARE(connected, S_OK);
    // Taken just before the call: an unchanged value afterwards shows that the refusal came before
    // Add ran, not merely that its result was withheld.
    const int adds = testCounters().adds;
    const rpc::Channel::Result result =
        stranger->call(ref.obj, IID_ITest, 7, {Variant::fromI4(1), Variant::fromI4(2)});
    QCOMPARE(result.hr, RPC_E_DISCONNECTED);
    QCOMPARE(testCounters().adds, adds);
    QVERIFY(stranger->isOpen()); // a refusal, not a broken connection
    stranger->release(ref.obj);   // not its object: nothing happens to it
    std::int32_t sum = 0;
    QCOMPARE(test->Add(1, 2, &sum), S_OK);
}

// Starts from IUnknown alone, so that ITest and IDispatch have to be obtained by asking the remote
// object, then uses Add and Fail by name and number as a scripting client would.
void TestRpcEndpoint::queryInterfaceAndLateBinding()
{
    const QString machine = QStringLiteral("127.0.0.1:%1").arg(server_->port());
    ComPtr<IUnknown> unknown = transport() == QLatin1String("local") ? rpc::createLocal(CLSID_Test, IID_IUnknown)
                                                                     : rpc::createRemote(machine, CLSID_Test, IID_IUnknown);
    ComPtr<ITest> test = unknown.as<ITest>();
    QVERIFY(test);
    std::int32_t sum = 0;
    QCOMPARE(test->Add(3, 4, &sum), S_OK);
    QCOMPARE(sum, 7);

    ComPtr<IDispatch> dispatch = unknown.as<IDispatch>();
    QVERIFY(dispatch);
    std::vector<DISPID> ids;
    // Names are matched without regard to case, so "aDD" finds Add, number 1.
    QCOMPARE(dispatch->GetIDsOfNames({QStringLiteral("aDD")}, &ids), S_OK);
    QCOMPARE(ids, std::vector<DISPID>{1});
    // One unknown name fails the whole lookup, yet the list is still filled: Fail gets its 2 and
    // Nope gets DISPID_UNKNOWN, so a caller can tell which name was wrong.
    QCOMPARE(dispatch->GetIDsOfNames({QStringLiteral("Fail"), QStringLiteral("Nope")}, &ids), DISP_E_UNKNOWNNAME);
    QCOMPARE(ids, (std::vector<DISPID>{2, DISPID_UNKNOWN}));
    Variant result;
    QCOMPARE(dispatch->Invoke(1, DISPATCH_METHOD, {Variant::fromI4(20), Variant::fromI4(22)}, &result, nullptr, nullptr), S_OK);
    QCOMPARE(result, Variant::fromI4(42));
    std::uint32_t argErr = 99;
    // Add takes two 32-bit integers, and a floating-point 2 is not converted even though its value
    // would fit. The index counts from 0 in the order given, so 1 means the second argument; 99
    // beforehand makes sure it was really written.
    QCOMPARE(dispatch->Invoke(1, DISPATCH_METHOD, {Variant::fromI4(1), Variant::fromR8(2)}, &result, nullptr, &argErr),
             DISP_E_TYPEMISMATCH);
    QCOMPARE(argErr, 1u);
    ExcepInfo excep;
    // In a late-bound call the return value says only that the method failed. The method's own
    // code, 0x80041234, travels in excep.scode, beside the description and source.
    QCOMPARE(dispatch->Invoke(2, DISPATCH_METHOD, {Variant::fromI4(int(0x80041234)), Variant::fromBstr(QStringLiteral("late"))},
                              &result, &excep, nullptr),
             DISP_E_EXCEPTION);
    QCOMPARE(excep.description, std::string("late"));
    QCOMPARE(excep.source, std::string(TestSource));
    QCOMPARE(excep.scode, HRESULT(0x80041234));
    std::uint32_t count = 9;
    QCOMPARE(dispatch->GetTypeInfoCount(&count), S_OK);
    QCOMPARE(count, 0u);
    std::shared_ptr<const InterfaceInfo> info;
    QCOMPARE(dispatch->GetTypeInfo(0, &info), E_NOTIMPL);

    // Starts as a non-null value so that the check below proves a failed query clears the pointer.
    // CLSID_Test names a class, not an interface the object has.
    void* none = reinterpret_cast<void*>(1);
    QCOMPARE(unknown->QueryInterface(CLSID_Test, &none), E_NOINTERFACE);
    QCOMPARE(none, nullptr);
}

// Each row is input that must cost the sender its connection. Where possible a row starts from a
// valid message with a single flaw, so it cannot be refused for some other reason.
void TestRpcEndpoint::badInputEndsOnlyThatConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each frame starts with the length of its body as four little-endian bytes. Built by hand
    // here so that a row can give a length that does not fit what follows.
    auto prefix = [](quint32 n) {
        QByteArray p(4, Qt::Uninitialized);
        qToLittleEndian<quint32>(n, p.data());
        return p;
    };
    auto framed = [&](const QByteArray& body) { return prefix(quint32(body.size())) + body; };
    QCborMap wrongId = createMessage();
    wrongId[QLatin1String("id")] = QStringLiteral("one");
    QCborMap badClsid = createMessage();
    badClsid[QLatin1String("clsid")] = QStringLiteral("FernolCalc");
    QCborMap oldVersion = createMessage();
    oldVersion[QLatin1String("v")] = 0;
    // One dimension of 52 one-byte elements with only 51 bytes of data.
    QCborMap shortData;
    shortData[QLatin1String("vt")] = VT_ARRAY | VT_UI1;
    shortData[QLatin1String("dims")] = QCborArray{QCborArray{0, 52}};
    shortData[QLatin1String("data")] = QByteArray(51, 0);
    // 65536 * 65536 elements are 2^32, which wraps to 0 in 32-bit arithmetic. The empty data would
    // then seem to match, so this row passes only if the size is worked out without wrapping.
    QCborMap huge = shortData;
    huge[QLatin1String("dims")] = QCborArray{QCborArray{0, 65536}, QCborArray{0, 65536}};
    huge[QLatin1String("data")] = QByteArray();
    for (const char* t : {"local", "tls"}) {
        QTest::addRow("%s: oversized length", t) << prefix(0xFFFFFFF0) + QByteArray(100, 'x');
        // Has no length prefix: the first four characters, "GET ", are read as one, giving
        // 0x20544547 or about 542 million bytes.
        QTest::addRow("%s: garbage bytes", t) << QByteArray("GET / HTTP/1.1\r\n\r\n");
        QTest::addRow("%s: malformed CBOR", t) << framed("\xa2\x62op\xff");
        // The prefix counts the extra zero byte, so the frame is complete but holds more than one
        // CBOR item.
        QTest::addRow("%s: trailing bytes", t) << framed(createMessage().toCborValue().toCbor() + '\0');
        QTest::addRow("%s: not a map", t) << framedItem(QCborArray{1, 2});
        QTest::addRow("%s: other version", t) << framedItem(oldVersion);
        QTest::addRow("%s: id as text", t) << framedItem(wrongId);
        QTest::addRow("%s: class id not a GUID", t) << framedItem(badClsid);
        QTest::addRow("%s: reply sent to server", t) << framedItem(rpc::toCbor(rpc::Reply{1, S_OK, 0, {}, std::nullopt, std::nullopt}));
        // Object 1 need not exist in these last three rows. An unknown object only gets a refusal
        // and leaves the connection open, so a closed connection shows that the arguments
        // themselves were rejected.
        QTest::addRow("%s: array data length mismatch", t) << framedItem(callMessage(1, QCborArray{shortData}));
        QTest::addRow("%s: array size overflow", t) << framedItem(callMessage(1, QCborArray{huge}));
        QTest::addRow("%s: argument of wrong CBOR type", t) << framedItem(callMessage(1, QCborArray{QCborArray{VT_I4, 1.5}}));
    }
}

// Sends the row's bytes from a raw peer that already owns an object. The connection must close and
// that object go, while the bystander's session keeps working.
void TestRpcEndpoint::badInputEndsOnlyThatConnection()
{
    QFETCH(QByteArray, bytes);
    ComPtr<ITest> bystander = create();
    // Read after the bystander exists and before the raw peer's object does, so exactly one
    // further destruction is expected.
    const int destroyed = testCounters().destroyed;
    RawPeer raw;
    QVERIFY(openTestPeer(raw, transport(), server_->port(), key_));
    raw.send(framedItem(createMessage())); // an object of its own, to see it released
    const QCborMap created = raw.nextFrame().toMap();
    QCOMPARE(created.value(QLatin1String("hr")).toInteger(), 0);
    raw.send(bytes);
    QVERIFY(raw.waitClosed());
    QTRY_COMPARE(testCounters().destroyed, destroyed + 1);
    std::int32_t sum = 0;
    QCOMPARE(bystander->Add(5, 6, &sum), S_OK);
    QCOMPARE(sum, 11);
}

// The counterpart of the bad input test: a well-formed message with a type that cannot be sent
// across gets an error reply, and the connection goes on, as the ping shows.
void TestRpcEndpoint::typeNotCarriedAnswered()
{
    RawPeer raw;
    QVERIFY(openTestPeer(raw, transport(), server_->port(), key_));
    raw.send(framedItem(createMessage()));
    const std::uint64_t obj = std::uint64_t(raw.nextFrame().toMap().value(QLatin1String("obj")).toInteger());
    QVERIFY(obj != 0);
    const int adds = testCounters().adds;
    // The first argument is fine and the second is an interface pointer type, so the message can
    // be read but Add must not run on half of its arguments.
    raw.send(framedItem(callMessage(obj, QCborArray{QCborArray{VT_I4, 1}, QCborArray{VT_DISPATCH, nullptr}})));
    const QCborMap reply = raw.nextFrame().toMap();
    QCOMPARE(reply.value(QLatin1String("hr")).toInteger(), qint64(DISP_E_BADVARTYPE));
    QCOMPARE(testCounters().adds, adds);
    raw.send(framedItem(rpc::toCbor(rpc::Ping{})));
    QCOMPARE(raw.nextFrame().toMap().value(QLatin1String("op")).toString(), QStringLiteral("pong"));

    // the client side refuses such a value before sending anything
    ComPtr<ITest> test = create();
    Variant out;
    // COM booleans are 0 or -1. A boolean holding 5 has no faithful form on the wire, so Echo
    // fails locally and the next call finds the connection unharmed.
    QCOMPARE(test->Echo(Variant::fromTagged(VT_BOOL, Variant::Value(std::int16_t(5))), &out), DISP_E_BADVARTYPE);
    QCOMPARE(test->Echo(Variant::fromI4(1), &out), S_OK);
}

void TestRpcEndpoint::argumentsBeyondFrameLimitRefused()
{
    ComPtr<ITest> test = createTest(QStringLiteral("local"), server_->port());
    // The array data alone is as large as a whole frame may be, so with the rest of the message
    // around it the call cannot fit.
    const Variant huge(SafeArray(VT_UI1, {{0, std::int32_t(rpc::MaxFrameBytes)}}));
    Variant out;
    QCOMPARE(test->Echo(huge, &out), E_OUTOFMEMORY);
    QCOMPARE(test->Echo(Variant::fromI4(3), &out), S_OK); // refused before sending: the connection stays
    QCOMPARE(out, Variant::fromI4(3));
}

// Sends a well-formed ping without TLS. The server must hang up without treating it as a message,
// so neither a pong nor a new session may result.
void TestRpcEndpoint::plainTcpRefusedBeforeReading()
{
    const int sessions = server_->sessionCount();
    QTcpSocket plain;
    plain.connectToHost(QStringLiteral("127.0.0.1"), server_->port());
    QVERIFY(plain.waitForConnected(5000));
    plain.write(framedItem(rpc::toCbor(rpc::Ping{})));
    QByteArray answer;
    while (plain.state() == QAbstractSocket::ConnectedState && plain.waitForReadyRead(5000))
        answer += plain.readAll();
    // Collects bytes that arrived together with the end of the connection, after which the loop
    // condition no longer holds.
    answer += plain.readAll();
    QCOMPARE(plain.state(), QAbstractSocket::UnconnectedState);
    // at most a TLS alert record (content type 21), never a frame of ours
    QVERIFY2(answer.isEmpty() || answer.at(0) == 21, answer.toHex().constData());
    // Not an equality, because sessions of earlier tests may still be ending and lower the number
    // meanwhile.
    QVERIFY(server_->sessionCount() <= sessions);
}

void TestRpcEndpoint::wrongKeyRefused()
{
    const QString wrongKey = dir_.filePath(QStringLiteral("wrong.key"));
    rpc::writeNewKeyFile(wrongKey);
    const int created = testCounters().created;
    const int sessions = server_->sessionCount();
    rpc::setClientKeyFile(wrongKey);
    const auto [code, message] = oleErrorOf([&] {
        rpc::createRemote(QStringLiteral("127.0.0.1:%1").arg(server_->port()), CLSID_Test, IID_ITest);
    });
    // Restored before the checks: a failing QCOMPARE returns at once and would leave the wrong key
    // to all later tests.
    rpc::setClientKeyFile(keyFile_);
    QCOMPARE(code, E_ACCESSDENIED);
    QCOMPARE(message, QStringLiteral("Access is denied."));
    QCOMPARE(testCounters().created, created);
    QVERIFY(server_->sessionCount() <= sessions);
}

// Two ways of having no usable key: none given at all, and a file that others can read. Both must
// stop the client with E_ACCESSDENIED and a message that tells the user what to do.
void TestRpcEndpoint::clientWithoutKey()
{
    rpc::setClientKeyFile({});
    const auto [code, message] = oleErrorOf([&] {
        rpc::createRemote(QStringLiteral("127.0.0.1:%1").arg(server_->port()), CLSID_Test, IID_ITest);
    });
    const QString open = dir_.filePath(QStringLiteral("open.key"));
    QFile file(open);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(64, 'a'));
    file.close();
    // Owner read and write plus read for others makes mode 0604. One extra bit is enough for the
    // refusal.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    rpc::setClientKeyFile(open);
    const auto [openCode, openMessage] = oleErrorOf([&] {
        rpc::createRemote(QStringLiteral("127.0.0.1:%1").arg(server_->port()), CLSID_Test, IID_ITest);
    });
    rpc::setClientKeyFile(keyFile_);
    QCOMPARE(code, E_ACCESSDENIED);
    QCOMPARE(message, QStringLiteral("No access key for remote servers: give --key-file PATH or set FERNOL_KEY_FILE"));
    QCOMPARE(openCode, E_ACCESSDENIED);
    QCOMPARE(openMessage, QStringLiteral("Key file %1 is open to group or others (mode 0604); it must be 0600 (chmod 600 %1)").arg(open));
}

// Uses an endpoint of its own, so the shared server is not touched. Without a key, listenTcp()
// must throw and leave the port at 0 even though the address, with port 0 for any free one, is
// valid.
void TestRpcEndpoint::serverWithoutKeyKeepsTcpClosed()
{
    rpc::Endpoint endpoint;
    try {
        endpoint.listenTcp(QStringLiteral("127.0.0.1:0"));
        QFAIL("listened without a key");
    } catch (const rpc::ERpcError& e) {
        QCOMPARE(QString::fromStdString(e.what()),
                 QStringLiteral("TCP stays closed: an access key is needed; give --key-file PATH or set FERNOL_KEY_FILE "
                                "(--new-key-file PATH makes one)"));
    }
    QCOMPARE(endpoint.tcpPort(), quint16(0));
    try {
        // This time the key is given, so the host part is what fails: it has to be a numeric
        // address, and names are not looked up.
        endpoint.listenTcp(QStringLiteral("nowhere:7135"), keyFile_);
        QFAIL("listened on a name");
    } catch (const rpc::ERpcError& e) {
        QCOMPARE(QString::fromStdString(e.what()), QStringLiteral("Cannot listen on \"nowhere:7135\": nowhere is not an IP address"));
    }
}

// A class has one local server at a time. The second endpoint must report that and leave the first
// one's socket in place, which the Add through the original server confirms.
void TestRpcEndpoint::secondServerOfClassDoesNotListen()
{
    rpc::Endpoint second;
    QCOMPARE(second.listenLocal(CLSID_Test), rpc::Endpoint::LocalStart::AlreadyRunning);
    QCOMPARE(second.localSocketPath(), QString());
    ComPtr<ITest> test = createTest(QStringLiteral("local"), server_->port()); // the first one still serves
    std::int32_t sum = 0;
    QCOMPARE(test->Add(1, 2, &sum), S_OK);
}

// Points the runtime directory at one that others can enter. Server and client must both refuse it
// with the same text, and the server must not have created its socket there.
void TestRpcEndpoint::openRuntimeDirectoryRefused()
{
    const QString open = dir_.filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkdir(open));
    // Set explicitly because the mode mkdir gives depends on the process's umask. Owner 7 and
    // others 5 make 0705.
    QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                            | QFile::ExeOther));
    const QByteArray before = qgetenv("FERNOL_RUNTIME_DIR");
    qputenv("FERNOL_RUNTIME_DIR", QFile::encodeName(open));
    rpc::Endpoint endpoint;
    QString message;
    try {
        endpoint.listenLocal(CLSID_TestProcess);
    } catch (const rpc::ERpcError& e) {
        message = QString::fromStdString(e.what());
    }
    const auto [code, activationMessage] = oleErrorOf([] { rpc::createLocal(CLSID_Test, IID_ITest); });
    // Put back before the checks, which may return early; later local tests need the directory
    // where the shared server listens.
    qputenv("FERNOL_RUNTIME_DIR", before);
    const QString problem = QStringLiteral("Runtime directory %1 is open to group or others (mode 0705); it must be 0700").arg(open);
    QCOMPARE(message, problem);
    QVERIFY(!QFile::exists(open + QLatin1Char('/') + CLSID_TestProcess.toString()));
    QCOMPARE(code, CO_E_SERVER_EXEC_FAILURE); // a client does not talk through such a directory either
    QCOMPARE(activationMessage, problem);
}

// A peer that accepts but never answers must count as unavailable once the connect timeout has
// passed, with the same code and text on both transports.
void TestRpcEndpoint::silentServerGivesUnavailable()
{
    // Listening sockets that nobody serves: the kernel accepts, nothing ever answers.
    EnvironmentOverride connect("FERNOL_CONNECT_TIMEOUT_MS", "200");
    const GUID silentClass = GuidFromLiteral("{0C0C0C0C-1111-4222-8333-444455556666}");
    ClassRegistry().setDefaultValue(QStringLiteral("CLSID\\%1\\LocalServer32").arg(silentClass.toString()),
                                    QStringLiteral("/nonexistent/silent"));
    QLocalServer local;
    QVERIFY(local.listen(rpc::localSocketPath(silentClass)));
    QTcpServer tcp;
    QVERIFY(tcp.listen(QHostAddress::LocalHost));
    const auto [code, message] = oleErrorOf([&] {
        if (transport() == QLatin1String("local"))
            rpc::createLocal(silentClass, IID_ITest);
        else
            rpc::createRemote(QStringLiteral("127.0.0.1:%1").arg(tcp.serverPort()), silentClass, IID_ITest);
    });
    QCOMPARE(code, RPC_S_SERVER_UNAVAILABLE);
    QCOMPARE(message, QStringLiteral("The RPC server is unavailable."));
}

// The timeout is shortened only after create(), so that setting up the connection keeps its normal
// limit.
void TestRpcEndpoint::callDeadlineOnStuckServer()
{
    ComPtr<ITest> test = create();
    EnvironmentOverride call("FERNOL_CALL_TIMEOUT_MS", "200");
    const HRESULT hr = test->Hang();
    // Frees the server's handler before any check can return early; left hanging, it would hold up
    // the tests that follow.
    releaseHang();
    QCOMPARE(hr, RPC_S_CALL_FAILED);
    QVERIFY(!GetErrorInfo());
    try {
        SafeCallError(hr);
    } catch (const EOleException& e) {
        QCOMPARE(QString::fromStdString(e.what()), QStringLiteral("The remote procedure call failed."));
    }
    std::int32_t sum = 0;
    QCOMPARE(test->Add(1, 1, &sum), RPC_S_CALL_FAILED); // that connection is given up
    // The client gave up long before the handler did. Waiting for the handler to leave keeps its
    // flag from misleading the next test that watches it.
    QTRY_VERIFY(!testCounters().hanging);
}

// The raw peer creates an object and then sends no pings, so the server has to notice the silence
// by itself, close the connection and release the object.
void TestRpcEndpoint::keepaliveEndsSilentSession()
{
    EnvironmentOverride period("FERNOL_KEEPALIVE_MS", "50");
    const int destroyed = testCounters().destroyed;
    RawPeer raw;
    QVERIFY(openTestPeer(raw, transport(), server_->port(), key_));
    raw.send(framedItem(createMessage()));
    QCOMPARE(raw.nextFrame().toMap().value(QLatin1String("hr")).toInteger(), 0);
    // and then nothing more: no pings
    QVERIFY(raw.waitClosed(10000));
    QTRY_COMPARE(testCounters().destroyed, destroyed + 1);
}

bool TestRpcEndpoint::silentSessionEnded()
{
    const int destroyed = testCounters().destroyed;
    RawPeer silent;
    if (!openTestPeer(silent, transport(), server_->port(), key_))
        return false;
    silent.send(framedItem(createMessage()));
    if (silent.nextFrame().toMap().value(QLatin1String("hr")).toInteger() != 0)
        return false;
    // Waits in the event loop, so channels living in this thread can go on sending pings. Both
    // conditions are needed: callers count on the silent session's object being destroyed by the
    // time this returns true. A failed connection or creation has returned false above.
    return QTest::qWaitFor([&] { return silent.closed() && testCounters().destroyed > destroyed; }, 60000);
}

// The silent session serves as a clock: once the server has ended it, an equally quiet client
// would be gone as well unless its pings had kept it.
void TestRpcEndpoint::idleClientKeepsSession()
{
    EnvironmentOverride period("FERNOL_KEEPALIVE_MS", "50");
    const int destroyed = testCounters().destroyed;
    ComPtr<ITest> test = create();
    // Idle in the event loop longer than a silent session lives: the channel's pings keep it.
    QVERIFY(silentSessionEnded());
    // Just the silent session's object; 2 would mean the idle client had been ended too.
    QCOMPARE(testCounters().destroyed, destroyed + 1);
    std::int32_t sum = 0;
    QCOMPARE(test->Add(2, 2, &sum), S_OK);
}

void TestRpcEndpoint::longCallKeepsEverySession()
{
    EnvironmentOverride period("FERNOL_KEEPALIVE_MS", "50");
    // Well above the half second the call hangs, so the client does not give up first.
    EnvironmentOverride patience("FERNOL_CALL_TIMEOUT_MS", "30000");
    const int destroyed = testCounters().destroyed;
    ComPtr<ITest> waiting = create();
    ComPtr<ITest> idle = create(); // another connection, idle while the first call waits
    // The server sits in one call, pumping nothing, for many keepalive periods.
    std::unique_ptr<QThread> releaser(QThread::create([] {
        while (!testCounters().hanging)
            QThread::yieldCurrentThread();
        QThread::msleep(500);
        releaseHang();
    }));
    releaser->start();
    const HRESULT hr = waiting->Hang();
    releaser->wait();
    QCOMPARE(hr, S_OK);
    QVERIFY(silentSessionEnded()); // the server's keepalive checks have run since
    std::int32_t sum = 0;
    QCOMPARE(idle->Add(1, 2, &sum), S_OK);
    QCOMPARE(waiting->Add(3, 4, &sum), S_OK);
    QCOMPARE(testCounters().destroyed, destroyed + 1);
}

// While one handler runs the server's event loop, a call from a second connection must be served
// inside it. The second client needs its own thread, because this one is blocked in Pump().
void TestRpcEndpoint::callsOfOtherConnectionsServedWhileHandlerPumps()
{
    ComPtr<ITest> pumping = create();
    const QString transportName = transport();
    const quint16 port = server_->port();
    // Starts as a failure, so the check cannot pass if the thread never made its call. Both
    // results are read only after wait(), when the thread no longer writes them.
    HRESULT otherResult = E_FAIL;
    std::int32_t otherSum = 0;
    std::unique_ptr<QThread> other(QThread::create([&] {
        ComPtr<ITest> test = createTest(transportName, port);
        while (!testCounters().pumping)
            QThread::yieldCurrentThread();
        otherResult = test->Add(20, 3, &otherSum);
    }));
    other->start();
    const HRESULT hr = pumping->Pump();
    other->wait();
    QCOMPARE(hr, S_OK);
    QCOMPARE(otherResult, S_OK);
    QCOMPARE(otherSum, 23);
    std::int32_t sum = 0;
    QCOMPARE(pumping->Add(1, 2, &sum), S_OK); // the pumping connection's reader is intact
    QCOMPARE(sum, 3);
}

// The client vanishes while the server is still inside its call. The session and object must last
// until the handler is done with them and then go, without harm to other connections.
void TestRpcEndpoint::connectionEndingWhileItsHandlerPumps()
{
    const int destroyed = testCounters().destroyed;
    auto raw = std::make_unique<RawPeer>();
    QVERIFY(openTestPeer(*raw, transport(), server_->port(), key_));
    raw->send(framedItem(createMessage()));
    const std::uint64_t obj = std::uint64_t(raw->nextFrame().toMap().value(QLatin1String("obj")).toInteger());
    // Operation 10 is Pump. No reply is read; the pumping flag tells when the handler has started.
    raw->send(framedItem(callMessage(obj, {}, 10)));
    QTRY_VERIFY(testCounters().pumping);
    raw.reset(); // gone while its call is still running on the server

    ComPtr<ITest> other = create(); // served inside the pump; its Add ends the pump
    std::int32_t sum = 0;
    QCOMPARE(other->Add(1, 1, &sum), S_OK);
    QTRY_VERIFY(!testCounters().pumping);
    QTRY_COMPARE(testCounters().destroyed, destroyed + 1);
    QCOMPARE(other->Add(2, 2, &sum), S_OK);
    QCOMPARE(sum, 4);
}

// Runs the tests with an event loop but without a GUI. The moc output is included because the
// class with Q_OBJECT is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestRpcEndpoint)
#include "tst_rpcendpoint.moc"

namespace {

// A raw connection together with the object created on it. Resetting the connection ends the
// session; an obj of 0 means that opening or creating failed.
struct Opened
{
    std::unique_ptr<RawPeer> connection;
    std::uint64_t obj = 0;
};

// Does not report errors itself: a missing "obj" in the reply also reads as 0, so callers must
// check obj before using the result.
Opened openWithObject(const QString& transport, quint16 port, const QByteArray& key)
{
    Opened opened{std::make_unique<RawPeer>()};
    if (openTestPeer(*opened.connection, transport, port, key)) {
        opened.connection->send(framedItem(createMessage()));
        opened.obj = std::uint64_t(opened.connection->nextFrame().toMap().value(QLatin1String("obj")).toInteger());
    }
    return opened;
}

// Unlike callMessage() it takes the message id, so that replies to several calls on one connection
// can be told apart, and returns a frame ready to send.
QByteArray call(std::uint64_t id, std::uint64_t obj, int opnum, QCborArray args = {})
{
    return framedItem(rpc::toCbor(rpc::CallRequest{id, obj, IID_ITest.toString(), opnum, std::move(args)}));
}

// Reduces a frame to a short text, "pong" or for example "reply 21", so that the order of answers
// can be compared directly and a failure shows what came instead.
QString describe(const QCborValue& frame)
{
    const QCborMap map = frame.toMap();
    if (map.value(QLatin1String("op")).toString() == QLatin1String("pong"))
        return QStringLiteral("pong");
    return QStringLiteral("reply %1").arg(map.value(QLatin1String("id")).toInteger());
}

} // namespace

// While the server only serves what reads: pings and reading calls are answered at once,
// a call that may change state waits with everything its connection sent after it but
// pings, and so does the end of a connection; afterwards they are served in order.
void TestRpcEndpoint::onlyReadsServedWhileWorkHoldsChanges()
{
    // Three connections with one part each: a sends a change followed by a read, b only reads, and
    // c goes away.
    Opened a = openWithObject(transport(), server_->port(), key_);
    Opened b = openWithObject(transport(), server_->port(), key_);
    Opened c = openWithObject(transport(), server_->port(), key_);
    QVERIFY(a.obj && b.obj && c.obj);
    const int adds = testCounters().adds;
    const int destroyed = testCounters().destroyed;
    server_->serveReading();

    // Each argument is a pair of type and value, here 2 and 3 for Add.
    const QCborArray two{QCborArray{VT_I4, 2}, QCborArray{VT_I4, 3}};
    a.connection->send(call(11, a.obj, 7, two));   // Add: held
    a.connection->send(call(12, a.obj, 3));        // a read behind it: held too
    a.connection->send(framedItem(rpc::toCbor(rpc::Ping{})));
    b.connection->send(call(21, b.obj, 3));        // GetTypeInfoCount: answered
    b.connection->send(framedItem(rpc::toCbor(rpc::Ping{})));
    c.connection.reset();                           // its end waits too

    QCOMPARE(describe(b.connection->nextFrame()), QStringLiteral("reply 21"));
    QCOMPARE(describe(b.connection->nextFrame()), QStringLiteral("pong"));
    // Pongs came from behind the Add on its connection, the second after another round
    // of serving: an Add served meanwhile would have answered first.
    QCOMPARE(describe(a.connection->nextFrame()), QStringLiteral("pong"));
    a.connection->send(framedItem(rpc::toCbor(rpc::Ping{})));
    QCOMPARE(describe(a.connection->nextFrame()), QStringLiteral("pong"));
    QCOMPARE(testCounters().adds, adds);
    // The closed connection c still has its object: releasing it would be a change too.
    QCOMPARE(testCounters().destroyed, destroyed);

    server_->endServingReading();
    const QCborValue added = a.connection->nextFrame(60000);
    QCOMPARE(describe(added), QStringLiteral("reply 11"));
    // The result has the same form of type and value, so index 1 holds the sum, 5.
    QCOMPARE(added.toMap().value(QLatin1String("ret")).toArray().at(1).toInteger(), 5);
    QCOMPARE(describe(a.connection->nextFrame()), QStringLiteral("reply 12"));
    QCOMPARE(testCounters().adds, adds + 1);
    QTRY_COMPARE(testCounters().destroyed, destroyed + 1);
}

// A read that the last dispatch took off the socket, its posted read left for the next
// dispatch, is answered while work holds changes: no poll reports that socket again.
void TestRpcEndpoint::readTakenInByLastDispatchServed()
{
    Opened a = openWithObject(transport(), server_->port(), key_);
    QVERIFY(a.obj);
    // The read is sent from within this step so that the server's last ordinary dispatch can pick
    // it up just before the server turns to serving reads only.
    server_->dispatchOnceThenServeReading([&] { a.connection->send(call(31, a.obj, 3)); });
    const QCborValue reply = a.connection->nextFrame();
    // Comes after the reply has arrived, so the reply must have been given while changes were
    // held, and before the check, so that a failure does not leave the server in that state.
    server_->endServingReading();
    QCOMPARE(describe(reply), QStringLiteral("reply 31"));
}
