#pragma once

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>

#include "Variant.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace rpc {

// Every message carries "v": ProtocolVersion; a peer speaking another version is refused.
inline constexpr int ProtocolVersion = 1;

// Error information of a failed call, as the object left it for its thread.
struct ErrorFields
{
    QString description;
    QString source;
    QString guid; // braced upper-case text, or empty
    QString helpFile;
    std::int32_t helpContext = 0;
};

struct CreateRequest
{
    std::uint64_t id = 0;
    QString clsid;
    QString iid;
};

struct CallRequest
{
    std::uint64_t id = 0;
    std::uint64_t obj = 0;
    QString iid;
    std::int32_t opnum = 0;
    QCborArray args; // encoded variants, see VariantCodec
};

struct ReleaseRequest
{
    std::uint64_t obj = 0;
};

struct Ping
{
};

struct Pong
{
};

// The answer to a create (obj set on success) or to a call (ret, and err on failure).
struct Reply
{
    std::uint64_t id = 0;
    std::int32_t hr = 0;
    std::uint64_t obj = 0;
    QCborValue ret;
    std::optional<ErrorFields> err;
    // An array result, sent as "ret" in place of ret: encodeMessageFrame writes its
    // bytes straight into the frame, with no CBOR value between.
    std::optional<ole::Variant> retArray;
};

using Message = std::variant<CreateRequest, CallRequest, ReleaseRequest, Ping, Pong, Reply>;

QCborMap toCbor(const Message& message);

// The message's frame, the same bytes as encodeFrame(toCbor(message)); empty above the
// frame limit. A reply's array result is copied once, into a frame sized for it.
QByteArray encodeMessageFrame(const Message& message);

// Checks the version, the op and every field's CBOR type and range. Empty on any fault,
// with the reason in `error`.
std::optional<Message> parseMessage(const QCborValue& item, QString* error);

} // namespace rpc
