// Hostile bytes against a real FernolServ, over the local socket and TLS on loopback:
// whatever arrives is served as a valid call or refused, the server lives on, and no
// session reaches another session's objects.
#include "CalcServer.h"
#include "CalcPeer.h"

#include "HResult.h"
#include "OleErrors.h"

#include <QCborArray>
#include <QCborMap>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>

#include <utility>
#include <vector>

using ole::HRESULT;

namespace {

// What a hostile input must lead to.
enum class Expect {
    Closed,  // the server closes the connection without answering
    Reply,   // a reply with exactly `hr`, and the connection stays
    Refused, // either of: closed, or a reply with a failure code
    Ignored, // no reply at all, and the connection stays
    Dropped, // incomplete: the test closes the connection itself
};

// An entry that gives just a name and bytes demands `Closed`, so the lists below spell out an
// expectation only where it differs. `hr` is compared for `Expect::Reply` alone; `Refused` accepts
// whichever failure code comes.
struct HostileCase {
    QString name;
    QByteArray bytes;
    Expect expect = Expect::Closed;
    HRESULT hr = ole::S_OK;
};

// Each family is one test row per transport. A new one needs a builder in `casesOf`, an entry in
// the row list, and a place in `needsOwnObject` if its messages name `OwnObject`.
enum class Family {
    RandomBytes,
    RandomBodies,
    WrongShapes,
    BadCreates,
    BadCalls,
    BadVariants,
    RandomFieldMutations,
    Truncated,
    Oversized,
};

// Slots of IFernolCalc used here: its first member is slot 7.
constexpr int SlotShutdown = 7;
// Slots count from the start of the COM method table: 0 to 2 are IUnknown, 3 to 6 are IDispatch
// with Invoke at 6, and the interface's own members follow from 7. The bare 0, 1, 2 and 6 used as
// opnums below are those inherited methods.
constexpr int SlotGetCols = 10;
constexpr int SlotSetCols = 11;
constexpr int SlotSetVPixels = 30;

// Every fuzzing connection first creates one calculator: in a fresh session it is object 1.
constexpr qint64 OwnObject = 1;

// Encodes one item through Qt, which yields well-formed CBOR. Malformed items are therefore
// written as raw bytes, and both kinds can be joined because the helpers below work on encoded
// bytes.
QByteArray cbor(const QCborValue& value)
{
    return value.toCbor();
}

QByteArray text(const QString& s)
{
    return cbor(QCborValue(s));
}

// An unsigned integer of any size, which QCborValue cannot hold above 2^63.
QByteArray uint64(quint64 value)
{
    // The header 0x1b announces an unsigned integer in the next eight bytes, highest byte first,
    // the reverse of the frame length's order. 2^53 becomes 1b 00 20 00 00 00 00 00 00.
    QByteArray bytes(1, char(0x1b));
    for (int i = 7; i >= 0; --i)
        bytes += char((value >> (8 * i)) & 0xff);
    return bytes;
}

QByteArray nested(int depth, char header, const QByteArray& innermost)
{
    // Repeats a one-byte header, so `nested(3, 0x81, cbor(0))` gives 81 81 81 00, which is
    // [[[0]]]. Headers of definite size need no end marks; for 0x9f the caller has to supply the
    // closing 0xff bytes in `innermost`.
    return QByteArray(depth, header) + innermost;
}

// A map built from raw encoded values, so a field may hold any bytes at all.
using Fields = std::vector<std::pair<QString, QByteArray>>;

QByteArray mapOf(const Fields& fields)
{
    // The number of pairs sits in the low five bits of the header, so seven call fields give 0xa7.
    // This short form holds up to 23 pairs; a larger map would need a longer header. Keys are
    // written in the order given.
    QByteArray bytes(1, char(0xa0 + fields.size()));
    for (const auto& [key, value] : fields)
        bytes += text(key) + value;
    return bytes;
}

// Takes the fields by value, so the caller's good message stays intact for the next case. An
// existing key is replaced in its place and a new one goes to the end, which means this function
// does not produce duplicate keys.
Fields with(Fields fields, const QString& key, const QByteArray& value)
{
    for (auto& field : fields) {
        if (field.first == key) {
            field.second = value;
            return fields;
        }
    }
    fields.emplace_back(key, value);
    return fields;
}

// Also works on a copy. Removing a key lowers the pair count that `mapOf` writes, so the message
// stays well-formed CBOR and the missing field is its one fault.
Fields without(Fields fields, const QString& key)
{
    std::erase_if(fields, [&](const auto& field) { return field.first == key; });
    return fields;
}

Fields createFields(qint64 id, const QString& iid = IID_IFernolCalc.toString())
{
    return {{"v", cbor(1)}, {"op", text("create")}, {"id", cbor(id)},
            {"clsid", text(CLASS_FernolCalc.toString())}, {"iid", text(iid)}};
}

Fields callFields(qint64 id, qint64 obj, int opnum, const QByteArray& args)
{
    // `args` must already be an encoded array of variants, as it goes in unchanged. Tests that
    // want another interface replace "iid" through `with`.
    return {{"v", cbor(1)}, {"op", text("call")}, {"id", cbor(id)}, {"obj", cbor(obj)},
            {"iid", text(IID_IFernolCalc.toString())}, {"opnum", cbor(opnum)}, {"args", args}};
}

QByteArray argsOf(const QByteArray& variant)
{
    // Wraps one encoded variant in an array of one. The variant [3, 100] is 82 03 18 64, and with
    // 0x81 in front it becomes the argument list [[3, 100]]. Lists of other lengths are built with
    // QCborArray directly.
    return QByteArray(1, char(0x81)) + variant;
}

QByteArray setCols(qint64 id, qint64 obj, std::int32_t value)
{
    // The variant type 3 is VT_I4, a signed 32-bit integer, which matches the `std::int32_t`
    // parameter.
    return frameOf(mapOf(callFields(id, obj, SlotSetCols, argsOf(cbor(QCborArray{3, value})))));
}

QByteArray getCols(qint64 id, qint64 obj)
{
    return frameOf(mapOf(callFields(id, obj, SlotGetCols, cbor(QCborArray{}))));
}

QByteArray ping()
{
    // Carries no id, so a pong cannot be matched to a particular ping. `outcomeProblem` sends one
    // per connection and needs no more than that.
    return frameOf(mapOf({{"v", cbor(1)}, {"op", text("ping")}}));
}

QByteArray release(qint64 obj)
{
    // A release has no id and gets no reply. Tests can therefore put it ahead of a call in the
    // same bytes and still expect exactly one frame back.
    return frameOf(mapOf({{"v", cbor(1)}, {"op", text("release")}, {"obj", cbor(obj)}}));
}

// {"vt": vt, "dims": dims, "data": data} with raw parts.
QByteArray arrayVariant(const QByteArray& vt, const QByteArray& dims, const QByteArray& data)
{
    return mapOf({{"vt", vt}, {"dims", dims}, {"data", data}});
}

// Each pair is a lower bound and an element count. They are 64 bits wide here so that cases can
// state bounds and counts that do not fit the 32 bits of a real array.
QByteArray dimsOf(const std::vector<std::pair<qint64, qint64>>& dims)
{
    QCborArray list;
    for (const auto& [lbound, count] : dims)
        list.append(QCborArray{lbound, count});
    return cbor(list);
}

QByteArray bytesOf(int size)
{
    return cbor(QCborValue(QByteArray(size, '\0')));
}

// A call of Set_VPixels on our own object carrying `variant`.
QByteArray carry(const QByteArray& variant)
{
    // The id is 2 because the create that opened the connection used 1. `variant` goes in as raw
    // bytes, so whatever is wrong with it is the only fault in an otherwise valid call.
    return frameOf(mapOf(callFields(2, OwnObject, SlotSetVPixels, argsOf(variant))));
}

// Values that have the wrong type or range for every field they replace.
std::vector<QByteArray> hostileValues()
{
    // `badCreates` puts each value into each of its five fields and expects the connection to
    // close every time. A value that is acceptable for even one of those fields must not be added
    // here, or that combination would fail the test.
    return {text("x"),
            cbor(QCborValue(QByteArray("\x01\x02"))),
            cbor(-1),
            uint64(quint64(1) << 53),
            uint64(~quint64(0)),
            cbor(1.5),
            cbor(QCborValue(nullptr)),
            cbor(true),
            cbor(QCborMap{}),
            QByteArray("\xc1\x00", 2), // a tagged integer
            nested(2000, char(0x81), cbor(0)),
            QByteArray("\x7f\x61x\xff", 4), // an indefinite-length text
            QByteArray("\x62\xff\xfe", 3)}; // a text that is not UTF-8
}

std::vector<HostileCase> randomBytes(QRandomGenerator& random)
{
    std::vector<HostileCase> cases;
    for (int i = 0; i < 40; ++i) {
        // The upper bound of `bounded` is exclusive, so sizes run from 1 to 95 bytes.
        QByteArray bytes(int(random.bounded(1, 96)), '\0');
        for (char& c : bytes)
            c = char(random.bounded(256));
        // Random bytes start out as an unfinished frame. Fewer than four bytes do not even
        // complete the length, so the server can only wait for more.
        HostileCase hostile{QStringLiteral("random %1").arg(i), bytes, Expect::Dropped};
        if (bytes.size() >= 4) {
            // Reads the prefix as the server does, lowest byte first. The `quint8` casts matter
            // where char is signed: 0xff would otherwise widen to 0xffffffff and swamp the other
            // bytes.
            const quint32 length = quint32(quint8(bytes[0])) | quint32(quint8(bytes[1])) << 8
                | quint32(quint8(bytes[2])) << 16 | quint32(quint8(bytes[3])) << 24;
            // A length past the limit, or a whole frame of noise, is refused at once.
            if (length > 64u * 1024u * 1024u || qint64(length) + 4 <= bytes.size())
                hostile.expect = Expect::Closed;
        }
        cases.push_back(hostile);
    }
    return cases;
}

std::vector<HostileCase> randomBodies(QRandomGenerator& random)
{
    // These frames are complete, so unlike `randomBytes` the server has all it needs to judge them
    // and must close at once. The empty body is the smallest of them.
    std::vector<HostileCase> cases{{"empty body", frameOf({}), Expect::Closed}};
    for (int i = 0; i < 40; ++i) {
        QByteArray body(int(random.bounded(1, 300)), '\0');
        for (char& c : body)
            c = char(random.bounded(256));
        cases.push_back({QStringLiteral("random body %1").arg(i), frameOf(body), Expect::Closed});
    }
    // Noise after a valid map's head: a map whose fields are random.
    for (int i = 0; i < 20; ++i) {
        // The head declares three pairs and supplies the first, "v": 1. The version is therefore
        // acceptable, and the noise is met where the other two pairs should be.
        QByteArray body = QByteArray("\xa3\x61v\x01", 4);
        for (int n = int(random.bounded(1, 40)); n > 0; --n)
            body += char(random.bounded(256));
        cases.push_back({QStringLiteral("random fields %1").arg(i), frameOf(body), Expect::Closed});
    }
    return cases;
}

std::vector<HostileCase> wrongShapes()
{
    // A valid ping, kept as raw bytes so that cases can double it, cut it or swap its header.
    // Replacing the first byte 0xa2 by 0xa3 makes it claim three pairs while holding two.
    const QByteArray ok = mapOf({{"v", cbor(1)}, {"op", text("ping")}});
    // Most entries rely on the default expectation, `Closed`. The exceptions are a reply sent to
    // the server, which may also be answered with a failure, and messages that are valid but have
    // no effect, such as a pong or the release of an unknown object, which must leave the
    // connection open.
    return {
        {"integer", frameOf(cbor(7))},
        {"text", frameOf(text("ping"))},
        {"array", frameOf(cbor(QCborArray{1, "ping"}))},
        {"empty map", frameOf(cbor(QCborMap{}))},
        {"no version", frameOf(mapOf({{"op", text("ping")}}))},
        {"version 2", frameOf(mapOf({{"v", cbor(2)}, {"op", text("ping")}}))},
        {"version 0", frameOf(mapOf({{"v", cbor(0)}, {"op", text("ping")}}))},
        {"version as text", frameOf(mapOf({{"v", text("1")}, {"op", text("ping")}}))},
        {"version as float", frameOf(mapOf({{"v", cbor(1.0)}, {"op", text("ping")}}))},
        {"version negative", frameOf(mapOf({{"v", cbor(-1)}, {"op", text("ping")}}))},
        {"no op", frameOf(mapOf({{"v", cbor(1)}}))},
        {"op unknown", frameOf(mapOf({{"v", cbor(1)}, {"op", text("shutdown")}}))},
        {"op as integer", frameOf(mapOf({{"v", cbor(1)}, {"op", cbor(5)}}))},
        {"op as bytes", frameOf(mapOf({{"v", cbor(1)}, {"op", cbor(QCborValue(QByteArray("ping")))}}))},
        {"op in other case", frameOf(mapOf({{"v", cbor(1)}, {"op", text("PING")}}))},
        {"integer key", frameOf(QByteArray("\xa2\x00\x01", 3) + text("op") + text("ping"))},
        {"trailing bytes", frameOf(ok + cbor(0))},
        {"two messages in one frame", frameOf(ok + ok)},
        {"stray break", frameOf(ok + QByteArray(1, char(0xff)))},
        {"map cut short", frameOf(ok.left(ok.size() - 2))},
        {"map claiming more pairs", frameOf(QByteArray(1, char(0xa3)) + ok.mid(1))},
        {"huge map count", frameOf(QByteArray("\xbb\x7f\xff\xff\xff\xff\xff\xff\xff", 9))},
        {"huge text length", frameOf(QByteArray("\x7b\x7f\xff\xff\xff\xff\xff\xff\xff", 9))},
        {"huge array count", frameOf(QByteArray("\x9b\x7f\xff\xff\xff\xff\xff\xff\xff", 9))},
        {"array count 2^32-1", frameOf(QByteArray("\x9a\xff\xff\xff\xff\x00", 6))},
        {"huge byte string length", frameOf(QByteArray("\x5b\xff\xff\xff\xff\xff\xff\xff\xff", 9))},
        {"byte string in endless chunks", frameOf(QByteArray("\x5f", 1) + QByteArray(30000, char(0x40)))},
        {"reserved simple value", frameOf(QByteArray("\xfc", 1))},
        {"arrays nested deeply", frameOf(nested(100000, char(0x81), cbor(0)))},
        {"maps nested deeply", frameOf(nested(50000, char(0xa1), QByteArray()).replace(char(0xa1), QByteArray("\xa1\x61k", 3)) + cbor(0))},
        {"tags nested deeply", frameOf(nested(100000, char(0xc6), cbor(0)))},
        {"indefinite arrays nested deeply", frameOf(nested(100000, char(0x9f), QByteArray(100000, char(0xff))))},
        {"reply sent to the server", frameOf(mapOf({{"v", cbor(1)}, {"op", text("reply")}, {"id", cbor(1)}, {"hr", cbor(0)}})), Expect::Refused},
        {"release of an unknown object", release(12345), Expect::Ignored},
        {"release of object 0", release(0), Expect::Ignored},
        {"pong", frameOf(mapOf({{"v", cbor(1)}, {"op", text("pong")}})), Expect::Ignored},
        {"release with a negative object", frameOf(mapOf({{"v", cbor(1)}, {"op", text("release")}, {"obj", cbor(-1)}}))},
        {"release with object 2^53", frameOf(mapOf({{"v", cbor(1)}, {"op", text("release")}, {"obj", uint64(quint64(1) << 53)}}))},
    };
}

// Separates two kinds of bad create. A message that is well formed but asks for an unknown class
// or interface gets a failure code and keeps its connection; a field of the wrong type, range or
// spelling closes it.
std::vector<HostileCase> badCreates()
{
    // Id 1 is free because this family sends no create beforehand; the case itself is the first
    // message on the connection. The accepted cases show where the limits lie: id 2^53 - 1 is
    // served while 2^53 is refused, and unknown extra keys do no harm.
    const Fields good = createFields(1);
    std::vector<HostileCase> cases{
        {"unknown class", frameOf(mapOf(with(good, "clsid", text("{00000000-1111-2222-3333-444444444444}")))),
         Expect::Reply, ole::REGDB_E_CLASSNOTREG},
        {"unknown interface", frameOf(mapOf(with(good, "iid", text("{00000000-1111-2222-3333-444444444444}")))),
         Expect::Reply, ole::E_NOINTERFACE},
        {"largest id", frameOf(mapOf(with(good, "id", uint64((quint64(1) << 53) - 1)))), Expect::Reply, ole::S_OK},
        {"id 2^53", frameOf(mapOf(with(good, "id", uint64(quint64(1) << 53))))},
        {"id 2^64-1", frameOf(mapOf(with(good, "id", uint64(~quint64(0)))))},
        {"class not a GUID", frameOf(mapOf(with(good, "clsid", text("FernolServ.FernolCalc"))))},
        {"class without braces", frameOf(mapOf(with(good, "clsid", text(CLASS_FernolCalc.toString().mid(1, 36)))))},
        {"class with one digit too many", frameOf(mapOf(with(good, "clsid", text(CLASS_FernolCalc.toString().insert(1, '0')))))},
        {"interface not a GUID", frameOf(mapOf(with(good, "iid", text("{C4637057-88FC-478C-BC29-42541576096G}"))))},
        {"class empty", frameOf(mapOf(with(good, "clsid", text(""))))},
        {"unknown extra keys", frameOf(mapOf(with(with(good, "extra", cbor(QCborMap{{"a", 1}})), "more", nested(300, char(0x81), cbor(0))))),
         Expect::Reply, ole::S_OK},
    };
    const QStringList keys{"v", "op", "id", "clsid", "iid"};
    // Leaves out one field at a time: each of the five is required.
    for (const QString& key : keys)
        cases.push_back({"no " + key, frameOf(mapOf(without(good, key)))});
    // Thirteen values for five fields give 65 further cases. The number in a case's name is the
    // index into this list, so a failure can be traced to its bytes.
    const std::vector<QByteArray> values = hostileValues();
    for (const QString& key : keys)
        for (std::size_t i = 0; i < values.size(); ++i)
            cases.push_back({QStringLiteral("%1 replaced by hostile value %2").arg(key).arg(i),
                             frameOf(mapOf(with(good, key, values[i])))});
    return cases;
}

// Here the message layer and the call behind it fail differently. Fields that cannot be decoded
// close the connection. Well-formed calls that cannot be carried out get a reply, or, where the
// list says `Refused`, either outcome is accepted.
std::vector<HostileCase> badCalls()
{
    // Sets Cols to 100 on the connection's own object. The first case sends it unchanged and
    // expects `S_OK`, which proves that the refusals after it come from the altered field and not
    // from the template.
    const Fields good = callFields(2, OwnObject, SlotSetCols, argsOf(cbor(QCborArray{3, 100})));
    const QString unknownIid = QStringLiteral("{00000000-1111-2222-3333-444444444444}");
    // For an unknown object the expected code is `RPC_E_DISCONNECTED` whatever else the call
    // holds: one case pairs object 2 with the shutdown slot and leaves the Set_Cols argument in
    // place. The release cases send release and call together, so the call finds its object gone.
    std::vector<HostileCase> cases{
        {"well-formed", frameOf(mapOf(good)), Expect::Reply, ole::S_OK},
        {"unknown object", frameOf(mapOf(with(good, "obj", cbor(77)))), Expect::Reply, ole::RPC_E_DISCONNECTED},
        {"object 0", frameOf(mapOf(with(good, "obj", cbor(0)))), Expect::Reply, ole::RPC_E_DISCONNECTED},
        {"largest object id", frameOf(mapOf(with(good, "obj", uint64((quint64(1) << 53) - 1)))),
         Expect::Reply, ole::RPC_E_DISCONNECTED},
        {"shutdown of an unknown object", frameOf(mapOf(with(with(good, "obj", cbor(2)), "opnum", cbor(SlotShutdown)))),
         Expect::Reply, ole::RPC_E_DISCONNECTED},
        {"other interface", frameOf(mapOf(with(good, "iid", text(unknownIid)))), Expect::Reply, ole::E_NOINTERFACE},
        {"IDispatch for an IFernolCalc id", frameOf(mapOf(with(good, "iid", text(ole::IID_IDispatch.toString())))),
         Expect::Reply, ole::E_NOINTERFACE},
        {"slot past the last", frameOf(mapOf(with(good, "opnum", cbor(32)))), Expect::Refused},
        {"largest slot", frameOf(mapOf(with(good, "opnum", cbor(0x7fffffff)))), Expect::Refused},
        {"AddRef", frameOf(mapOf(with(with(good, "opnum", cbor(1)), "args", cbor(QCborArray{})))), Expect::Reply, ole::E_NOTIMPL},
        {"Release", frameOf(mapOf(with(with(good, "opnum", cbor(2)), "args", cbor(QCborArray{})))), Expect::Reply, ole::E_NOTIMPL},
        {"QueryInterface without an argument", frameOf(mapOf(with(with(good, "opnum", cbor(0)), "args", cbor(QCborArray{})))),
         Expect::Refused},
        {"QueryInterface for a non-GUID", frameOf(mapOf(with(with(good, "opnum", cbor(0)), "args", argsOf(cbor(QCborArray{8, "nonsense"}))))),
         Expect::Refused},
        {"QueryInterface with an integer", frameOf(mapOf(with(with(good, "opnum", cbor(0)), "args", argsOf(cbor(QCborArray{3, 5}))))),
         Expect::Refused},
        {"put without its value", frameOf(mapOf(with(good, "args", cbor(QCborArray{})))), Expect::Refused},
        {"put with two values", frameOf(mapOf(with(good, "args", cbor(QCborArray{QCborArray{3, 1}, QCborArray{3, 2}})))),
         Expect::Refused},
        {"Invoke without a dispatch id", frameOf(mapOf(with(with(good, "opnum", cbor(6)), "args", cbor(QCborArray{})))),
         Expect::Refused},
        {"Invoke of an unknown dispatch id",
         frameOf(mapOf(with(with(good, "opnum", cbor(6)), "args", cbor(QCborArray{QCborArray{3, 99999}, QCborArray{3, 1}})))),
         Expect::Refused},
        {"Invoke with no flags",
         frameOf(mapOf(with(with(good, "opnum", cbor(6)), "args", cbor(QCborArray{QCborArray{3, 1}, QCborArray{3, 0}})))),
         Expect::Refused},
        {"opnum 2^31", frameOf(mapOf(with(good, "opnum", cbor(qint64(1) << 31))))},
        {"opnum negative", frameOf(mapOf(with(good, "opnum", cbor(-1))))},
        {"opnum 2^64-1", frameOf(mapOf(with(good, "opnum", uint64(~quint64(0)))))},
        {"object 2^53", frameOf(mapOf(with(good, "obj", uint64(quint64(1) << 53))))},
        {"object negative", frameOf(mapOf(with(good, "obj", cbor(-1))))},
        {"args as a map", frameOf(mapOf(with(good, "args", cbor(QCborMap{}))))},
        {"args as a variant", frameOf(mapOf(with(good, "args", cbor(QCborArray{3, 100}))))},
        {"call after its release", release(OwnObject) + frameOf(mapOf(good)), Expect::Reply, ole::RPC_E_DISCONNECTED},
        {"call after two releases", release(OwnObject) + release(OwnObject) + frameOf(mapOf(good)),
         Expect::Reply, ole::RPC_E_DISCONNECTED},
    };
    // Seven fields here against five in a create. Leaving out any one of them must close the
    // connection, "args" included: a call without arguments still has to send an empty array.
    const QStringList keys{"v", "op", "id", "obj", "iid", "opnum", "args"};
    for (const QString& key : keys)
        cases.push_back({"no " + key, frameOf(mapOf(without(good, key)))});
    return cases;
}

// A variant travels as [vt, value], an array as a map of "vt", "dims" and "data". Types that are
// encoded properly but not supported get `DISP_E_BADVARTYPE` and the connection stays, while a
// value that does not fit its type closes it.
std::vector<HostileCase> badVariants()
{
    // Takes `vt` as 64 bits so that types below zero or above 16 bits can be sent, and leaves type
    // and value free to disagree.
    const auto scalar = [](qint64 vt, const QCborValue& value) { return cbor(QCborArray{vt, value}); };
    // 0x2000 is the VT_ARRAY flag and 0x11 is VT_UI1, so this is an array of bytes, where the
    // element count and the data size must be equal. With 0x2005 each element is a double of eight
    // bytes.
    const QByteArray ui1 = cbor(0x2011);
    const QByteArray r8 = cbor(0x2005);
    // Several arrays are sized so that careless arithmetic would find their empty data correct.
    // 65536 x 65536 is 2^32, which is 0 in 32 bits; four such dimensions give 2^64, 0 in 64 bits.
    // Dimensions of 2^30, 2^30 and 8 make 2^63 elements, which still fits, but at eight bytes each
    // the size is 2^66 and wraps to 0. The lower bound 0x7fffffff with two elements puts the last
    // index at 2^31, one past the 32-bit range.
    std::vector<HostileCase> cases{
        {"VT_DISPATCH", carry(scalar(9, nullptr)), Expect::Reply, ole::DISP_E_BADVARTYPE},
        {"VT_UNKNOWN", carry(scalar(13, nullptr)), Expect::Reply, ole::DISP_E_BADVARTYPE},
        {"VT_VARIANT as a value", carry(scalar(12, nullptr)), Expect::Reply, ole::DISP_E_BADVARTYPE},
        {"VT_DECIMAL", carry(scalar(14, 0)), Expect::Reply, ole::DISP_E_BADVARTYPE},
        {"VT_BYREF|VT_I4", carry(scalar(0x4003, 1)), Expect::Reply, ole::DISP_E_BADVARTYPE},
        {"vt 0x0FFF", carry(scalar(0x0fff, 1)), Expect::Reply, ole::DISP_E_BADVARTYPE},
        {"vt 0xFFFF", carry(scalar(0xffff, 1)), Expect::Refused},
        {"array of VT_BSTR", carry(arrayVariant(cbor(0x2008), dimsOf({{0, 1}}), bytesOf(8))), Expect::Reply, ole::DISP_E_BADVARTYPE},
        {"array of VT_VARIANT", carry(arrayVariant(cbor(0x200c), dimsOf({{0, 1}}), bytesOf(16))), Expect::Reply, ole::DISP_E_BADVARTYPE},
        {"vt 2^16", carry(scalar(0x10000, 1))},
        {"vt negative", carry(scalar(-3, 1))},
        {"vt as text", carry(cbor(QCborArray{"3", 1}))},
        {"VT_I4 with a float", carry(scalar(3, 1.5))},
        {"VT_I4 past its range", carry(scalar(3, qint64(1) << 31))},
        {"VT_I2 past its range", carry(scalar(2, 32768))},
        {"VT_UI1 negative", carry(scalar(17, -1))},
        {"VT_UI4 past its range", carry(scalar(19, qint64(1) << 32))},
        {"VT_I8 past its range", carry(QByteArray("\x82\x14", 2) + uint64(quint64(1) << 63))},
        {"VT_UI8 of 7 bytes", carry(scalar(21, QByteArray(7, '\0')))},
        {"VT_R8 with an integer", carry(scalar(5, 1))},
        {"VT_R8 NaN bytes that are no NaN", carry(scalar(5, QByteArray(8, '\0')))},
        {"VT_R4 not a float32", carry(scalar(4, 0.1))},
        {"VT_BOOL with an integer", carry(scalar(11, -1))},
        {"VT_BSTR with bytes", carry(scalar(8, QByteArray("x")))},
        {"VT_BSTR not UTF-8", carry(QByteArray("\x82\x08\x62\xed\xa0", 5) + QByteArray(1, char(0x80)))},
        {"VT_EMPTY with a value", carry(scalar(0, 1))},
        {"scalar of one element", carry(cbor(QCborArray{3}))},
        {"scalar of three elements", carry(cbor(QCborArray{3, 1, 2}))},
        {"variant as an integer", carry(cbor(3))},
        {"variant nested deeply", carry(nested(500, char(0x81), cbor(0)))},
        {"variant holding a variant", carry(scalar(3, QCborArray{3, 1}))},
        {"array data one byte short", carry(arrayVariant(ui1, dimsOf({{0, 4}}), bytesOf(3)))},
        {"array data one byte long", carry(arrayVariant(ui1, dimsOf({{0, 4}}), bytesOf(5)))},
        {"array data not a multiple of the element", carry(arrayVariant(r8, dimsOf({{0, 1}}), bytesOf(4)))},
        {"array without dims", carry(arrayVariant(ui1, cbor(QCborArray{}), bytesOf(0)))},
        {"array with 33 dims", carry(arrayVariant(ui1, dimsOf(std::vector<std::pair<qint64, qint64>>(33, {0, 1})), bytesOf(1)))},
        {"array count 2^31-1 with no data", carry(arrayVariant(ui1, dimsOf({{0, 0x7fffffff}}), bytesOf(0)))},
        {"array count 2^31", carry(arrayVariant(ui1, dimsOf({{0, qint64(1) << 31}}), bytesOf(0)))},
        {"array count negative", carry(arrayVariant(ui1, dimsOf({{0, -1}}), bytesOf(0)))},
        {"array lbound past the end", carry(arrayVariant(ui1, dimsOf({{0x7fffffff, 2}}), bytesOf(2)))},
        {"array lbound below 32 bits", carry(arrayVariant(ui1, dimsOf({{-(qint64(1) << 31) - 1, 1}}), bytesOf(1)))},
        {"array size wrapping 32 bits", carry(arrayVariant(ui1, dimsOf({{0, 65536}, {0, 65536}}), bytesOf(0)))},
        {"array size wrapping 64 bits", carry(arrayVariant(ui1, dimsOf({{0, 65536}, {0, 65536}, {0, 65536}, {0, 65536}}), bytesOf(0)))},
        {"array bytes wrapping 64 bits", carry(arrayVariant(r8, dimsOf({{0, 1 << 30}, {0, 1 << 30}, {0, 8}}), bytesOf(0)))},
        {"array over 2^31-1 bytes", carry(arrayVariant(cbor(0x2003), dimsOf({{0, 0x20000000}}), bytesOf(0)))},
        {"array pair of three", carry(arrayVariant(ui1, cbor(QCborArray{QCborArray{0, 1, 2}}), bytesOf(1)))},
        {"array dims as a map", carry(arrayVariant(ui1, cbor(QCborMap{}), bytesOf(0)))},
        {"array data as text", carry(arrayVariant(ui1, dimsOf({{0, 1}}), text("x")))},
        {"array data claiming 2^63 bytes", carry(arrayVariant(ui1, dimsOf({{0, 1}}), QByteArray("\x5b\x7f\xff\xff\xff\xff\xff\xff\xff\x00", 10)))},
        {"array with a fourth key", carry(mapOf({{"vt", ui1}, {"dims", dimsOf({{0, 1}})}, {"data", bytesOf(1)}, {"x", cbor(0)}}))},
        {"array without data", carry(mapOf({{"vt", ui1}, {"dims", dimsOf({{0, 1}})}}))},
        {"array vt without VT_ARRAY", carry(arrayVariant(cbor(17), dimsOf({{0, 1}}), bytesOf(1))), Expect::Refused},
        {"array of VT_EMPTY", carry(arrayVariant(cbor(0x2000), dimsOf({{0, 1}}), bytesOf(1))), Expect::Refused},
        {"array by reference", carry(arrayVariant(cbor(0x6011), dimsOf({{0, 1}}), bytesOf(1))), Expect::Refused},
    };
    return cases;
}

std::vector<HostileCase> randomFieldMutations(QRandomGenerator& random)
{
    // Starts from the call that `badCalls` shows to be accepted, so each failure comes from the
    // mutation.
    const Fields good = callFields(2, OwnObject, SlotSetCols, argsOf(cbor(QCborArray{3, 100})));
    const std::vector<QByteArray> values = hostileValues();
    std::vector<HostileCase> cases;
    for (int i = 0; i < 40; ++i) {
        Fields fields = good;
        // One to three fields, each made wrong; the argument's vt may be anything.
        for (int n = int(random.bounded(1, 4)); n > 0; --n) {
            // The same field can be drawn twice, in which case the later value wins and fewer
            // fields end up changed. At least one is always wrong.
            const std::size_t field = random.bounded(quint32(fields.size()));
            // Half of the draws that hit "args" keep a proper argument list and vary the type
            // instead, with the text "x" as value. Such a call may decode, for instance with type
            // 8, a string, and fail only later, so `Refused` is expected and not `Closed`.
            if (fields[field].first == "args" && random.bounded(2) == 0)
                fields[field].second = argsOf(cbor(QCborArray{qint64(random.bounded(0x10000)), "x"}));
            else
                fields[field].second = values[random.bounded(quint32(values.size()))];
        }
        cases.push_back({QStringLiteral("mutation %1").arg(i), frameOf(mapOf(fields)), Expect::Refused});
    }
    return cases;
}

std::vector<HostileCase> truncated()
{
    const QByteArray call = setCols(2, OwnObject, 100);
    std::vector<HostileCase> cases;
    // The cuts fall inside the four length bytes (1 and 3), right after them (4), early in the
    // body (5 and 20) and one byte before the end.
    for (int cut : {1, 3, 4, 5, 20, int(call.size()) - 1})
        cases.push_back({QStringLiteral("call cut to %1 bytes").arg(cut), call.left(cut), Expect::Dropped});
    cases.push_back({"a whole call, then half of the next", call + call.left(10), Expect::Dropped});
    // The prefix 00 00 00 04 reads as 0x04000000, exactly 64 MiB. That is still within the limit,
    // so the server has to go on waiting; `oversized` begins one byte above.
    cases.push_back({"largest length, few bytes", QByteArray("\x00\x00\x00\x04", 4) + QByteArray(10, 'x'), Expect::Dropped});
    return cases;
}

std::vector<HostileCase> oversized()
{
    std::vector<HostileCase> cases;
    // Starts at the first length past 64 MiB. The values from 0x80000000 up would turn negative in
    // a signed 32-bit integer and could slip under a limit checked that way.
    for (quint32 length : {0x04000001u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
        QByteArray prefix(4, '\0');
        for (int i = 0; i < 4; ++i)
            prefix[i] = char((length >> (8 * i)) & 0xff);
        // Just 64 bytes follow the prefix, so the refusal has to come from the length alone,
        // without waiting for a body that is not sent.
        cases.push_back({QStringLiteral("length %1").arg(length), prefix + QByteArray(64, '\xa5'), Expect::Closed});
    }
    return cases;
}

std::vector<HostileCase> casesOf(Family family)
{
    // A fixed seed makes each run, and both transports, send the same bytes, so a failing "random
    // 17" can be repeated. Adding the family gives each one its own sequence, and a change in one
    // leaves the others as they were.
    QRandomGenerator random(20261222u + quint32(family));
    switch (family) {
    case Family::RandomBytes: return randomBytes(random);
    case Family::RandomBodies: return randomBodies(random);
    case Family::WrongShapes: return wrongShapes();
    case Family::BadCreates: return badCreates();
    case Family::BadCalls: return badCalls();
    case Family::BadVariants: return badVariants();
    case Family::RandomFieldMutations: return randomFieldMutations(random);
    case Family::Truncated: return truncated();
    case Family::Oversized: return oversized();
    }
    return {};
}

// Lists the families whose messages name `OwnObject`. For them the test sends a create with id 1
// first, which is why their calls use id 2. `BadCreates` is left out because it sends its own
// creates.
bool needsOwnObject(Family family)
{
    return family == Family::BadCalls || family == Family::BadVariants || family == Family::RandomFieldMutations
        || family == Family::Truncated;
}

bool isPong(const QCborValue& item)
{
    return item.toMap().value(QStringLiteral("op")).toString() == QStringLiteral("pong");
}

bool isReply(const QCborValue& item, qint64 id)
{
    // An item that is not a map converts to an empty one, so odd answers simply do not match. The
    // default -1 keeps a reply without an id from passing for one of the ids used here, which are
    // positive.
    const QCborMap map = item.toMap();
    return map.value(QStringLiteral("op")).toString() == QStringLiteral("reply")
        && map.value(QStringLiteral("id")).toInteger(-1) == id;
}

HRESULT hrOf(const QCborValue& item)
{
    // A missing "hr" reads as 1, which is neither `S_OK` nor negative. It thus counts as neither
    // success nor failure, and both kinds of check reject it.
    return HRESULT(item.toMap().value(QStringLiteral("hr")).toInteger(1));
}

// Sends a frame and returns the answer, failing on anything but a reply with `id`.
QCborValue roundTrip(RawPeer& peer, const QByteArray& frame, qint64 id)
{
    peer.send(frame);
    QCborValue item;
    const RawPeer::Next next = peer.next(item);
    // On a mismatch the caller gets an undefined value instead of an error. `hrOf` turns that into
    // 1 and `isMap` is false for it, so callers have to check one of the two.
    if (next != RawPeer::Next::Frame || !isReply(item, id))
        return QCborValue();
    return item;
}

// Runs one hostile case on `peer`; empty when its outcome is the expected one.
QString outcomeProblem(RawPeer& peer, const HostileCase& hostile)
{
    peer.send(hostile.bytes);
    if (hostile.expect == Expect::Dropped) {
        // No ping is sent after an unfinished frame, because its bytes would be taken as part of
        // the missing body. Nothing is judged here; the caller then checks that the server is
        // still running.
        peer.close();
        return {};
    }
    // A ping behind it shows whether the connection still stands and what came first.
    peer.send(ping());
    std::vector<QCborValue> frames;
    RawPeer::Next next;
    QCborValue item;
    // Collects what the server sends ahead of the pong. Leaving through the pong keeps `next` at
    // `Frame`, which the code below reads as an open connection; otherwise `next` holds the reason
    // why the frames ended.
    while ((next = peer.next(item)) == RawPeer::Next::Frame) {
        if (isPong(item))
            break;
        frames.push_back(item);
    }
    if (next == RawPeer::Next::Silent)
        return "no answer and no close";
    if (next == RawPeer::Next::Broken)
        return "the server sent bytes that are no frame";
    const bool closed = next == RawPeer::Next::Closed;
    QString seen = closed ? QStringLiteral("closed") : QStringLiteral("open");
    for (const QCborValue& frame : frames)
        seen += " " + QString::fromUtf8(frame.toDiagnosticNotation().toUtf8());
    // In COM a failure code has its top bit set and so is negative as a signed number. Exactly one
    // frame is required: a failure followed by a second reply does not count.
    const bool oneFailedReply = frames.size() == 1 && frames[0].toMap().value(QStringLiteral("op")).toString() == "reply"
        && hrOf(frames[0]) < 0;
    bool fine = false;
    switch (hostile.expect) {
    case Expect::Closed: fine = closed && frames.empty(); break;
    case Expect::Ignored: fine = !closed && frames.empty(); break;
    // The two outcomes must not mix. A failure reply followed by a close fits neither half and is
    // reported as a problem.
    case Expect::Refused: fine = (closed && frames.empty()) || (!closed && oneFailedReply); break;
    case Expect::Reply:
        fine = !closed && frames.size() == 1 && frames[0].toMap().value(QStringLiteral("op")).toString() == "reply"
            && hrOf(frames[0]) == hostile.hr;
        break;
    case Expect::Dropped: break;
    }
    // What was seen doubles as the failure text, such as "open" followed by the frames in readable
    // CBOR notation. It always starts with a word, so it cannot be mistaken for the empty string
    // that means success.
    return fine ? QString() : seen;
}

// The well-behaved client: a calculator made through the normal API keeps a value.
QString wellBehavedClientProblem(const CalcServer& server)
{
    try {
        ole::ComPtr<IFernolCalc> calc = server.create();
        std::int32_t cols = 0;
        // `cols` starts at 0 and is compared last, so if either call fails the text gives whatever
        // `cols` then holds. The readback shows that the server still keeps state correctly, not
        // just that it accepts connections.
        if (calc->Set_Cols(123) != ole::S_OK || calc->Get_Cols(&cols) != ole::S_OK || cols != 123)
            return QStringLiteral("Cols read back as %1").arg(cols);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

// Lets QTest hold a `Family` in a data column. The macro specializes a global Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Family)

class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    void hostileInputIsRefused_data();
    void hostileInputIsRefused();
    void objectsOfAnotherSessionAreOutOfReach_data();
    void objectsOfAnotherSessionAreOutOfReach();
    void halfSentFramesStallNobody_data();
    void halfSentFramesStallNobody();
    void plainBytesOnTcpAreDropped();
};

void TestBadInput::hostileInputIsRefused_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<Family>("family");
    const std::pair<const char*, Family> families[] = {
        {"random bytes", Family::RandomBytes},
        {"random bodies", Family::RandomBodies},
        {"wrong shapes", Family::WrongShapes},
        {"bad creates", Family::BadCreates},
        {"bad calls", Family::BadCalls},
        {"bad variants", Family::BadVariants},
        {"random field mutations", Family::RandomFieldMutations},
        {"truncated", Family::Truncated},
        {"oversized", Family::Oversized},
    };
    // Two transports times nine families give 18 rows, named like "tls: bad calls". Over TLS the
    // hostile bytes travel inside the encrypted connection and so reach the same message handling
    // as on the local socket.
    for (const auto& [transport, transportName] : {std::pair{Transport::Local, "local"}, std::pair{Transport::Tcp, "tls"}})
        for (const auto& [name, family] : families)
            QTest::addRow("%s: %s", transportName, name) << transport << family;
}

void TestBadInput::hostileInputIsRefused()
{
    QFETCH(Transport, transport);
    QFETCH(Family, family);
    ServerSandbox sandbox;
    CalcServer server(sandbox, transport);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    // A client holds an object throughout, so a server started for activation stays.
    ole::ComPtr<IFernolCalc> anchor = server.create();
    QCOMPARE(anchor->Set_Cols(55), ole::S_OK);

    // Each case gets a connection of its own. One case therefore cannot influence the next, a
    // close ends nothing but that case, and object numbering starts again at 1.
    for (const HostileCase& hostile : casesOf(family)) {
        QString error;
        std::unique_ptr<RawPeer> peer = openRawPeer(transport, server, &error);
        QVERIFY2(peer, qPrintable(hostile.name + ": " + error + "; server output: "
                                  + QString::fromLocal8Bit(server.process()->readAll())));
        if (needsOwnObject(family)) {
            const QCborValue created = roundTrip(*peer, frameOf(mapOf(createFields(1))), 1);
            QCOMPARE(hrOf(created), ole::S_OK);
            // The calls in these families were built in advance with `OwnObject` as their target.
            // If the server numbered objects differently, they would test an unknown object
            // instead, so the assumption is checked first.
            QCOMPARE(created.toMap().value(QStringLiteral("obj")).toInteger(), OwnObject);
        }
        const QString problem = outcomeProblem(*peer, hostile);
        QVERIFY2(problem.isEmpty(), qPrintable(hostile.name + ": " + problem));
        // The connection is dropped before the server's state is checked, so the clean-up after
        // the peer is part of the case too.
        peer.reset();
        QVERIFY2(server.process()->state() == QProcess::Running, qPrintable("server ended after " + hostile.name));
    }
    const QString problem = wellBehavedClientProblem(server);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    std::int32_t cols = 0;
    QCOMPARE(anchor->Get_Cols(&cols), ole::S_OK);
    // The anchor was set to 55 before the first case, while many cases set Cols on their own
    // objects. An unchanged 55 shows that none of those calls landed on this one.
    QCOMPARE(cols, 55);
    QCOMPARE(server.process()->state(), QProcess::Running);
}

void TestBadInput::objectsOfAnotherSessionAreOutOfReach_data()
{
    AddTransportRows();
}

void TestBadInput::objectsOfAnotherSessionAreOutOfReach()
{
    QFETCH(Transport, transport);
    ServerSandbox sandbox;
    CalcServer server(sandbox, transport);
    QVERIFY2(server.ready(), qPrintable(server.error()));

    // The owner: a client of the normal API, and a raw session whose ids are known.
    ole::ComPtr<IFernolCalc> ownerCalc = server.create();
    QCOMPARE(ownerCalc->Set_Cols(321), ole::S_OK);
    QString error;
    std::unique_ptr<RawPeer> owner = openRawPeer(transport, server, &error);
    QVERIFY2(owner, qPrintable(error));
    std::vector<qint64> ownerIds;
    // Creates three objects in one session and stores 41, 42 and 43 in them. Distinct values let
    // the check at the end notice a call that reached the wrong object.
    for (qint64 id = 1; id <= 3; ++id) {
        const QCborValue created = roundTrip(*owner, frameOf(mapOf(createFields(id))), id);
        QCOMPARE(hrOf(created), ole::S_OK);
        // The ids are taken from the replies and not assumed, because the owner goes on using them
        // after the second session's attempts.
        ownerIds.push_back(created.toMap().value(QStringLiteral("obj")).toInteger());
        QCOMPARE(hrOf(roundTrip(*owner, setCols(100 + id, ownerIds.back(), 40 + std::int32_t(id)), 100 + id)), ole::S_OK);
    }

    // The intruder holds one object of its own (id 1); every other id it names belongs
    // to the owner's sessions, under every interface and slot it might try.
    std::unique_ptr<RawPeer> intruder = openRawPeer(transport, server, &error);
    QVERIFY2(intruder, qPrintable(error));
    const QCborValue own = roundTrip(*intruder, frameOf(mapOf(createFields(1))), 1);
    QCOMPARE(own.toMap().value(QStringLiteral("obj")).toInteger(), qint64(1));
    // Ids are counted up before use, so the attempts start at 11, clear of the create's id 1. No
    // id repeats, and `roundTrip` can tell the answer to one attempt from a late answer to
    // another.
    qint64 callId = 10;
    const QString iids[] = {IID_IFernolCalc.toString(), ole::IID_IUnknown.toString(), ole::IID_IDispatch.toString()};
    for (qint64 obj = 2; obj <= 8; ++obj) {
        for (const QString& iid : iids) {
            // Four ways to touch an object: set Cols directly, shut it down, ask it for an
            // interface (slot 0, with the GUID as a string of type 8), and go through Invoke (slot
            // 6) with dispatch id 3, flags 4 for a property put, and the value 999. With seven ids
            // and three interfaces this makes 84 calls.
            const std::pair<int, QByteArray> attempts[] = {
                {SlotSetCols, argsOf(cbor(QCborArray{3, 999}))},
                {SlotShutdown, cbor(QCborArray{})},
                {0, argsOf(cbor(QCborArray{8, IID_IFernolCalc.toString()}))},
                {6, cbor(QCborArray{QCborArray{3, 3}, QCborArray{3, 4}, QCborArray{3, 999}})},
            };
            for (const auto& [opnum, args] : attempts) {
                const qint64 id = ++callId;
                const QCborValue reply =
                    roundTrip(*intruder, frameOf(mapOf(with(callFields(id, obj, opnum, args), "iid", text(iid)))), id);
                QVERIFY2(reply.isMap(), qPrintable(QStringLiteral("no reply for object %1 slot %2").arg(obj).arg(opnum)));
                // The code must be the same for each interface and slot. A different one, such as
                // `E_NOINTERFACE`, would tell the caller that the id exists somewhere.
                QCOMPARE(hrOf(reply), ole::RPC_E_DISCONNECTED);
            }
        }
        // Gets no answer, so its effect can only be seen later: if it had released an owner's
        // object, the reads at the end would fail.
        intruder->send(release(obj));
    }
    // Its own object answers, and holds only what it was given.
    QCOMPARE(hrOf(roundTrip(*intruder, setCols(callId + 1, 1, 7), callId + 1)), ole::S_OK);
    const QCborValue intruderCols = roundTrip(*intruder, getCols(callId + 2, 1), callId + 2);
    // "ret" holds a variant as [vt, value], so element 1 is the number itself.
    QCOMPARE(intruderCols.toMap().value(QStringLiteral("ret")).toArray().at(1).toInteger(), qint64(7));

    // The owners read their values unchanged, through ids that still work.
    std::int32_t cols = 0;
    QCOMPARE(ownerCalc->Get_Cols(&cols), ole::S_OK);
    QCOMPARE(cols, 321);
    // The object created with id 1 sits at index 0 and was given 40 + 1, hence the expected 41 +
    // i.
    for (qint64 i = 0; i < qint64(ownerIds.size()); ++i) {
        const qint64 id = 200 + i;
        const QCborValue reply = roundTrip(*owner, getCols(id, ownerIds[std::size_t(i)]), id);
        QCOMPARE(hrOf(reply), ole::S_OK);
        QCOMPARE(reply.toMap().value(QStringLiteral("ret")).toArray().at(1).toInteger(), 41 + i);
    }
    QCOMPARE(server.process()->state(), QProcess::Running);
}

void TestBadInput::halfSentFramesStallNobody_data()
{
    AddTransportRows();
}

void TestBadInput::halfSentFramesStallNobody()
{
    QFETCH(Transport, transport);
    ServerSandbox sandbox;
    CalcServer server(sandbox, transport);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    ole::ComPtr<IFernolCalc> anchor = server.create();

    // Peers that stop in the middle of a frame, and, on TCP, peers that never begin
    // their handshake, all left open while others are served.
    const QByteArray call = setCols(1, OwnObject, 5);
    // Holds the peers until the test ends, so their connections stay open while the others are
    // served. Closing them early would remove the very condition under test.
    std::vector<std::unique_ptr<RawPeer>> stalled;
    for (int i = 0; i < 20; ++i) {
        QString error;
        stalled.push_back(openRawPeer(transport, server, &error));
        QVERIFY2(stalled.back(), qPrintable(error));
        // Even turns send 2, 4 and so on up to 20 bytes of a real call, stopping inside the
        // length, right after it, or in the body. Odd turns announce 64 MiB, the largest length
        // allowed, and send none of it.
        stalled.back()->send(i % 2 == 0 ? call.left(2 + i) : QByteArray("\x00\x00\x00\x04", 4));
    }
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    // These exist on TCP only, where a TLS handshake has to come first. They connect and then say
    // nothing, so the server is left waiting at an earlier stage than with the stalled peers
    // above.
    if (transport == Transport::Tcp) {
        for (int i = 0; i < 5; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(QHostAddress::LocalHost, server.machine().section(':', 1).toUShort());
            QVERIFY(silent.back()->waitForConnected(5000));
        }
    }

    // Runs while the stalled and silent peers are still connected. A server that handled one peer
    // at a time would get stuck here.
    const QString problem = wellBehavedClientProblem(server);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // A valid request that arrives a byte at a time is still one request.
    QString error;
    std::unique_ptr<RawPeer> dripping = openRawPeer(transport, server, &error);
    QVERIFY2(dripping, qPrintable(error));
    const QByteArray create = frameOf(mapOf(createFields(1)));
    // Stops one byte short of the end. The last byte goes out through `roundTrip`, which then
    // waits for the reply, so all of the request before it has been sent by that time.
    for (qsizetype i = 0; i + 1 < create.size(); ++i)
        dripping->send(create.mid(i, 1));
    const QCborValue created = roundTrip(*dripping, create.right(1), 1);
    QCOMPARE(hrOf(created), ole::S_OK);
    QCOMPARE(hrOf(roundTrip(*dripping, setCols(2, OwnObject, 77), 2)), ole::S_OK);
    const QCborValue cols = roundTrip(*dripping, getCols(3, OwnObject), 3);
    QCOMPARE(cols.toMap().value(QStringLiteral("ret")).toArray().at(1).toInteger(), qint64(77));
    QCOMPARE(server.process()->state(), QProcess::Running);
}

void TestBadInput::plainBytesOnTcpAreDropped()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Tcp);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    const quint16 port = server.machine().section(':', 1).toUShort();

    // Noise, a frame sent in the clear, and TLS records with wrong lengths and versions:
    // none is ever read as anything but a failed handshake.
    QRandomGenerator random(7135);
    // A TLS record begins with its type, two version bytes and a two-byte length, highest byte
    // first. The four handmade records are a handshake claiming 65535 bytes with 64 present, an
    // empty handshake, application data before any handshake, and one with version 0 whose hello
    // claims 0xffffff bytes.
    std::vector<QByteArray> inputs{setCols(1, 1, 5),
                                   frameOf(mapOf(createFields(1))),
                                   QByteArray("\x16\x03\x01\xff\xff", 5) + QByteArray(64, '\0'),
                                   QByteArray("\x16\x03\x03\x00\x00", 5),
                                   QByteArray("\x17\x03\x03\x00\x10", 5) + QByteArray(16, 'x'),
                                   QByteArray("\x16\x00\x00\x00\x04\x01\xff\xff\xff", 9)};
    for (int i = 0; i < 20; ++i) {
        QByteArray bytes(int(random.bounded(1, 300)), '\0');
        for (char& c : bytes)
            c = char(random.bounded(256));
        inputs.push_back(bytes);
    }
    for (const QByteArray& bytes : inputs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        // What comes back may only be TLS records: an alert or the server's hello.
        QByteArray received;
        // Silence for 200 ms is accepted too, because a server may just wait for the rest of an
        // unfinished record. Only what does arrive is judged, by the type in its first byte.
        if (socket.waitForReadyRead(200))
            received = socket.readAll();
        QVERIFY2(received.isEmpty() || received[0] == '\x15' || received[0] == '\x16', received.toHex().constData());
        // Drops the connection at once instead of closing it in an orderly way, so the server also
        // has to cope with a peer that vanishes in the middle of a handshake.
        socket.abort();
        QVERIFY2(server.process()->state() == QProcess::Running, bytes.toHex().constData());
    }
    const QString problem = wellBehavedClientProblem(server);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// No window system is needed: the macro sets up a QCoreApplication, which is enough for sockets
// and processes. The class is declared in this source file, so the output of moc is included after
// it.
QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
