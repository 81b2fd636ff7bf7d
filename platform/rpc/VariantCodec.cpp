/*
 * Turns variants into CBOR and back without losing a bit. Encoding first asks whether the type is
 * carried, then whether the value has an exact form, and answers with an HRESULT; decoding checks
 * the shape, the type and the value in that order and answers with a status and a reason. Arrays
 * can be written in two ways, as a CBOR map held in memory or straight to a stream, and both must
 * produce the same three fields that decodeArray demands. The encoder's list of scalar types and
 * the decoder's switch are separate and have to agree.
 */
#include "VariantCodec.h"

#include "SafeArray.h"
#include "VariantError.h"

#include <QCborArray>
#include <QCborMap>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace rpc {

using namespace ole;

namespace {

// More dimensions than any automation caller uses; bounds the work a peer can ask for.
constexpr qsizetype MaxDimensions = 32;

// decodeScalar has a case for each type listed here, so a type added to one needs adding to the
// other, or a peer refuses what encodeVariant sends. VT_EMPTY and VT_NULL are left out because
// encodeVariant admits them itself; leaving them out also keeps them from being array elements.
bool carriedScalar(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_ERROR:
    case VT_BOOL:
        return true;
    default:
        return false;
    }
}

// Array data travels as raw element bytes, so an element needs a fixed size and must hold its
// whole value in it, which a string does not. A size of 0 has to be refused as well: decodeArray
// would compute 0 bytes of data for whatever bounds it was given.
bool carriedElement(VARTYPE vt)
{
    return vt != VT_BSTR && carriedScalar(vt) && elementSizeOf(vt) != 0;
}

// CBOR integers in Qt are signed 64-bit, so values from 2^63 up would not fit. Small values take
// the same form, so that the type has one encoding: 1 becomes the bytes 01 00 00 00 00 00 00 00.
QCborValue uint64Bytes(std::uint64_t v)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToLittleEndian<quint64>(v, bytes.data());
    return QCborValue(bytes);
}

// Sends the bit pattern of x in as many bytes as its type has, the form nanFromBytes reads back. A
// float NaN with the bits 0x7FC00000 becomes 00 00 C0 7F.
template <class F>
QCborValue floatBytes(F x)
{
    using Bits = std::conditional_t<sizeof(F) == 4, quint32, quint64>;
    Bits bits;
    std::memcpy(&bits, &x, sizeof bits);
    QByteArray bytes(sizeof bits, Qt::Uninitialized);
    qToLittleEndian<Bits>(bits, bytes.data());
    return QCborValue(bytes);
}

// A NaN sent as the little-endian bytes of its bit pattern.
template <class F>
bool nanFromBytes(const QCborValue& value, F& out)
{
    using Bits = std::conditional_t<sizeof(F) == 4, quint32, quint64>;
    // The length has to match the type, so a NaN for a float needs 4 bytes and one for a double 8;
    // neither is converted to the other, which could change its bits.
    if (!value.isByteArray() || value.toByteArray().size() != qsizetype(sizeof(Bits)))
        return false;
    const Bits bits = qFromLittleEndian<Bits>(value.toByteArray().constData());
    std::memcpy(&out, &bits, sizeof out);
    // Bytes that spell an ordinary number are refused, so such a number has only its CBOR
    // floating-point form. `out` has been overwritten even then, and callers may use it only after
    // true.
    return std::isnan(out);
}

// The scalar's CBOR value, or undefined when it cannot travel exactly.
QCborValue scalarValue(const Variant& v)
{
    const VARTYPE vt = v.vt();
    // The C++ type alone does not settle the encoding: a 16-bit integer may be a VT_I2 or a
    // VT_BOOL, so the tag is captured too.
    return v.visit([vt](const auto& x) -> QCborValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
            // Nothing is lost by sending null here, since the vt beside it tells VT_EMPTY from
            // VT_NULL.
            return QCborValue(nullptr);
        } else if constexpr (std::is_same_v<T, QString>) {
            // CBOR text is UTF-8, which has no form for a lone surrogate. Sending such a string
            // would change it, so it is reported as one that cannot travel.
            if (!QStringView(x).isValidUtf16())
                return QCborValue();
            return QCborValue(x);
        } else if constexpr (std::is_same_v<T, std::int16_t>) {
            if (vt != VT_BOOL)
                return QCborValue(qint64(x));
            if (x == VARIANT_TRUE)
                return QCborValue(true);
            if (x == VARIANT_FALSE)
                return QCborValue(false);
            // A VT_BOOL holding something other than the two standard values, such as 1, would
            // come back as a different number if it were sent as true.
            return QCborValue();
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            return uint64Bytes(x);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
            // CBOR writers make every NaN the canonical one: a NaN travels as its bits.
            if (std::isnan(x))
                return floatBytes(x);
            // Widening a float to double is exact, so decodeScalar can narrow it again and get the
            // same float.
            return QCborValue(double(x));
        } else if constexpr (std::is_integral_v<T>) {
            // Signed types and unsigned ones of up to 32 bits fit in qint64. The uint64 branch
            // must stay ahead of this one, or 2^63 would turn negative here.
            return QCborValue(qint64(x));
        } else {
            return QCborValue(); // an array is not a scalar
        }
    });
}

DecodedVariant refuse(DecodedVariant::Status status, const QString& why)
{
    DecodedVariant d;
    d.status = status;
    d.error = why;
    return d;
}

DecodedVariant accept(Variant v)
{
    DecodedVariant d;
    d.value = std::move(v);
    return d;
}

// T is the storage type and sets the accepted range, while vt only tags the result; that is how
// VT_I4, VT_INT and VT_ERROR share one instance.
template <class T>
DecodedVariant integerOf(VARTYPE vt, const QCborValue& value)
{
    if (!value.isInteger())
        return refuse(DecodedVariant::Malformed, QStringLiteral("%1 needs an integer").arg(QString::fromStdString(varTypeText(vt))));
    const qint64 x = value.toInteger();
    // The check comes before the cast, which would wrap: 300 for a VT_UI1 exceeds 255 and is
    // refused instead of becoming 44. T must not be an unsigned 64-bit type, whose maximum would
    // turn into -1 in this comparison.
    if (x < qint64(std::numeric_limits<T>::min()) || x > qint64(std::numeric_limits<T>::max()))
        return refuse(DecodedVariant::Malformed, QStringLiteral("%1 value out of range").arg(QString::fromStdString(varTypeText(vt))));
    return accept(Variant::fromTagged(vt, Variant::Value(T(x))));
}

DecodedVariant decodeScalar(VARTYPE vt, const QCborValue& value)
{
    auto malformed = [vt](const char* what) {
        return refuse(DecodedVariant::Malformed,
                      QStringLiteral("%1 needs %2").arg(QString::fromStdString(varTypeText(vt)), QLatin1String(what)));
    };
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        if (!value.isNull())
            return malformed("null");
        return accept(vt == VT_NULL ? Variant::null() : Variant());
    case VT_I1: return integerOf<std::int8_t>(vt, value);
    case VT_UI1: return integerOf<std::uint8_t>(vt, value);
    case VT_I2: return integerOf<std::int16_t>(vt, value);
    case VT_UI2: return integerOf<std::uint16_t>(vt, value);
    case VT_I4: case VT_INT: case VT_ERROR: return integerOf<std::int32_t>(vt, value);
    case VT_UI4: case VT_UINT: return integerOf<std::uint32_t>(vt, value);
    case VT_I8: case VT_CY: return integerOf<std::int64_t>(vt, value);
    case VT_UI8: {
        if (!value.isByteArray() || value.toByteArray().size() != 8)
            return malformed("a byte string of 8 bytes");
        return accept(Variant::fromUI8(qFromLittleEndian<quint64>(value.toByteArray().constData())));
    }
    case VT_R4: {
        float nan;
        // The byte form is tried first, because isDouble() is false for a byte string and the NaN
        // would be refused below.
        if (nanFromBytes(value, nan))
            return accept(Variant::fromR4(nan));
        if (!value.isDouble())
            return malformed("a floating-point number");
        const double x = value.toDouble();
        const float f = float(x);
        // Narrowing must lose nothing: 0.5 survives the round trip, while the double 0.1 comes
        // back as about 0.100000001 and is refused. NaN is exempted because it never equals
        // itself.
        if (!std::isnan(x) && double(f) != x)
            return malformed("a value a 32-bit float holds exactly");
        return accept(Variant::fromR4(f));
    }
    case VT_R8: case VT_DATE: {
        double nan;
        if (nanFromBytes(value, nan))
            return accept(Variant::fromTagged(vt, Variant::Value(nan)));
        // A CBOR integer is refused even where a double could hold it, so 3 has to arrive as 3.0.
        if (!value.isDouble())
            return malformed("a floating-point number");
        return accept(Variant::fromTagged(vt, Variant::Value(value.toDouble())));
    }
    case VT_BSTR:
        if (!value.isString())
            return malformed("a text string");
        return accept(Variant::fromBstr(value.toString()));
    case VT_BOOL:
        if (!value.isBool())
            return malformed("true or false");
        return accept(Variant::fromBool(value.toBool()));
    default:
        return refuse(DecodedVariant::BadVarType,
                      QStringLiteral("type %1 cannot travel").arg(QString::fromStdString(varTypeText(vt))));
    }
}

DecodedVariant decodeArray(const QCborMap& map)
{
    auto malformed = [](const QString& why) { return refuse(DecodedVariant::Malformed, why); };
    // Three entries that include all three names leave no room for an unknown or a repeated key.
    if (map.size() != 3 || !map.contains(QLatin1String("vt")) || !map.contains(QLatin1String("dims"))
        || !map.contains(QLatin1String("data")))
        return malformed(QStringLiteral("an array needs exactly the fields vt, dims and data"));
    const QCborValue vtValue = map.value(QLatin1String("vt"));
    // Checked before the cast to 16 bits, which would otherwise cut 0x12003 down to 0x2003 and
    // accept it.
    if (!vtValue.isInteger() || vtValue.toInteger() < 0 || vtValue.toInteger() > 0xFFFF)
        return malformed(QStringLiteral("an array's vt must be an unsigned 16-bit integer"));
    const VARTYPE vt = VARTYPE(vtValue.toInteger());
    const VARTYPE element = vt & VT_TYPEMASK;
    // The type must be VT_ARRAY and a bare element type, nothing more. 0x2003 gives element 3 and
    // matches; with another flag, as in 0x6003, the mask drops the flag from the element but not
    // from vt, and the two differ.
    if (vt != (VT_ARRAY | element) || !carriedElement(element))
        return refuse(DecodedVariant::BadVarType,
                      QStringLiteral("array type %1 cannot travel").arg(QString::fromStdString(varTypeText(vt))));

    const QCborValue dimsValue = map.value(QLatin1String("dims"));
    if (!dimsValue.isArray() || dimsValue.toArray().isEmpty() || dimsValue.toArray().size() > MaxDimensions)
        return malformed(QStringLiteral("an array's dims must list 1 to %1 dimensions").arg(MaxDimensions));
    std::vector<SafeArrayBound> bounds;
    quint64 elements = 1;
    for (const QCborValue& dim : dimsValue.toArray()) {
        // For anything but an array toArray() gives an empty one, so calling it ahead of the
        // isArray() test does no harm.
        const QCborArray pair = dim.toArray();
        if (!dim.isArray() || pair.size() != 2 || !pair.at(0).isInteger() || !pair.at(1).isInteger())
            return malformed(QStringLiteral("each dimension must be [lbound, count]"));
        const qint64 low = pair.at(0).toInteger();
        const qint64 count = pair.at(1).toInteger();
        // The earlier tests keep low and count within 32 bits, so the 64-bit sum cannot overflow.
        // It limits the last index: a lower bound of 2147483647 allows a count of 1 but not 2.
        if (low < INT32_MIN || low > INT32_MAX || count < 0 || count > INT32_MAX || low + count - 1 > INT32_MAX)
            return malformed(QStringLiteral("dimension [%1, %2] is out of range").arg(low).arg(count));
        bounds.push_back({std::int32_t(low), std::int32_t(count)});
        // Once a count is 0 the product stays 0, and the array is accepted only with empty data.
        elements *= quint64(count); // each factor is below 2^31 and the total stays checked below
        if (elements > quint64(SafeArray::maxBytes))
            return malformed(QStringLiteral("the array is larger than %1 bytes").arg(SafeArray::maxBytes));
    }
    const quint64 bytes = elements * elementSizeOf(element);
    const QCborValue dataValue = map.value(QLatin1String("data"));
    if (!dataValue.isByteArray())
        return malformed(QStringLiteral("an array's data must be a byte string"));
    const QByteArray data = dataValue.toByteArray();
    // The loop limited the number of elements, not their bytes, so the limit is applied again
    // after multiplying by the element size. The data must then fit exactly: 2 by 3 elements of
    // VT_I4 need 24 bytes.
    if (bytes > quint64(SafeArray::maxBytes) || quint64(data.size()) != bytes)
        return malformed(QStringLiteral("array data holds %1 bytes, its dimensions need %2").arg(data.size()).arg(bytes));
    try {
        return accept(Variant(SafeArray(element, std::move(bounds), data)));
    } catch (const EVariantError& e) {
        return malformed(QString::fromStdString(e.what()));
    }
}

// The shape of the item picks the path: a map is an array, a list of two is a scalar.
DecodedVariant decodeChecked(const QCborValue& item)
{
    if (item.isMap())
        return decodeArray(item.toMap());
    if (!item.isArray() || item.toArray().size() != 2)
        return refuse(DecodedVariant::Malformed, QStringLiteral("a variant must be [vt, value] or an array map"));
    const QCborArray pair = item.toArray();
    if (!pair.at(0).isInteger() || pair.at(0).toInteger() < 0 || pair.at(0).toInteger() > 0xFFFF)
        return refuse(DecodedVariant::Malformed, QStringLiteral("a variant's vt must be an unsigned 16-bit integer"));
    const VARTYPE vt = VARTYPE(pair.at(0).toInteger());
    // Tested here because decodeScalar would answer BadVarType, although the type may well be
    // carried and only its form is wrong.
    if (vt & VT_ARRAY)
        return refuse(DecodedVariant::Malformed, QStringLiteral("an array travels as a map"));
    return decodeScalar(vt, pair.at(1));
}

} // namespace

HRESULT encodeVariant(const Variant& value, QCborValue& out)
{
    if (value.isArray()) {
        const SafeArray& array = value.array();
        if (!carriedElement(array.elementType()))
            return DISP_E_BADVARTYPE;
        QCborArray dims;
        for (const SafeArrayBound& b : array.bounds())
            dims.append(QCborArray{b.lowerBound, b.count});
        QCborMap map;
        map[QLatin1String("vt")] = int(value.vt());
        map[QLatin1String("dims")] = dims;
        map[QLatin1String("data")] = array.byteArray();
        out = map;
        return S_OK;
    }
    if (value.vt() != VT_EMPTY && value.vt() != VT_NULL && !carriedScalar(value.vt()))
        return DISP_E_BADVARTYPE;
    const QCborValue scalar = scalarValue(value);
    // A carried type can still hold a value without an exact form, such as an ill-formed string;
    // the caller gets the same code as for a type that is not carried.
    if (scalar.isUndefined())
        return DISP_E_BADVARTYPE;
    out = QCborArray{int(value.vt()), scalar};
    return S_OK;
}

bool carriedArray(const Variant& value)
{
    return value.isArray() && carriedElement(value.array().elementType());
}

void writeArray(const Variant& value, QCborStreamWriter& writer)
{
    const SafeArray& array = value.array();
    // The announced sizes must match what is appended before each end call. A new field means
    // raising this 3, adding it in encodeVariant and changing the field check in decodeArray.
    writer.startMap(3);
    writer.append(QLatin1String("vt"));
    writer.append(qint64(value.vt()));
    writer.append(QLatin1String("dims"));
    writer.startArray(quint64(array.bounds().size()));
    for (const SafeArrayBound& b : array.bounds()) {
        writer.startArray(2);
        writer.append(qint64(b.lowerBound));
        writer.append(qint64(b.count));
        writer.endArray();
    }
    writer.endArray();
    writer.append(QLatin1String("data"));
    writer.appendByteString(reinterpret_cast<const char*>(array.data()), qsizetype(array.byteSize()));
    writer.endMap();
}

DecodedVariant decodeVariant(const QCborValue& item)
{
    // Callers get a status for bad input and need no handler of their own for the standard
    // exceptions thrown while decoding.
    try {
        return decodeChecked(item);
    } catch (const std::exception& e) { // the variant refused what the checks let through
        return refuse(DecodedVariant::Malformed, QString::fromStdString(e.what()));
    }
}

} // namespace rpc
