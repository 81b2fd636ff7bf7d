/*
 * Translates between Message values and the CBOR maps that travel in frames. Going out, toCbor
 * picks the Encoder overload for the message's type and encodeMessageFrame frames the map; a reply
 * with a large array is instead written field by field straight into the frame. Coming in,
 * parseMessage checks version and op, then reads the fields that op needs through Fields, which
 * checks type and range and records the reason for a refusal. Writer and reader must agree on key
 * names and on which fields may be absent.
 */
#include "Message.h"

#include "Frame.h"
#include "VariantCodec.h"

#include <QCborStreamWriter>

namespace rpc {
namespace {

// Object and call ids stay below 2^53 so that peers holding numbers as doubles keep them.
constexpr std::uint64_t MaxId = (std::uint64_t(1) << 53) - 1;

// parseMessage checks these two fields before any others, so each message kind starts from this
// map.
QCborMap header(const char* op)
{
    QCborMap map;
    map[QLatin1String("v")] = ProtocolVersion;
    map[QLatin1String("op")] = QLatin1String(op);
    return map;
}

// All five fields are written even when empty, because parseError refuses an error map that lacks
// one.
QCborMap errorToCbor(const ErrorFields& err)
{
    QCborMap map;
    map[QLatin1String("description")] = err.description;
    map[QLatin1String("source")] = err.source;
    map[QLatin1String("guid")] = err.guid;
    map[QLatin1String("helpFile")] = err.helpFile;
    map[QLatin1String("helpContext")] = err.helpContext;
    return map;
}

// One overload for each message type. std::visit needs them all, so a type added to Message needs
// one here and a branch in parseMessage.
struct Encoder
{
    QCborMap operator()(const CreateRequest& m) const
    {
        QCborMap map = header("create");
        map[QLatin1String("id")] = qint64(m.id);
        map[QLatin1String("clsid")] = m.clsid;
        map[QLatin1String("iid")] = m.iid;
        return map;
    }
    QCborMap operator()(const CallRequest& m) const
    {
        QCborMap map = header("call");
        map[QLatin1String("id")] = qint64(m.id);
        map[QLatin1String("obj")] = qint64(m.obj);
        map[QLatin1String("iid")] = m.iid;
        map[QLatin1String("opnum")] = m.opnum;
        map[QLatin1String("args")] = m.args;
        return map;
    }
    QCborMap operator()(const ReleaseRequest& m) const
    {
        QCborMap map = header("release");
        map[QLatin1String("obj")] = qint64(m.obj);
        return map;
    }
    QCborMap operator()(const Ping&) const { return header("ping"); }
    QCborMap operator()(const Pong&) const { return header("pong"); }
    QCborMap operator()(const Reply& m) const
    {
        QCborMap map = header("reply");
        map[QLatin1String("id")] = qint64(m.id);
        map[QLatin1String("hr")] = m.hr;
        // An obj of 0 means no object and is left out; parseMessage takes obj as optional for that
        // reason.
        if (m.obj != 0)
            map[QLatin1String("obj")] = qint64(m.obj);
        // retArray goes before ret when both are set. An undefined ret is left out, while a CBOR
        // null is written.
        if (m.retArray) {
            QCborValue encoded;
            if (ole::SUCCEEDED(encodeVariant(*m.retArray, encoded)))
                map[QLatin1String("ret")] = encoded;
        } else if (!m.ret.isUndefined()) {
            map[QLatin1String("ret")] = m.ret;
        }
        if (m.err)
            map[QLatin1String("err")] = errorToCbor(*m.err);
        return map;
    }
};

// Field readers: each fails (returns false) on a missing field or a wrong CBOR type.
class Fields
{
public:
    Fields(const QCborMap& map, QString* error) : map_(map), error_(error) {}

    // Accepts 0 to 9007199254740991 (2^53 - 1). An optional field that is absent succeeds and
    // leaves out as it was; one that is present must still pass the checks.
    bool id(const char* key, std::uint64_t& out, bool optional = false)
    {
        const QCborValue v = map_.value(QLatin1String(key));
        if (optional && v.isUndefined())
            return true;
        if (!v.isInteger() || v.toInteger() < 0 || std::uint64_t(v.toInteger()) > MaxId)
            return bad(key, "an unsigned integer below 2^53");
        out = std::uint64_t(v.toInteger());
        return true;
    }
    // The default lower bound lets negative values through, which hr needs: the failure code
    // 0x80004005 travels as -2147467259. Passing 0 as low refuses negatives, as for opnum.
    bool int32(const char* key, std::int32_t& out, std::int64_t low = INT32_MIN)
    {
        const QCborValue v = map_.value(QLatin1String(key));
        if (!v.isInteger() || v.toInteger() < low || v.toInteger() > INT32_MAX)
            return bad(key, "a 32-bit integer");
        out = std::int32_t(v.toInteger());
        return true;
    }
    bool text(const char* key, QString& out)
    {
        const QCborValue v = map_.value(QLatin1String(key));
        if (!v.isString())
            return bad(key, "a text string");
        out = v.toString();
        return true;
    }
    // Returns false in every case, so a reader can record the reason and fail in one statement.
    bool bad(const char* key, const char* expected)
    {
        if (error_)
            *error_ = QStringLiteral("field \"%1\" must be %2").arg(QLatin1String(key), QLatin1String(expected));
        return false;
    }

private:
    // Held by value, since parseError passes in a temporary map.
    QCborMap map_;
    QString* error_;
};

std::optional<ErrorFields> parseError(const QCborValue& value, QString* error)
{
    if (!value.isMap()) {
        if (error)
            *error = QStringLiteral("field \"err\" must be a map");
        return std::nullopt;
    }
    Fields f(value.toMap(), error);
    ErrorFields err;
    // Stops at the first bad field, so the reason names that one.
    if (!f.text("description", err.description) || !f.text("source", err.source) || !f.text("guid", err.guid)
        || !f.text("helpFile", err.helpFile) || !f.int32("helpContext", err.helpContext))
        return std::nullopt;
    return err;
}

} // namespace

QCborMap toCbor(const Message& message)
{
    return std::visit(Encoder{}, message);
}

// Gives an empty array when the message does not fit in a frame, so the result has to be checked
// before it is sent.
QByteArray encodeMessageFrame(const Message& message)
{
    const auto* reply = std::get_if<Reply>(&message);
    // Only a reply whose array carriedArray accepts is streamed; everything else is built as a map
    // first.
    if (!reply || !reply->retArray || !carriedArray(*reply->retArray))
        return encodeFrame(toCbor(message));
    Reply rest = *reply;
    rest.retArray.reset();
    // With retArray gone and ret undefined, toCbor leaves out "ret", which is then written once,
    // by writeRet.
    rest.ret = QCborValue();
    const QCborMap fields = toCbor(rest);
    if (reply->retArray->array().byteSize() > MaxFrameBytes)
        return {}; // beyond the frame limit whatever the other fields

    // Room for the array and the reply's other fields, so that the frame grows no more.
    const qsizetype room = qsizetype(reply->retArray->array().byteSize()) + 4096;
    return encodeFrameWith(room, [&](QCborStreamWriter& writer) {
        // The map's length is written ahead of its entries, so it must count "ret" too: v, op, id
        // and hr make 4 fields, and the map is announced with 5.
        writer.startMap(quint64(fields.size()) + 1);
        bool retWritten = false;
        auto writeRet = [&] {
            writer.append(QLatin1String("ret"));
            writeArray(*reply->retArray, writer);
            retWritten = true;
        };
        // The fields in toCbor's order: "ret" comes before "err".
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            // With an error the order is v, op, id, hr, ret, err; without one this test never
            // holds and "ret" is written after the loop.
            if (!retWritten && it.key().toString() == QLatin1String("err"))
                writeRet();
            it.key().toCbor(writer);
            it.value().toCbor(writer);
        }
        if (!retWritten)
            writeRet();
        writer.endMap();
    });
}

// Returns nothing for a message it refuses, with the reason in error unless that is null. Keys it
// does not know are ignored.
std::optional<Message> parseMessage(const QCborValue& item, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<Message> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!item.isMap())
        return fail(QStringLiteral("a message must be a CBOR map"));
    const QCborMap map = item.toMap();
    const QCborValue version = map.value(QLatin1String("v"));
    // Checked before op, so a peer of another version is told about the version and not about an
    // op it may know differently.
    if (!version.isInteger() || version.toInteger() != ProtocolVersion)
        return fail(QStringLiteral("unsupported protocol version"));
    const QCborValue opValue = map.value(QLatin1String("op"));
    if (!opValue.isString())
        return fail(QStringLiteral("field \"op\" must be a text string"));
    const QString op = opValue.toString();
    Fields f(map, error);

    if (op == QLatin1String("create")) {
        CreateRequest m;
        if (!f.id("id", m.id) || !f.text("clsid", m.clsid) || !f.text("iid", m.iid))
            return std::nullopt;
        return m;
    }
    if (op == QLatin1String("call")) {
        CallRequest m;
        if (!f.id("id", m.id) || !f.id("obj", m.obj) || !f.text("iid", m.iid) || !f.int32("opnum", m.opnum, 0))
            return std::nullopt;
        // Only the array itself is checked here; its elements are passed on as they came.
        const QCborValue args = map.value(QLatin1String("args"));
        if (!args.isArray())
            return fail(QStringLiteral("field \"args\" must be an array"));
        m.args = args.toArray();
        return m;
    }
    if (op == QLatin1String("release")) {
        ReleaseRequest m;
        if (!f.id("obj", m.obj))
            return std::nullopt;
        return m;
    }
    if (op == QLatin1String("ping"))
        return Ping{};
    if (op == QLatin1String("pong"))
        return Pong{};
    if (op == QLatin1String("reply")) {
        Reply m;
        if (!f.id("id", m.id) || !f.int32("hr", m.hr) || !f.id("obj", m.obj, true))
            return std::nullopt;
        // Taken as it came, and undefined when the field is absent. An array also arrives here:
        // retArray is not filled when parsing.
        m.ret = map.value(QLatin1String("ret"));
        const QCborValue err = map.value(QLatin1String("err"));
        // An err that is absent or null means no error details; any other value must be a complete
        // error map, or the whole reply is refused.
        if (!err.isUndefined() && !err.isNull()) {
            m.err = parseError(err, error);
            if (!m.err)
                return std::nullopt;
        }
        return m;
    }
    // Cut to 40 characters, since the peer chooses this text and its length.
    return fail(QStringLiteral("unknown op \"%1\"").arg(op.left(40)));
}

} // namespace rpc
