// Calculator members against real FernolServ processes, over the local socket and
// over TLS on loopback TCP.
#include "CalcServer.h"

#include "ErrorInfo.h"
#include "HResult.h"
#include "OleErrors.h"
#include "VarArray.h"

#include <QTest>

#include <cmath>
#include <bit>
#include <cstring>
#include <limits>

using ole::HRESULT;
using ole::Variant;

// Registers Variant with Qt's metatype system, which addColumn<Variant> and QFETCH(Variant, ...)
// rely on below. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ole::Variant)

namespace {

// The nine job values in the order the parameter block holds them. The brace lists in the tests
// depend on this member order. The struct can't be copied to or from a block in one piece: the
// five integers take 20 bytes, and on the usual 64-bit layouts padding follows before the first
// double, while the block has none.
struct Values {
    std::int32_t ColStart, Cols, Lines, CurLine, IterMax;
    double ReStart, ImStart, ReStep, ImStep;
};

// Bit for bit, so -0.0 and 0.0 differ and a NaN keeps its sign and payload.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads all nine job values by slot; false when any get fails.
bool readValues(IFernolCalc* calc, Values& v)
{
    // The chain stops at the first get that fails, so the fields after it keep what the caller put
    // there. Callers pass a zeroed Values and check the result before they compare.
    return calc->Get_ColStart(&v.ColStart) == ole::S_OK && calc->Get_Cols(&v.Cols) == ole::S_OK
        && calc->Get_Lines(&v.Lines) == ole::S_OK && calc->Get_CurLine(&v.CurLine) == ole::S_OK
        && calc->Get_IterMax(&v.IterMax) == ole::S_OK && calc->Get_ReStart(&v.ReStart) == ole::S_OK
        && calc->Get_ImStart(&v.ImStart) == ole::S_OK && calc->Get_ReStep(&v.ReStep) == ole::S_OK
        && calc->Get_ImStep(&v.ImStep) == ole::S_OK;
}

// Sets all nine values by slot. A failing QCOMPARE normally returns from this helper only: the
// test is recorded as failed, but the caller carries on with the remaining members not set.
void putValues(IFernolCalc* calc, const Values& v)
{
    QCOMPARE(calc->Set_ColStart(v.ColStart), ole::S_OK);
    QCOMPARE(calc->Set_Cols(v.Cols), ole::S_OK);
    QCOMPARE(calc->Set_Lines(v.Lines), ole::S_OK);
    QCOMPARE(calc->Set_CurLine(v.CurLine), ole::S_OK);
    QCOMPARE(calc->Set_IterMax(v.IterMax), ole::S_OK);
    QCOMPARE(calc->Set_ReStart(v.ReStart), ole::S_OK);
    QCOMPARE(calc->Set_ImStart(v.ImStart), ole::S_OK);
    QCOMPARE(calc->Set_ReStep(v.ReStep), ole::S_OK);
    QCOMPARE(calc->Set_ImStep(v.ImStep), ole::S_OK);
}

// Integers compare by value and reals through sameBits. With == on the reals, a NaN row could not
// pass even when the value came back unchanged.
bool equal(const Values& a, const Values& b)
{
    return a.ColStart == b.ColStart && a.Cols == b.Cols && a.Lines == b.Lines && a.CurLine == b.CurLine
        && a.IterMax == b.IterMax && sameBits(a.ReStart, b.ReStart) && sameBits(a.ImStart, b.ImStart)
        && sameBits(a.ReStep, b.ReStep) && sameBits(a.ImStep, b.ImStep);
}

// Builds a one-dimensional array from raw bytes, with lower bound 0. VT_UI1 counts one byte per
// element, any other type four, so the byte count must be a multiple of four for those. For
// example, 52 bytes as VT_I4 give 13 elements with bounds 0 to 12.
Variant bytesVariant(const QByteArray& bytes, ole::VARTYPE elementType = ole::VT_UI1)
{
    const int elementSize = elementType == ole::VT_UI1 ? 1 : 4;
    // No bytes give an upper bound of 0 - 1 = -1, which is how an array without elements is
    // written.
    Variant v = ole::VarArrayCreate({0, static_cast<std::int32_t>(bytes.size() / elementSize) - 1}, elementType);
    if (!bytes.isEmpty()) {
        // The guard lives only inside this block, so it is gone before v is returned.
        ole::VarArrayLockGuard lock(v);
        std::memcpy(lock.data(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return v;
}

// Packs the values without padding: five 4-byte integers at offsets 0 to 16, then four doubles at
// 20, 28, 36 and 44, together 5 * 4 + 4 * 8 = 52 bytes. setAllReadsBack takes the bytes apart by
// these same offsets, so a change here must be made there too.
QByteArray block(const Values& v)
{
    QByteArray bytes(52, '\0');
    char* p = bytes.data();
    const std::int32_t ints[5] = {v.ColStart, v.Cols, v.Lines, v.CurLine, v.IterMax};
    const double reals[4] = {v.ReStart, v.ImStart, v.ReStep, v.ImStep};
    std::memcpy(p, ints, sizeof ints); // this machine is little-endian, as the block is
    // Offset 20 is not a multiple of 8, so the doubles are copied as bytes and not written through
    // a double pointer.
    std::memcpy(p + 20, reals, sizeof reals);
    return bytes;
}

// No two fields are equal, so a swapped pair shows up in a comparison. The negative values check
// the sign, 1.0 / 3.0 has no exact binary form and shows lost digits, and -1e-300 is too small for
// a float, which would turn it into -0.0.
const Values Distinct{7, 11, -13, 17, 19, 0.25, -0.5, 1.0 / 3.0, -1e-300};

// Adds one row for each transport. The test's table must have the transport as its only column,
// because nothing else is streamed into the row.
void addTransportRows(const char* name)
{
    QTest::newRow(QByteArray(name).append(" local").constData()) << Transport::Local;
    QTest::newRow(QByteArray(name).append(" tcp").constData()) << Transport::Tcp;
}

} // namespace

// Qt Test runs the private slots in order and calls each test once for every row that the slot of
// the same name with _data has added. Each test starts its own sandbox and server through SERVER,
// so no object or setting carries over from one row to the next. Most tests then create a
// calculator, put values by slot or through Invoke, and read them back to compare.
class TestCalculator : public QObject {
    Q_OBJECT
private slots:
    void newObjectIsClear_data() { transports(); }
    void newObjectIsClear();
    void propertiesReadBack_data();
    void propertiesReadBack();
    void setAllReadsBack_data();
    void setAllReadsBack();
    void exampleBlockBytes_data() { transports(); }
    void exampleBlockBytes();
    void setAllRefusesBadBlocks_data();
    void setAllRefusesBadBlocks();
    void vpixelsRoundTrip_data();
    void vpixelsRoundTrip();
    void vpixelsCopiesAreIndependent_data() { transports(); }
    void vpixelsCopiesAreIndependent();
    void startAndStop_data() { transports(); }
    void startAndStop();
    void dispatchIds_data();
    void dispatchIds();
    void lateAndEarlyBindingMeet_data() { transports(); }
    void lateAndEarlyBindingMeet();
    void lateBoundFailures_data() { transports(); }
    void lateBoundFailures();

private:
    // Fills the table for tests that vary only by transport. It is kept out of the slots section
    // because Qt Test would otherwise run it as a test.
    void transports()
    {
        QTest::addColumn<Transport>("transport");
        addTransportRows("over");
    }
};

// This is a macro and not a function because QVERIFY must return from the test itself, and because
// both objects must live until the test ends. The sandbox is declared first so that it is
// destroyed after the server that uses it. It declares the names sandbox and server, so it fits
// once per scope, and the caller adds the last semicolon.
#define SERVER(transport)                                                                                              \
    ServerSandbox sandbox;                                                                                             \
    QVERIFY(sandbox.isValid());                                                                                        \
    CalcServer server(sandbox, transport);                                                                             \
    QVERIFY2(server.ready(), qPrintable(server.error()))

void TestCalculator::newObjectIsClear()
{
    QFETCH(Transport, transport);
    SERVER(transport);
    // A second object after the first was changed must still start clear.
    ole::ComPtr<IFernolCalc> first = server.create();
    // The first object is filled and started, and is still held when the second is created, so
    // values or a running state shared between objects of one server would show in the second.
    putValues(first.get(), Distinct);
    QCOMPARE(first->StartCalc(), ole::S_OK);
    ole::ComPtr<IFernolCalc> calc = server.create();

    Values v{};
    QVERIFY(readValues(calc.get(), v));
    QVERIFY(equal(v, Values{0, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0}));
    // Starts as 1 so that a get which returned S_OK without writing anything would fail the
    // comparison below.
    ole::VARIANT_BOOL calculating = 1;
    QCOMPARE(calc->Get_Calculating(&calculating), ole::S_OK);
    QCOMPARE(calculating, ole::VARIANT_FALSE);
    // Starts as a number for the same reason: the get has to replace it with an empty Variant.
    Variant pixels = Variant::fromI4(5);
    QCOMPARE(calc->Get_VPixels(&pixels), ole::S_OK);
    QCOMPARE(pixels.vt(), ole::VT_EMPTY);
}

void TestCalculator::propertiesReadBack_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<int>("intValue");
    QTest::addColumn<double>("realValue");

    for (Transport t : {Transport::Local, Transport::Tcp}) {
        const char* suffix = t == Transport::Local ? " local" : " tcp";
        // The values must be streamed in the order of the columns above: transport, integer, real.
        // The lambda refers to t and suffix of the current loop pass, so it must not outlive that
        // pass.
        auto row = [&](const char* name, int i, double d) {
            QTest::newRow(QByteArray(name).append(suffix).constData()) << t << i << d;
        };
        row("home view", 425, -2.267);
        row("negative", -1, -1.125);
        row("extremes", std::numeric_limits<int>::min(), std::numeric_limits<double>::max());
        row("int max, smallest subnormal", std::numeric_limits<int>::max(), 4.9e-324);
        row("zero, negative zero", 0, -0.0);
        row("infinity", 250, std::numeric_limits<double>::infinity());
        // 16777217 is 2^24 + 1, the smallest positive integer a float cannot hold, so a detour
        // through single precision would show.
        row("NaN", 16777217, std::numeric_limits<double>::quiet_NaN());
        // Written as bits because arithmetic gives no portable way to choose the sign and payload
        // of a NaN. sameBits then checks that both survive the trip.
        row("negative NaN with payload", 7, std::bit_cast<double>(0xFFF8000000001234ull));
    }
}

// The integers are made by XOR, which always gives five different values and cannot overflow at
// the int limits: 425 gives 425, 424, 427, 426 and 429. The reals may coincide in some rows, as
// with infinity, where three of the four are equal. Ordinary rows tell them apart: -2.267 gives
// -2.267, 2.267, -1.1335 and -1.267.
void TestCalculator::propertiesReadBack()
{
    QFETCH(Transport, transport);
    QFETCH(int, intValue);
    QFETCH(double, realValue);
    SERVER(transport);
    ole::ComPtr<IFernolCalc> calc = server.create();

    // Each property its own value, so a member wired to the wrong field shows.
    const Values put{intValue, intValue ^ 1, intValue ^ 2, intValue ^ 3, intValue ^ 4,
                     realValue, -realValue, realValue * 0.5, realValue + 1.0};
    putValues(calc.get(), put);
    Values got{};
    // Both sides of the comparison come from the same computed values, so rounding in put does no
    // harm. In the subnormal row, for instance, half the value rounds to zero, and zero is what
    // must come back.
    QVERIFY(readValues(calc.get(), got));
    QVERIFY(equal(got, put));
}

void TestCalculator::setAllReadsBack_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("elementType");

    for (Transport t : {Transport::Local, Transport::Tcp}) {
        const char* suffix = t == Transport::Local ? " local" : " tcp";
        auto row = [&](const char* name, const QByteArray& bytes, int elementType) {
            QTest::newRow(QByteArray(name).append(suffix).constData()) << t << bytes << elementType;
        };
        row("distinct fields", block(Distinct), ole::VT_UI1);
        row("home strip", block({0, 100, 300, 0, 250, -2.267, -1.125, 0.0107, 0.0107}), ole::VT_UI1);
        // The array has 60 bytes. The expected values are taken from the first 52, so the eight
        // 0x7f bytes must have no effect.
        row("longer array gives its first 52 bytes", block(Distinct) + QByteArray(8, '\x7f'), ole::VT_UI1);
        // The same 52 bytes as 13 elements. The block is accepted only if its length is measured
        // in bytes, since 13 counted as a length would be too short.
        row("array of 32-bit elements", block(Distinct), ole::VT_I4);
    }
}

void TestCalculator::setAllReadsBack()
{
    QFETCH(Transport, transport);
    QFETCH(QByteArray, bytes);
    QFETCH(int, elementType);
    SERVER(transport);
    ole::ComPtr<IFernolCalc> calc = server.create();

    // Stored before SetAll so that the end of the test can show the block did not touch it.
    Variant pixels = bytesVariant("abcd");
    QCOMPARE(calc->Set_VPixels(pixels), ole::S_OK);
    QCOMPARE(calc->SetAll(bytesVariant(bytes, static_cast<ole::VARTYPE>(elementType))), ole::S_OK);

    // The expected values are read from the raw bytes at fixed offsets and not taken from
    // Distinct, so the test works for every row. The last double starts at 44 and ends at 52,
    // which leaves any extra bytes unread.
    Values expected{};
    std::memcpy(&expected.ColStart, bytes.constData(), 4);
    std::memcpy(&expected.Cols, bytes.constData() + 4, 4);
    std::memcpy(&expected.Lines, bytes.constData() + 8, 4);
    std::memcpy(&expected.CurLine, bytes.constData() + 12, 4);
    std::memcpy(&expected.IterMax, bytes.constData() + 16, 4);
    std::memcpy(&expected.ReStart, bytes.constData() + 20, 8);
    std::memcpy(&expected.ImStart, bytes.constData() + 28, 8);
    std::memcpy(&expected.ReStep, bytes.constData() + 36, 8);
    std::memcpy(&expected.ImStep, bytes.constData() + 44, 8);
    Values got{};
    QVERIFY(readValues(calc.get(), got));
    QVERIFY(equal(got, expected));

    // The block starts nothing and leaves the result alone.
    ole::VARIANT_BOOL calculating = 1;
    QCOMPARE(calc->Get_Calculating(&calculating), ole::S_OK);
    QCOMPARE(calculating, ole::VARIANT_FALSE);
    Variant after;
    QCOMPARE(calc->Get_VPixels(&after), ole::S_OK);
    QVERIFY(after == pixels);
}

void TestCalculator::exampleBlockBytes()
{
    QFETCH(Transport, transport);
    SERVER(transport);
    ole::ComPtr<IFernolCalc> calc = server.create();

    // The bytes as a client on another system writes them; the doubles straddle
    // 8-byte boundaries.
    QByteArray bytes = QByteArray::fromHex("00000000" "64000000" "2C010000" "00000000" "FA000000"
                                           "894160E5D02202C0" "000000000000F2BF");
    // The hex text holds 20 bytes of integers and 16 of doubles. These 16 zero bytes bring it to
    // 52 and make both steps 0.0.
    bytes += QByteArray(16, '\0');
    QCOMPARE(calc->SetAll(bytesVariant(bytes)), ole::S_OK);
    Values got{};
    QVERIFY(readValues(calc.get(), got));
    QVERIFY(equal(got, Values{0, 100, 300, 0, 250, -2.267, -1.125, 0.0, 0.0}));
}

void TestCalculator::setAllRefusesBadBlocks_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<Variant>("params");
    QTest::addColumn<QString>("message");

    for (Transport t : {Transport::Local, Transport::Tcp}) {
        const char* suffix = t == Transport::Local ? " local" : " tcp";
        auto row = [&](const char* name, const Variant& params, const QString& message) {
            QTest::newRow(QByteArray(name).append(suffix).constData()) << t << params << message;
        };
        // The number equals the needed length, and the string below has 52 characters. Neither may
        // pass for a block, because only an array counts.
        row("number", Variant::fromI4(52), "Variant is not an array");
        row("double", Variant(3.5), "Variant is not an array");
        row("empty", Variant(), "Variant is not an array");
        row("string", Variant(QString(52, u'x')), "Variant is not an array");
        // One byte below the limit, so an off-by-one in the length check would show.
        row("51 bytes", bytesVariant(block(Distinct).left(51)), "Parameter block too short: 51 bytes, 52 needed");
        // This is still an array, so it must get the length message and not the one for a wrong
        // type.
        row("no elements", bytesVariant(QByteArray()), "Parameter block too short: 0 bytes, 52 needed");
    }
}

// Known values are set first, so that the last comparison proves a refused block changed none of
// the nine. Between them the test checks the result code and the error details that reach the
// client.
void TestCalculator::setAllRefusesBadBlocks()
{
    QFETCH(Transport, transport);
    QFETCH(Variant, params);
    QFETCH(QString, message);
    SERVER(transport);
    ole::ComPtr<IFernolCalc> calc = server.create();
    putValues(calc.get(), Distinct);

    // Clears anything an earlier call may have left, so the details read below belong to the
    // SetAll call.
    ole::ClearErrorInfo();
    QCOMPARE(calc->SetAll(params), ole::E_UNEXPECTED);
    const std::optional<ole::ErrorInfo> info = ole::GetErrorInfo();
    // Stops the test when no details arrived, before the optional is dereferenced.
    QVERIFY(info);
    QCOMPARE(QString::fromStdString(info->description), message);
    QCOMPARE(QString::fromStdString(info->source), QString("FernolServ.FernolCalc"));
    QVERIFY(info->guid == IID_IFernolCalc);

    Values got{};
    QVERIFY(readValues(calc.get(), got));
    QVERIFY(equal(got, Distinct));
}

void TestCalculator::vpixelsRoundTrip_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<Variant>("value");

    // The bounds come in pairs of lower and upper: -1 to 1 and 5 to 8, so 3 by 4 = 12 doubles.
    // Lower bounds other than zero and a second dimension are covered by this value only.
    Variant matrix = ole::VarArrayCreate({-1, 1, 5, 8}, ole::VT_R8);
    {
        // Fills the array with a byte pattern. The cast keeps the low eight bits of i * 7, so an
        // index of 37 would give 259 and store 3. The guard's block ends before matrix is copied
        // into the list below.
        ole::VarArrayLockGuard lock(matrix);
        for (std::size_t i = 0; i < lock.size(); ++i)
            lock.data()[i] = static_cast<std::uint8_t>(i * 7);
    }
    // The unsigned values of 8, 16, 32 and 64 bits all lie above the signed maximum of their
    // width, such as 200 against 127 and 60000 against 32767. A value read back with the wrong
    // signedness would therefore differ.
    const Variant values[] = {
        Variant(),
        Variant::null(),
        Variant::fromI1(-5),
        Variant::fromUI1(200),
        Variant::fromI2(-30000),
        Variant::fromUI2(60000),
        Variant::fromI4(-2000000000),
        Variant::fromUI4(4000000000u),
        Variant::fromI8(-9000000000000000000ll),
        Variant::fromUI8(18000000000000000000ull),
        Variant::fromInt(-7),
        Variant::fromUInt(7u),
        Variant::fromR4(1.5f),
        Variant::fromR8(-2.267),
        Variant::fromCy(ole::CY{123456789}),
        Variant::fromDate(45000.25),
        Variant::fromBstr(QString::fromUtf8("Server hart beenden \xc3\xa4\xc3\xb6\xc3\xbc")),
        Variant::fromBstr(QString()),
        Variant::fromError(ole::E_UNEXPECTED),
        Variant::fromBool(true),
        Variant::fromBool(false),
        bytesVariant(QByteArray("pixel buffer")),
        bytesVariant(QByteArray()),
        bytesVariant(QByteArray(16, '\x11'), ole::VT_I4),
        matrix,
    };
    for (Transport t : {Transport::Local, Transport::Tcp}) {
        const char* suffix = t == Transport::Local ? " local" : " tcp";
        for (const Variant& v : values)
            QTest::newRow((v.describe() + suffix).c_str()) << t << v;
    }
}

void TestCalculator::vpixelsRoundTrip()
{
    QFETCH(Transport, transport);
    QFETCH(Variant, value);
    SERVER(transport);
    ole::ComPtr<IFernolCalc> calc = server.create();

    QCOMPARE(calc->Set_VPixels(value), ole::S_OK);
    Variant got;
    QCOMPARE(calc->Get_VPixels(&got), ole::S_OK);
    // On failure both values are printed through describe(), since a plain QVERIFY would show only
    // the expression.
    QVERIFY2(got == value, (got.describe() + " != " + value.describe()).c_str());
}

// Changes the client's Variants after a put and after a get, and checks that the server's value
// stays as it was. The original is kept aside as the reference, so it must not share its array
// with put either.
void TestCalculator::vpixelsCopiesAreIndependent()
{
    QFETCH(Transport, transport);
    SERVER(transport);
    ole::ComPtr<IFernolCalc> calc = server.create();
    const Variant original = bytesVariant(QByteArray("0123456789"));
    Variant put = original;
    QCOMPARE(calc->Set_VPixels(put), ole::S_OK);
    {
        // Changed after the put, so put now reads X123456789 while the server must still hold
        // 0123456789.
        ole::VarArrayLockGuard lock(put);
        lock.data()[0] = 'X';
    }

    Variant first, second;
    QCOMPARE(calc->Get_VPixels(&first), ole::S_OK);
    QCOMPARE(calc->Get_VPixels(&second), ole::S_OK);
    {
        // Changed after both gets. The second copy shows whether the two results share data, and
        // the third, fetched afterwards, whether the change reached the server's value.
        ole::VarArrayLockGuard lock(first);
        lock.data()[1] = 'Y';
    }
    QVERIFY(second == original);
    Variant third;
    QCOMPARE(calc->Get_VPixels(&third), ole::S_OK);
    QVERIFY(third == original);
}

void TestCalculator::startAndStop()
{
    QFETCH(Transport, transport);
    SERVER(transport);
    ole::ComPtr<IFernolCalc> a = server.create();
    ole::ComPtr<IFernolCalc> b = server.create();
    putValues(a.get(), Distinct);
    // A failed get yields 1, which is neither VARIANT_FALSE nor OLE's VARIANT_TRUE of -1, so the
    // comparisons below fail in either direction.
    auto calculating = [](IFernolCalc* calc) {
        ole::VARIANT_BOOL value = 1;
        return calc->Get_Calculating(&value) == ole::S_OK ? value : ole::VARIANT_BOOL(1);
    };

    // Stopping a calculator that was never started succeeds and leaves it stopped.
    QCOMPARE(a->StopCalc(), ole::S_OK);
    QCOMPARE(calculating(a.get()), ole::VARIANT_FALSE);
    // Starting a second calculator while the first waits, and the first again.
    QCOMPARE(a->StartCalc(), ole::S_OK);
    QCOMPARE(b->StartCalc(), ole::S_OK);
    QCOMPARE(a->StartCalc(), ole::S_OK);
    QCOMPARE(calculating(a.get()), ole::VARIANT_TRUE);
    QCOMPARE(calculating(b.get()), ole::VARIANT_TRUE);

    // A second stop in a row must succeed as well. Afterwards b still reports that it is
    // calculating, so the state belongs to the object and not to the server.
    QCOMPARE(a->StopCalc(), ole::S_OK);
    QCOMPARE(a->StopCalc(), ole::S_OK);
    QCOMPARE(calculating(a.get()), ole::VARIANT_FALSE);
    QCOMPARE(calculating(b.get()), ole::VARIANT_TRUE);
    Values got{};
    QVERIFY(readValues(a.get(), got));
    QVERIFY(equal(got, Distinct));
}

void TestCalculator::dispatchIds_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dispId");

    // Names paired with the dispatch ids that clients may have stored. The odd case of cols and
    // LINES is deliberate in effect: both must be found, so the lookup ignores case. The
    // late-bound tests below use these ids as bare numbers, so a changed id must be changed there
    // too.
    const std::pair<const char*, int> names[] = {
        {"Shutdown", 1}, {"ColStart", 2}, {"cols", 3},     {"LINES", 4},    {"CurLine", 5},
        {"StartCalc", 6}, {"StopCalc", 7}, {"Calculating", 8}, {"ReStart", 9}, {"ImStart", 10},
        {"ReStep", 11},  {"ImStep", 12},  {"IterMax", 13}, {"VPixels", 14}, {"SetAll", 15},
    };
    for (Transport t : {Transport::Local, Transport::Tcp}) {
        const char* suffix = t == Transport::Local ? " local" : " tcp";
        for (const auto& [name, id] : names)
            QTest::newRow(QByteArray(name).append(suffix).constData()) << t << QString(name) << id;
    }
}

void TestCalculator::dispatchIds()
{
    QFETCH(Transport, transport);
    QFETCH(QString, name);
    QFETCH(int, dispId);
    SERVER(transport);
    ole::ComPtr<IFernolCalc> calc = server.create();

    std::vector<ole::DISPID> ids;
    QCOMPARE(calc->GetIDsOfNames({name}, &ids), ole::S_OK);
    // Checked before ids[0] is read, because indexing an empty vector is undefined.
    QCOMPARE(ids.size(), 1u);
    QCOMPARE(ids[0], dispId);
    QCOMPARE(calc->GetIDsOfNames({"NoSuchMember"}, &ids), ole::DISP_E_UNKNOWNNAME);
}

// Crosses the two ways of calling on one object: values put through Invoke are read by slot and
// the reverse, so both must reach the same state. The ids are those listed in dispatchIds_data,
// such as 2 for ColStart and 9 for ReStart.
void TestCalculator::lateAndEarlyBindingMeet()
{
    QFETCH(Transport, transport);
    SERVER(transport);
    ole::ComPtr<IFernolCalc> calc = server.create();

    // Put late-bound, read by slot.
    QCOMPARE(calc->Invoke(2, ole::DISPATCH_PROPERTYPUT, {Variant::fromI4(77)}, nullptr, nullptr, nullptr), ole::S_OK);
    QCOMPARE(calc->Invoke(9, ole::DISPATCH_PROPERTYPUT, {Variant(-2.267)}, nullptr, nullptr, nullptr), ole::S_OK);
    // An automation caller's small integer is taken as the long it stands for.
    QCOMPARE(calc->Invoke(13, ole::DISPATCH_PROPERTYPUT, {Variant::fromI2(250)}, nullptr, nullptr, nullptr),
             ole::S_OK);
    std::int32_t colStart = 0, iterMax = 0;
    double reStart = 0;
    QCOMPARE(calc->Get_ColStart(&colStart), ole::S_OK);
    QCOMPARE(calc->Get_ReStart(&reStart), ole::S_OK);
    QCOMPARE(calc->Get_IterMax(&iterMax), ole::S_OK);
    QCOMPARE(colStart, 77);
    // QCOMPARE allows doubles a tiny relative difference. The bit-exact check of the reals is made
    // in propertiesReadBack.
    QCOMPARE(reStart, -2.267);
    QCOMPARE(iterMax, 250);

    // Put by slot, read late-bound through the same dispatch id as the put.
    QCOMPARE(calc->Set_ImStep(0.0107), ole::S_OK);
    Variant result;
    QCOMPARE(calc->Invoke(12, ole::DISPATCH_PROPERTYGET, {}, &result, nullptr, nullptr), ole::S_OK);
    QVERIFY(result == Variant(0.0107));
    // Reads the 77 put through Invoke at the start. The same result Variant is used again, so the
    // get must replace the double in it with a 32-bit integer.
    QCOMPARE(calc->Invoke(2, ole::DISPATCH_PROPERTYGET, {}, &result, nullptr, nullptr), ole::S_OK);
    QVERIFY(result == Variant::fromI4(77));

    // Methods late-bound: StartCalc, then Calculating read both ways.
    QCOMPARE(calc->Invoke(6, ole::DISPATCH_METHOD, {}, nullptr, nullptr, nullptr), ole::S_OK);
    ole::VARIANT_BOOL calculating = 0;
    QCOMPARE(calc->Get_Calculating(&calculating), ole::S_OK);
    QCOMPARE(calculating, ole::VARIANT_TRUE);
    QCOMPARE(calc->Invoke(8, ole::DISPATCH_PROPERTYGET, {}, &result, nullptr, nullptr), ole::S_OK);
    QVERIFY(result == Variant::fromBool(true));
    QCOMPARE(calc->Invoke(7, ole::DISPATCH_METHOD, {}, nullptr, nullptr, nullptr), ole::S_OK);
    QCOMPARE(calc->Get_Calculating(&calculating), ole::S_OK);
    QCOMPARE(calculating, ole::VARIANT_FALSE);

    // SetAll late-bound lands in the same fields.
    QCOMPARE(calc->Invoke(15, ole::DISPATCH_METHOD, {bytesVariant(block(Distinct))}, nullptr, nullptr, nullptr),
             ole::S_OK);
    Values got{};
    // The block replaces all the values put earlier in this test: ColStart goes from 77 to 7 and
    // IterMax from 250 to 19.
    QVERIFY(readValues(calc.get(), got));
    QVERIFY(equal(got, Distinct));
}

void TestCalculator::lateBoundFailures()
{
    QFETCH(Transport, transport);
    SERVER(transport);
    ole::ComPtr<IFernolCalc> calc = server.create();

    // Calculating has no put.
    QCOMPARE(calc->Invoke(8, ole::DISPATCH_PROPERTYPUT, {Variant::fromBool(true)}, nullptr, nullptr, nullptr),
             ole::DISP_E_MEMBERNOTFOUND);
    // Starts as 1, so the check shows both that the get wrote a value and that the refused put did
    // not set the flag.
    ole::VARIANT_BOOL calculating = 1;
    QCOMPARE(calc->Get_Calculating(&calculating), ole::S_OK);
    QCOMPARE(calculating, ole::VARIANT_FALSE);

    // A failing member reaches the late-bound caller with its own text and code.
    putValues(calc.get(), Distinct);
    // Invoke itself returns only the general DISP_E_EXCEPTION. The member's own code,
    // E_UNEXPECTED, which a call by slot returns directly, arrives in scode next to the text and
    // source.
    ole::ExcepInfo info;
    QCOMPARE(calc->Invoke(15, ole::DISPATCH_METHOD, {Variant::fromI4(5)}, nullptr, &info, nullptr),
             ole::DISP_E_EXCEPTION);
    QCOMPARE(QString::fromStdString(info.description), QString("Variant is not an array"));
    QCOMPARE(QString::fromStdString(info.source), QString("FernolServ.FernolCalc"));
    QCOMPARE(info.scode, ole::E_UNEXPECTED);
    Values got{};
    QVERIFY(readValues(calc.get(), got));
    QVERIFY(equal(got, Distinct));

    // 99 lies outside the ids 1 to 15 and is reported as not found. Id 3 is Cols, which does have
    // a put, so there the missing argument is what gets reported.
    QCOMPARE(calc->Invoke(99, ole::DISPATCH_METHOD, {}, nullptr, nullptr, nullptr), ole::DISP_E_MEMBERNOTFOUND);
    QCOMPARE(calc->Invoke(3, ole::DISPATCH_PROPERTYPUT, {}, nullptr, nullptr, nullptr), ole::DISP_E_BADPARAMCOUNT);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCalculator)
#include "tst_calculator.moc"
