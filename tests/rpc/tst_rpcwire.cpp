#include "Frame.h"
#include "MachineAddress.h"
#include "Message.h"
#include "SafeArray.h"
#include "VariantCodec.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QTest>

#include <bit>
#include <QtEndian>

#include <cmath>
#include <limits>

using namespace ole;
using namespace rpc;

// Must stand at global scope and before the first use of Variant as a test column, since addColumn
// and QFETCH need its metatype.
Q_DECLARE_METATYPE(ole::Variant)

namespace {

// Four bytes, least significant first: 6 becomes 06 00 00 00. Leaving the array uninitialized is
// fine because all four bytes are overwritten.
QByteArray lengthPrefix(quint32 length)
{
    QByteArray prefix(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(length, prefix.data());
    return prefix;
}

// Gives the body a truthful length, so that a refusal can only come from the body itself.
QByteArray framed(const QByteArray& body)
{
    return lengthPrefix(quint32(body.size())) + body;
}

// The caller owns the buffer and can go on reading behind the first frame. QBuffer ignores
// setData() while open, so pass a buffer that has not been opened yet.
FrameRead readAll(const QByteArray& bytes, QBuffer& buffer)
{
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readFrame(buffer);
}

// Each bound is a lower bound and a count, and data holds the raw little-endian elements. {{0, 2}}
// with VT_I2 therefore needs 4 bytes.
Variant array(VARTYPE element, std::vector<SafeArrayBound> bounds, std::vector<std::uint8_t> data)
{
    return Variant(SafeArray(element, std::move(bounds), std::move(data)));
}

// Builds the wire form by hand and checks nothing, so the refusal rows can combine types,
// dimensions and data that do not fit together. The caller includes the VT_ARRAY bit in vt.
QCborMap arrayMap(int vt, QCborArray dims, QByteArray data)
{
    QCborMap map;
    map[QLatin1String("vt")] = vt;
    map[QLatin1String("dims")] = dims;
    map[QLatin1String("data")] = data;
    return map;
}

} // namespace

class TestRpcWire : public QObject
{
    Q_OBJECT

private slots:
    void frameRoundTrip();
    void frameWaitsForTheWholeFrame();
    void frameRefused_data();
    void frameRefused();
    void messageRoundTrip_data();
    void messageRoundTrip();
    void messageRefused_data();
    void messageRefused();
    void arrayReplyFrame_data();
    void arrayReplyFrame();
    void variantRoundTrip_data();
    void variantRoundTrip();
    void variantEncodingOnTheWire_data();
    void variantEncodingOnTheWire();
    void variantNotCarried_data();
    void variantNotCarried();
    void variantDecodeRefused_data();
    void variantDecodeRefused();
    void machineAddress_data();
    void machineAddress();
};

void TestRpcWire::frameRoundTrip()
{
    const QCborMap item{{QLatin1String("op"), QLatin1String("ping")}, {QLatin1String("v"), 1}};
    const QByteArray frame = encodeFrame(item);
    // The prefix counts the body without itself. This item takes 12 bytes of CBOR, so the frame
    // has 16 bytes and the prefix says 12.
    QCOMPARE(qFromLittleEndian<quint32>(frame.constData()), quint32(frame.size() - 4));
    QCOMPARE(frame.mid(4), QCborValue(item).toCbor());
    QBuffer buffer;
    const FrameRead read = readAll(frame + frame, buffer);
    QCOMPARE(read.status, FrameRead::Ready);
    QCOMPARE(read.item, QCborValue(item));
    QCOMPARE(readFrame(buffer).status, FrameRead::Ready); // the second one is still there
    // A buffer read to its end counts as waiting for more, not as an error.
    QCOMPARE(readFrame(buffer).status, FrameRead::Incomplete);
}

void TestRpcWire::frameWaitsForTheWholeFrame()
{
    // The byte string has a header of 3 bytes, so the body is 1003 and the frame 1007 bytes long.
    // The cuts below fall inside the prefix, right after it, inside the body and one byte before
    // the end.
    const QByteArray frame = encodeFrame(QCborValue(QByteArray(1000, 'x')));
    QByteArray storage;
    // The buffer works directly on storage, so assigning to storage plays the part of further
    // bytes arriving. The position has to be set back to 0 to match.
    QBuffer buffer(&storage);
    buffer.open(QIODevice::ReadWrite);
    for (int cut : {2, 4, 500, int(frame.size()) - 1}) {
        storage = frame.left(cut);
        buffer.seek(0);
        QCOMPARE(readFrame(buffer).status, FrameRead::Incomplete);
        QCOMPARE(buffer.pos(), 0); // nothing consumed
    }
    storage = frame;
    buffer.seek(0);
    const FrameRead read = readFrame(buffer);
    QCOMPARE(read.status, FrameRead::Ready);
    QCOMPARE(read.item.toByteArray().size(), 1000);
}

void TestRpcWire::frameRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // No body follows, yet the result must be Broken and not Incomplete: the length is judged
    // before waiting for the data. The limit is 64 MiB, 67108864 bytes, and this is one more.
    QTest::newRow("length above the limit") << lengthPrefix(MaxFrameBytes + 1)
                                            << QStringLiteral("frame of 67108865 bytes exceeds the limit of 67108864");
    // The length has to be treated as unsigned; as a signed 32-bit number it would be -1 and slip
    // below the limit.
    QTest::newRow("largest length") << lengthPrefix(0xFFFFFFFF) + "abc"
                                    << QStringLiteral("frame of 4294967295 bytes exceeds the limit of 67108864");
    // A length of zero makes a complete frame that holds no item, so waiting for more would be
    // wrong.
    QTest::newRow("empty body") << lengthPrefix(0)
                                << QStringLiteral("malformed CBOR: Unexpected end of input data (more bytes needed)");
    // 0x68 announces a text of 8 bytes, but only the 5 of "hello" follow. The frame is complete,
    // so the missing bytes are an error and not a reason to wait.
    QTest::newRow("truncated text string") << framed("\x68hello")
                                           << QStringLiteral("malformed CBOR: Unexpected end of input data (more bytes needed)");
    QTest::newRow("lone break") << framed("\xff") << QStringLiteral("malformed CBOR: Invalid CBOR stream: unexpected 'break' byte");
    // The integers 1 and 2 are both valid, but a frame carries exactly one item.
    QTest::newRow("two items") << framed(QByteArray("\x01\x02", 2)) << QStringLiteral("trailing bytes after the CBOR item");
    // 0x9a starts an array with a 32-bit count, here 4294967295, followed by a single item. The
    // claimed count must not be believed.
    QTest::newRow("array claiming 2^32 items") << framed("\x9a\xff\xff\xff\xff\x01")
                                               << QStringLiteral("malformed CBOR: Internal limitation: data set too large");
    // Each 0x81 opens an array of one item, which makes 5000 arrays around the number 1. Decoding
    // them recursively without a limit could exhaust the stack.
    QTest::newRow("deep nesting") << framed(QByteArray(5000, '\x81') + '\x01')
                                  << QStringLiteral("malformed CBOR: Internal limitation: data nesting too deep");
}

void TestRpcWire::frameRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QBuffer buffer;
    const FrameRead read = readAll(bytes, buffer);
    QCOMPARE(read.status, FrameRead::Broken);
    QCOMPARE(read.error, error);
}

void TestRpcWire::messageRoundTrip_data()
{
    QTest::addColumn<QCborValue>("encoded");
    ErrorFields err{QStringLiteral("Division by zero"), QStringLiteral("Test.Source"),
                    QStringLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}"), QStringLiteral("help.hlp"), 42};
    CallRequest call{9, 3, QStringLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}"), 7,
                     QCborArray{QCborArray{3, 5}}};
    QTest::newRow("create") << QCborValue(toCbor(CreateRequest{1, QStringLiteral("{A}"), QStringLiteral("{B}")}));
    QTest::newRow("call") << QCborValue(toCbor(call));
    QTest::newRow("release") << QCborValue(toCbor(ReleaseRequest{77}));
    QTest::newRow("ping") << QCborValue(toCbor(Ping{}));
    QTest::newRow("pong") << QCborValue(toCbor(Pong{}));
    QTest::newRow("reply with error") << QCborValue(toCbor(Reply{4, E_UNEXPECTED, 0, {}, err, std::nullopt}));
    QTest::newRow("reply with object") << QCborValue(toCbor(Reply{5, S_OK, 12, QCborArray{3, 1}, std::nullopt, std::nullopt}));
}

void TestRpcWire::messageRoundTrip()
{
    QFETCH(QCborValue, encoded);
    QString error;
    const std::optional<Message> parsed = parseMessage(QCborValue::fromCbor(encoded.toCbor()), &error);
    // QVERIFY2 leaves the function when nothing was parsed, so the dereference below is reached
    // only with a value.
    QVERIFY2(parsed, qPrintable(error));
    QCOMPARE(QCborValue(toCbor(*parsed)), encoded);
}

void TestRpcWire::messageRefused_data()
{
    QTest::addColumn<QCborValue>("item");
    QTest::addColumn<QString>("error");
    auto with = [](QCborMap map, const char* key, QCborValue value) {
        map[QLatin1String(key)] = value;
        return QCborValue(map);
    };
    auto without = [](QCborMap map, const char* key) {
        map.remove(QLatin1String(key));
        return QCborValue(map);
    };
    const QCborMap call = toCbor(CallRequest{1, 2, QStringLiteral("{X}"), 7, {}});
    const QCborMap reply = toCbor(Reply{1, S_OK, 0, {}, std::nullopt, std::nullopt});
    QTest::newRow("not a map") << QCborValue(5) << QStringLiteral("a message must be a CBOR map");
    QTest::newRow("no version") << without(call, "v") << QStringLiteral("unsupported protocol version");
    QTest::newRow("other version") << with(call, "v", 2) << QStringLiteral("unsupported protocol version");
    QTest::newRow("op not text") << with(call, "op", 1) << QStringLiteral("field \"op\" must be a text string");
    QTest::newRow("unknown op") << with(call, "op", QStringLiteral("launch")) << QStringLiteral("unknown op \"launch\"");
    QTest::newRow("id as text") << with(call, "id", QStringLiteral("1"))
                                << QStringLiteral("field \"id\" must be an unsigned integer below 2^53");
    QTest::newRow("negative id") << with(call, "id", -1)
                                 << QStringLiteral("field \"id\" must be an unsigned integer below 2^53");
    QTest::newRow("id above 2^53") << with(call, "id", qint64(1) << 53)
                                   << QStringLiteral("field \"id\" must be an unsigned integer below 2^53");
    QTest::newRow("obj missing") << without(call, "obj")
                                 << QStringLiteral("field \"obj\" must be an unsigned integer below 2^53");
    QTest::newRow("negative opnum") << with(call, "opnum", -1) << QStringLiteral("field \"opnum\" must be a 32-bit integer");
    QTest::newRow("opnum as float") << with(call, "opnum", 7.0) << QStringLiteral("field \"opnum\" must be a 32-bit integer");
    QTest::newRow("iid as bytes") << with(call, "iid", QByteArray("x")) << QStringLiteral("field \"iid\" must be a text string");
    QTest::newRow("args a map") << with(call, "args", QCborMap{}) << QStringLiteral("field \"args\" must be an array");
    QTest::newRow("hr above 32 bits") << with(reply, "hr", qint64(1) << 32) << QStringLiteral("field \"hr\" must be a 32-bit integer");
    QTest::newRow("err not a map") << with(reply, "err", 3) << QStringLiteral("field \"err\" must be a map");
    QTest::newRow("err without source")
        << with(reply, "err", QCborMap{{QLatin1String("description"), QLatin1String("x")}})
        << QStringLiteral("field \"source\" must be a text string");
}

void TestRpcWire::messageRefused()
{
    QFETCH(QCborValue, item);
    QFETCH(QString, error);
    QString why;
    QVERIFY(!parseMessage(item, &why));
    QCOMPARE(why, error);
}

// A reply's array result is written straight into its frame: the bytes must be those
// of the general encoder, field order included.
void TestRpcWire::arrayReplyFrame_data()
{
    QTest::addColumn<Variant>("value");
    QTest::addColumn<std::uint64_t>("obj");
    QTest::addColumn<bool>("withError");
    std::vector<std::uint8_t> large(70000);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = std::uint8_t(i * 7);
    QTest::newRow("pixel buffer") << array(VT_UI1, {{0, 6}}, {1, 2, 3, 4, 250, 255}) << std::uint64_t(0) << false;
    QTest::newRow("empty array") << array(VT_UI1, {{0, 0}}, {}) << std::uint64_t(0) << false;
    QTest::newRow("two dimensions, bounds, object")
        << array(VT_I2, {{-1, 2}, {5, 3}}, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0xFF}) << std::uint64_t(12) << false;
    QTest::newRow("doubles with error") << array(VT_R8, {{0, 1}}, {0, 0, 0, 0, 0, 0, 0xF2, 0xBF}) << std::uint64_t(0)
                                        << true;
    QTest::newRow("large buffer, object and error") << array(VT_UI1, {{0, std::int32_t(large.size())}}, large)
                                                    << std::uint64_t(3) << true;
}

void TestRpcWire::arrayReplyFrame()
{
    QFETCH(Variant, value);
    QFETCH(std::uint64_t, obj);
    QFETCH(bool, withError);
    Reply general{7, withError ? E_UNEXPECTED : S_OK, obj, {}, std::nullopt, std::nullopt};
    if (withError)
        general.err = ErrorFields{QStringLiteral("Overflow"), QStringLiteral("Test.Source"), QString(), QString(), 3};
    QCOMPARE(encodeVariant(value, general.ret), S_OK);
    Reply inPlace = general;
    inPlace.ret = QCborValue();
    inPlace.retArray = value;
    QCOMPARE(encodeMessageFrame(inPlace).toHex(), encodeFrame(toCbor(general)).toHex());
    QCOMPARE(QCborValue(toCbor(inPlace)), QCborValue(toCbor(general)));
}

void TestRpcWire::variantRoundTrip_data()
{
    QTest::addColumn<Variant>("value");
    QTest::newRow("empty") << Variant();
    QTest::newRow("null") << Variant::null();
    QTest::newRow("i1 min") << Variant::fromI1(-128);
    QTest::newRow("ui1 max") << Variant::fromUI1(255);
    QTest::newRow("i2 min") << Variant::fromI2(-32768);
    QTest::newRow("ui2 max") << Variant::fromUI2(65535);
    QTest::newRow("i4 min") << Variant::fromI4(std::numeric_limits<std::int32_t>::min());
    QTest::newRow("ui4 max") << Variant::fromUI4(0xFFFFFFFFu);
    // Same kind of number as VT_I4 but another type tag; the tag has to survive as well, which is
    // why the test also compares vt().
    QTest::newRow("int") << Variant::fromInt(-7);
    QTest::newRow("uint") << Variant::fromUInt(7);
    QTest::newRow("i8 min") << Variant::fromI8(std::numeric_limits<std::int64_t>::min());
    QTest::newRow("ui8 max") << Variant::fromUI8(std::numeric_limits<std::uint64_t>::max());
    QTest::newRow("r4") << Variant::fromR4(0.1f);
    QTest::newRow("r4 infinity") << Variant::fromR4(-std::numeric_limits<float>::infinity());
    QTest::newRow("r8") << Variant::fromR8(-2.267);
    QTest::newRow("r8 denormal") << Variant::fromR8(std::numeric_limits<double>::denorm_min());
    // The sign and payload bits of a NaN must arrive unchanged, so it cannot travel as just any
    // NaN.
    QTest::newRow("r8 NaN with sign and payload") << Variant::fromR8(std::bit_cast<double>(0xFFF8000000001234ull));
    QTest::newRow("r4 NaN with payload") << Variant::fromR4(std::bit_cast<float>(0x7FC00042u));
    // The quiet bit is clear here, so on common platforms this is a signalling NaN, which a
    // conversion on the way may turn into a quiet one.
    QTest::newRow("date NaN") << Variant::fromDate(std::bit_cast<double>(0x7FF0000000000001ull));
    // A currency counts ten-thousandths, so this is -12345678901.2345.
    QTest::newRow("currency") << Variant::fromCy(CY{-123456789012345});
    QTest::newRow("date") << Variant::fromDate(45000.75);
    // The last character lies outside the 16-bit range: two UTF-16 units in the QString, four
    // bytes of UTF-8 on the wire.
    QTest::newRow("bstr") << Variant::fromBstr(QStringLiteral("Grüße, \U0001F600"));
    QTest::newRow("empty bstr") << Variant::fromBstr(QString());
    QTest::newRow("error") << Variant::fromError(E_UNEXPECTED);
    QTest::newRow("true") << Variant::fromBool(true);
    QTest::newRow("false") << Variant::fromBool(false);
    QTest::newRow("pixel buffer") << array(VT_UI1, {{0, 6}}, {1, 2, 3, 4, 250, 255});
    QTest::newRow("empty array") << array(VT_UI1, {{0, 0}}, {});
    // Indexes run from -1 to 0 and from 5 to 7, which gives 2 * 3 = 6 elements of 2 bytes, 12
    // bytes in all. The last pair, 6 and 0xFF, reads 0xFF06, which is -250.
    QTest::newRow("two dimensions, bounds") << array(VT_I2, {{-1, 2}, {5, 3}}, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0xFF});
    // Read from the last byte to the first this is 0xBFF2000000000000, the double -1.125.
    QTest::newRow("array of doubles") << array(VT_R8, {{0, 1}}, {0, 0, 0, 0, 0, 0, 0xF2, 0xBF});
    // A VT_BOOL element takes 2 bytes: 0xFFFF is -1 for true, 0 is false.
    QTest::newRow("array of booleans") << array(VT_BOOL, {{0, 2}}, {0xFF, 0xFF, 0, 0});
}

void TestRpcWire::variantRoundTrip()
{
    QFETCH(Variant, value);
    QCborValue encoded;
    QCOMPARE(encodeVariant(value, encoded), S_OK);
    // through bytes, as the wire carries it
    const DecodedVariant decoded = decodeVariant(QCborValue::fromCbor(encoded.toCbor()));
    QCOMPARE(decoded.status, DecodedVariant::Ok);
    // An ordinary floating-point comparison would fail for the NaN rows, so this relies on
    // Variant's own operator== accepting equal bits.
    QVERIFY2(decoded.value == value, decoded.value.describe().c_str());
    QCOMPARE(decoded.value.vt(), value.vt());
}

// A round trip would still pass if encoder and decoder changed together. These fixed bytes catch
// that, and with it a break with peers that speak the present format.
void TestRpcWire::variantEncodingOnTheWire_data()
{
    QTest::addColumn<Variant>("value");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("i4 5") << Variant::fromI4(5) << QByteArray("820305");
    // 82 opens an array of two items, 03 is VT_I4, and 20 is how CBOR writes -1.
    QTest::newRow("i4 -1") << Variant::fromI4(-1) << QByteArray("820320");
    QTest::newRow("bool true") << Variant::fromBool(true) << QByteArray("820bf5");
    QTest::newRow("empty") << Variant() << QByteArray("8200f6");
    QTest::newRow("bstr") << Variant::fromBstr(QStringLiteral("ab")) << QByteArray("8208626162");
    // 15 is VT_UI8 (21) and 48 announces 8 bytes, least significant first. A QCborValue integer is
    // a signed 64-bit number and could not hold the upper half of the range.
    QTest::newRow("ui8") << Variant::fromUI8(1) << QByteArray("8215480100000000000000");
    // The same 8-byte form as above, but holding the bits of the double, so 0x1234 appears as 34
    // 12 at the front and the sign and exponent come last.
    QTest::newRow("r8 NaN as its bits") << Variant::fromR8(std::bit_cast<double>(0xFFF8000000001234ull))
                                        << QByteArray("820548341200000000f8ff");
    // a3 is a map of three fields. vt is 0x2011, VT_ARRAY (0x2000) with VT_UI1 (0x11); dims is 81
    // 82 00 02, one dimension from 0 with 2 elements; data is 42 07 08, two bytes.
    QTest::newRow("ui1 array") << array(VT_UI1, {{0, 2}}, {7, 8})
                               << QByteArray("a36276741920116464696d73818200026464617461420708");
}

void TestRpcWire::variantEncodingOnTheWire()
{
    QFETCH(Variant, value);
    QFETCH(QByteArray, hex);
    QCborValue encoded;
    QCOMPARE(encodeVariant(value, encoded), S_OK);
    QCOMPARE(encoded.toCbor().toHex(), hex);
}

void TestRpcWire::variantNotCarried_data()
{
    QTest::addColumn<Variant>("value");
    // fromTagged sets a value that fromBool would not give. The wire knows only true and false, so
    // a 1 could not come back as 1 and is refused.
    QTest::newRow("bool other than -1 or 0") << Variant::fromTagged(VT_BOOL, Variant::Value(std::int16_t(1)));
    // CBOR text is UTF-8, which has no form for half a surrogate pair.
    QTest::newRow("lone surrogate in bstr") << Variant::fromBstr(QString(QChar(0xD800)));
}

void TestRpcWire::variantNotCarried()
{
    QFETCH(Variant, value);
    // The 42 is a marker: after a failure the output must still hold what the caller put there.
    QCborValue encoded(42);
    QCOMPARE(encodeVariant(value, encoded), DISP_E_BADVARTYPE);
    QCOMPARE(encoded, QCborValue(42)); // untouched
}

void TestRpcWire::variantDecodeRefused_data()
{
    QTest::addColumn<QCborValue>("item");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // BadVarType is for input that names a type which cannot travel, Malformed for input that
    // breaks the format. A caller can tell the two apart, so each row checks the status too.
    const int bad = DecodedVariant::BadVarType;
    const int malformed = DecodedVariant::Malformed;
    // Lower bound 0 and 4 elements: 4 bytes of data for VT_UI1, 16 for VT_I4. The length rows
    // below miss these sizes by one.
    const QCborArray oneDim{QCborArray{0, 4}};
    QTest::newRow("dispatch") << QCborValue(QCborArray{VT_DISPATCH, nullptr}) << bad << QStringLiteral("type VT_DISPATCH cannot travel");
    QTest::newRow("unknown") << QCborValue(QCborArray{13, nullptr}) << bad << QStringLiteral("type VT_UNKNOWN cannot travel");
    QTest::newRow("variant") << QCborValue(QCborArray{VT_VARIANT, 1}) << bad << QStringLiteral("type VT_VARIANT cannot travel");
    // 0x4003 is VT_I4 with the by-reference bit 0x4000; a reference means nothing in another
    // process.
    QTest::newRow("by reference") << QCborValue(QCborArray{0x4003, 1}) << bad << QStringLiteral("type VT_0x4003 cannot travel");
    QTest::newRow("array of strings") << QCborValue(arrayMap(VT_ARRAY | VT_BSTR, oneDim, {}))
                                      << bad << QStringLiteral("array type VT_ARRAY|VT_BSTR cannot travel");
    QTest::newRow("array of variants") << QCborValue(arrayMap(VT_ARRAY | VT_VARIANT, oneDim, {}))
                                       << bad << QStringLiteral("array type VT_ARRAY|VT_VARIANT cannot travel");
    QTest::newRow("not an array") << QCborValue(3) << malformed << QStringLiteral("a variant must be [vt, value] or an array map");
    QTest::newRow("three items") << QCborValue(QCborArray{3, 1, 2}) << malformed << QStringLiteral("a variant must be [vt, value] or an array map");
    QTest::newRow("vt as text") << QCborValue(QCborArray{QStringLiteral("3"), 1}) << malformed
                                << QStringLiteral("a variant's vt must be an unsigned 16-bit integer");
    // Cut down to 16 bits, 0x10003 would be 3 and pass as VT_I4.
    QTest::newRow("vt above 16 bits") << QCborValue(QCborArray{0x10003, 1}) << malformed
                                      << QStringLiteral("a variant's vt must be an unsigned 16-bit integer");
    QTest::newRow("i4 as text") << QCborValue(QCborArray{VT_I4, QStringLiteral("5")}) << malformed << QStringLiteral("VT_I4 needs an integer");
    QTest::newRow("i4 too large") << QCborValue(QCborArray{VT_I4, qint64(1) << 31}) << malformed << QStringLiteral("VT_I4 value out of range");
    QTest::newRow("ui1 negative") << QCborValue(QCborArray{VT_UI1, -1}) << malformed << QStringLiteral("VT_UI1 value out of range");
    QTest::newRow("r8 as integer") << QCborValue(QCborArray{VT_R8, 1}) << malformed << QStringLiteral("VT_R8 needs a floating-point number");
    // As a double, 0.1 lies between two floats and would be rounded silently. The 0.1f of the
    // round trip is accepted because every float widens to a double exactly.
    QTest::newRow("r4 not exact") << QCborValue(QCborArray{VT_R4, 0.1}) << malformed
                                  << QStringLiteral("VT_R4 needs a value a 32-bit float holds exactly");
    // -1 is true in memory, but on the wire only the CBOR booleans count.
    QTest::newRow("bool as integer") << QCborValue(QCborArray{VT_BOOL, -1}) << malformed << QStringLiteral("VT_BOOL needs true or false");
    QTest::newRow("ui8 short") << QCborValue(QCborArray{VT_UI8, QByteArray(7, 0)}) << malformed
                               << QStringLiteral("VT_UI8 needs a byte string of 8 bytes");
    QTest::newRow("empty with value") << QCborValue(QCborArray{VT_EMPTY, 0}) << malformed << QStringLiteral("VT_EMPTY needs null");
    QTest::newRow("array in a pair") << QCborValue(QCborArray{VT_ARRAY | VT_UI1, QByteArray()}) << malformed
                                     << QStringLiteral("an array travels as a map");
    QTest::newRow("data shorter") << QCborValue(arrayMap(VT_ARRAY | VT_UI1, oneDim, "abc")) << malformed
                                  << QStringLiteral("array data holds 3 bytes, its dimensions need 4");
    QTest::newRow("data longer") << QCborValue(arrayMap(VT_ARRAY | VT_I4, oneDim, QByteArray(17, 0))) << malformed
                                 << QStringLiteral("array data holds 17 bytes, its dimensions need 16");
    // The product of the counts is 2^62 - 2^32 + 1, which is 1 in 32-bit arithmetic, and times 8
    // bytes it does not fit 64 bits either. The check therefore has to stop before a product wraps
    // around.
    QTest::newRow("count overflows 32 bits") << QCborValue(arrayMap(VT_ARRAY | VT_R8, QCborArray{QCborArray{0, 0x7FFFFFFF}, QCborArray{0, 0x7FFFFFFF}}, {}))
                                             << malformed << QStringLiteral("the array is larger than 2147483647 bytes");
    // 268435456 elements of 8 bytes make 2147483648, one more than a signed 32-bit number holds.
    // The message must show this size in full, so it has to be computed in a wider type.
    QTest::newRow("bytes overflow") << QCborValue(arrayMap(VT_ARRAY | VT_R8, QCborArray{QCborArray{0, 0x10000000}}, {}))
                                    << malformed << QStringLiteral("array data holds 0 bytes, its dimensions need 2147483648");
    QTest::newRow("negative count") << QCborValue(arrayMap(VT_ARRAY | VT_UI1, QCborArray{QCborArray{0, -1}}, {}))
                                    << malformed << QStringLiteral("dimension [0, -1] is out of range");
    // The last index would be 2147483647 + 2 - 1 = 2147483648, above the signed 32-bit range,
    // although the 2 bytes of data match the count.
    QTest::newRow("upper bound overflows") << QCborValue(arrayMap(VT_ARRAY | VT_UI1, QCborArray{QCborArray{0x7FFFFFFF, 2}}, "ab"))
                                           << malformed << QStringLiteral("dimension [2147483647, 2] is out of range");
    QTest::newRow("no dimension") << QCborValue(arrayMap(VT_ARRAY | VT_UI1, QCborArray{}, {})) << malformed
                                  << QStringLiteral("an array's dims must list 1 to 32 dimensions");
    QTest::newRow("dimension not a pair") << QCborValue(arrayMap(VT_ARRAY | VT_UI1, QCborArray{5}, {})) << malformed
                                          << QStringLiteral("each dimension must be [lbound, count]");
    // The lambda is called on the spot, since arrayMap() takes only bytes for data and the field
    // has to be replaced afterwards.
    QTest::newRow("data as text") << QCborValue([] {
        QCborMap m = arrayMap(VT_ARRAY | VT_UI1, QCborArray{QCborArray{0, 1}}, {});
        m[QLatin1String("data")] = QStringLiteral("a");
        return m;
    }()) << malformed << QStringLiteral("an array's data must be a byte string");
    // Unknown fields are refused rather than ignored, so a new field in the format needs a change
    // in the decoder as well.
    QTest::newRow("extra field") << QCborValue([] {
        QCborMap m = arrayMap(VT_ARRAY | VT_UI1, QCborArray{QCborArray{0, 1}}, "a");
        m[QLatin1String("more")] = 1;
        return m;
    }()) << malformed << QStringLiteral("an array needs exactly the fields vt, dims and data");
}

void TestRpcWire::variantDecodeRefused()
{
    QFETCH(QCborValue, item);
    QFETCH(int, status);
    QFETCH(QString, error);
    const DecodedVariant decoded = decodeVariant(item);
    QCOMPARE(int(decoded.status), status);
    QCOMPARE(decoded.error, error);
}

void TestRpcWire::machineAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Without a port the result carries the default, 7135. The plain literals work for the QString
    // columns because QTest converts them when the row is filled.
    QTest::newRow("name") << "rechner1" << true << "rechner1" << 7135;
    QTest::newRow("name and port") << "rechner1:8000" << true << "rechner1" << 8000;
    QTest::newRow("blanks around") << "  127.0.0.1:9 " << true << "127.0.0.1" << 9;
    QTest::newRow("v6 bracketed with port") << "[::1]:7200" << true << "::1" << 7200;
    QTest::newRow("v6 bracketed") << "[fe80::1]" << true << "fe80::1" << 7135;
    // Several colons without brackets are read as a bare IPv6 address, so its last group is not
    // mistaken for a port.
    QTest::newRow("v6 bare") << "::1" << true << "::1" << 7135;
    // Port 0 is accepted by the parser, so the valid range is 0 to 65535 and the next row is the
    // first number above it.
    QTest::newRow("port 0") << "host:0" << true << "host" << 0;
    QTest::newRow("port too large") << "host:65536" << false << "" << 0;
    QTest::newRow("port not a number") << "host:http" << false << "" << 0;
    // Many integer parsers would accept "+80" as 80; here a port consists of digits only.
    QTest::newRow("port with sign") << "host:+80" << false << "" << 0;
    QTest::newRow("empty port") << "host:" << false << "" << 0;
    QTest::newRow("no host") << ":80" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("blank inside") << "my host" << false << "" << 0;
    QTest::newRow("unclosed bracket") << "[::1:80" << false << "" << 0;
    QTest::newRow("junk after bracket") << "[::1]x80" << false << "" << 0;
}

void TestRpcWire::machineAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<MachineAddress> address = parseMachineAddress(text);
    QCOMPARE(address.has_value(), valid);
    // Refused rows carry an empty host and port 0 only to fill their columns, and there is no
    // address to compare them with.
    if (valid) {
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
    }
}

// The guiless main gives the tests a QCoreApplication without needing a display. The moc file is
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestRpcWire)
#include "tst_rpcwire.moc"
