#pragma once

#include "HResult.h"
#include "Variant.h"

#include <QCborStreamWriter>
#include <QCborValue>
#include <QString>

namespace rpc {

// Scalars travel as [vt, value], arrays as {vt, dims: [[lbound, count], ...], data}
// with the raw little-endian element bytes (docs/protocol.md lists every type).

// DISP_E_BADVARTYPE for a variant the wire cannot carry exactly; `out` is then untouched.
ole::HRESULT encodeVariant(const ole::Variant& value, QCborValue& out);

// True for an array the wire carries: writeArray then writes it.
bool carriedArray(const ole::Variant& value);

// Writes such an array as encodeVariant encodes it, its bytes straight from its buffer.
void writeArray(const ole::Variant& value, QCborStreamWriter& writer);

struct DecodedVariant
{
    enum Status { Ok, BadVarType, Malformed };
    Status status = Ok;
    ole::Variant value;
    QString error; // why it is refused
};

// Input is untrusted: every type, size and bound is checked. BadVarType for a type the
// layer does not carry, Malformed for anything else that is wrong.
DecodedVariant decodeVariant(const QCborValue& item);

} // namespace rpc
