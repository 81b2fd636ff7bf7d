/*
 * Keeps a type tag and a stored value in step. Values enter through constructors and factories
 * that pair a tag with its storage, or through fromTagged, which checks the pair first. Typed
 * reads then test the tag before touching the storage. Assignment and clear refuse to replace a
 * locked array, because pointers handed out by VarArrayLock lead into its data; a move from a
 * locked source turns into a copy for the same reason.
 */
#include "Variant.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

namespace ole {

namespace {
[[noreturn]] void conversionError() { throw EVariantError("Invalid variant type conversion"); }

// The storage alternative each tag uses.
template <class T>
bool storageIs(const Variant::Value& v) { return std::holds_alternative<T>(v); }

// True if the alternative held in v is the one that vt uses. Without this check a tag could
// promise a type that std::get would later fail to find.
bool storageMatches(VARTYPE vt, const Variant::Value& v)
{
    // For arrays the element type must agree as well: a SafeArray of VT_UI1 fits VT_ARRAY|VT_UI1
    // but not VT_ARRAY|VT_I1.
    if (vt & VT_ARRAY)
        return storageIs<SafeArray>(v) && (std::get<SafeArray>(v).elementType() | VT_ARRAY) == vt;
    switch (vt) {
    case VT_EMPTY: case VT_NULL: return storageIs<std::monostate>(v);
    case VT_I1: return storageIs<std::int8_t>(v);
    case VT_UI1: return storageIs<std::uint8_t>(v);
    case VT_I2: case VT_BOOL: return storageIs<std::int16_t>(v);
    case VT_UI2: return storageIs<std::uint16_t>(v);
    case VT_I4: case VT_INT: case VT_ERROR: return storageIs<std::int32_t>(v);
    case VT_UI4: case VT_UINT: return storageIs<std::uint32_t>(v);
    case VT_I8: case VT_CY: return storageIs<std::int64_t>(v);
    case VT_UI8: return storageIs<std::uint64_t>(v);
    case VT_R4: return storageIs<float>(v);
    case VT_R8: case VT_DATE: return storageIs<double>(v);
    case VT_BSTR: return storageIs<QString>(v);
    default: return false;
    }
}
} // namespace

Variant Variant::null() { return Variant(VT_NULL, std::monostate{}); }
Variant Variant::fromI1(std::int8_t v) { return Variant(VT_I1, v); }
Variant Variant::fromUI1(std::uint8_t v) { return Variant(VT_UI1, v); }
Variant Variant::fromI2(std::int16_t v) { return Variant(VT_I2, v); }
Variant Variant::fromUI2(std::uint16_t v) { return Variant(VT_UI2, v); }
Variant Variant::fromI4(std::int32_t v) { return Variant(VT_I4, v); }
Variant Variant::fromUI4(std::uint32_t v) { return Variant(VT_UI4, v); }
Variant Variant::fromI8(std::int64_t v) { return Variant(VT_I8, v); }
Variant Variant::fromUI8(std::uint64_t v) { return Variant(VT_UI8, v); }
Variant Variant::fromInt(std::int32_t v) { return Variant(VT_INT, v); }
Variant Variant::fromUInt(std::uint32_t v) { return Variant(VT_UINT, v); }
Variant Variant::fromR4(float v) { return Variant(VT_R4, v); }
Variant Variant::fromR8(double v) { return Variant(VT_R8, v); }
// Stores the scaled integer, so an amount of 1.5 is held as 15000 and only the tag tells it from a
// VT_I8.
Variant Variant::fromCy(CY v) { return Variant(VT_CY, v.int64); }
Variant Variant::fromDate(DATE v) { return Variant(VT_DATE, v); }
Variant Variant::fromBstr(const QString& v) { return Variant(VT_BSTR, v); }
Variant Variant::fromError(HRESULT scode) { return Variant(VT_ERROR, std::int32_t(scode)); }
// Both constants are 16-bit, so the value lands in the int16 alternative that boolVal() reads;
// true is stored as -1, not 1.
Variant Variant::fromBool(bool v) { return Variant(VT_BOOL, v ? VARIANT_TRUE : VARIANT_FALSE); }

Variant Variant::fromTagged(VARTYPE vt, Value value)
{
    if (!storageMatches(vt, value))
        throw EVariantError("Invalid variant type");
    return Variant(vt, std::move(value));
}

namespace {
// Shared body of the typed reads. The tag is compared, not just the storage: i4() on a VT_INT
// throws although both are held as int32. The reference returned points into v and lasts only as
// long as its value does.
template <class T>
const T& read(const Variant& v, VARTYPE expected)
{
    if (v.vt() != expected)
        conversionError();
    return std::get<T>(v.value());
}
} // namespace

std::int8_t Variant::i1() const { return read<std::int8_t>(*this, VT_I1); }
std::uint8_t Variant::ui1() const { return read<std::uint8_t>(*this, VT_UI1); }
std::int16_t Variant::i2() const { return read<std::int16_t>(*this, VT_I2); }
std::uint16_t Variant::ui2() const { return read<std::uint16_t>(*this, VT_UI2); }
std::int32_t Variant::i4() const { return read<std::int32_t>(*this, VT_I4); }
std::uint32_t Variant::ui4() const { return read<std::uint32_t>(*this, VT_UI4); }
std::int64_t Variant::i8() const { return read<std::int64_t>(*this, VT_I8); }
std::uint64_t Variant::ui8() const { return read<std::uint64_t>(*this, VT_UI8); }
std::int32_t Variant::intVal() const { return read<std::int32_t>(*this, VT_INT); }
std::uint32_t Variant::uintVal() const { return read<std::uint32_t>(*this, VT_UINT); }
float Variant::r4() const { return read<float>(*this, VT_R4); }
double Variant::r8() const { return read<double>(*this, VT_R8); }
CY Variant::cy() const { return CY{read<std::int64_t>(*this, VT_CY)}; }
DATE Variant::date() const { return read<double>(*this, VT_DATE); }
const QString& Variant::bstr() const { return read<QString>(*this, VT_BSTR); }
HRESULT Variant::error() const { return read<std::int32_t>(*this, VT_ERROR); }
VARIANT_BOOL Variant::boolVal() const { return read<std::int16_t>(*this, VT_BOOL); }

const SafeArray& Variant::array() const
{
    if (!isArray())
        throw EVariantError("Variant is not an array");
    return std::get<SafeArray>(value_);
}

SafeArray& Variant::array()
{
    if (!isArray())
        throw EVariantError("Variant is not an array");
    return std::get<SafeArray>(value_);
}

bool Variant::isLocked() const { return isArray() && std::get<SafeArray>(value_).lockCount() > 0; }

// Called by the assignments and clear() before they change anything, so a throw leaves the variant
// as it was.
void Variant::checkNotLocked() const
{
    if (isLocked())
        throw EVariantError("Variant or safe array is locked");
}

Variant::Variant(Variant&& other) noexcept : vt_(other.vt_)
{
    // The source's data must stay at its address while someone holds a lock on it, so it is copied
    // and the source keeps its tag and value.
    if (other.isLocked()) {
        value_ = other.value_; // a copy starts unlocked
        return;
    }
    value_ = std::move(other.value_);
    // A moved-from std::variant still holds its old alternative. Resetting both the tag and the
    // value leaves the source a proper VT_EMPTY.
    other.vt_ = VT_EMPTY;
    other.value_ = std::monostate{};
}

Variant& Variant::operator=(const Variant& other)
{
    if (this != &other) {
        checkNotLocked();
        // The copy is made before either member changes, so if copying throws, this variant keeps
        // its old tag and value.
        Variant copy(other);
        vt_ = copy.vt_;
        value_ = std::move(copy.value_);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other)
{
    if (this != &other) {
        checkNotLocked();
        // The cast selects the copy assignment; without it the call would come straight back here.
        // The source stays locked and unchanged.
        if (other.isLocked())
            return *this = static_cast<const Variant&>(other);
        vt_ = other.vt_;
        value_ = std::move(other.value_);
        other.vt_ = VT_EMPTY;
        other.value_ = std::monostate{};
    }
    return *this;
}

void Variant::clear()
{
    checkNotLocked();
    vt_ = VT_EMPTY;
    value_ = std::monostate{};
}

bool Variant::operator==(const Variant& other) const
{
    // Tags are compared first, so a VT_I4 of 1 and a VT_INT of 1 differ despite their equal
    // storage.
    if (vt_ != other.vt_ || value_.index() != other.value_.index())
        return false;
    // Floating values compare bit for bit: a NaN equals the NaN that was sent.
    if (auto* d = std::get_if<double>(&value_))
        return std::memcmp(d, &std::get<double>(other.value_), sizeof(double)) == 0;
    if (auto* f = std::get_if<float>(&value_))
        return std::memcmp(f, &std::get<float>(other.value_), sizeof(float)) == 0;
    return value_ == other.value_;
}

std::string Variant::describe() const
{
    std::string text = varTypeText(vt_);
    if (vt_ == VT_EMPTY || vt_ == VT_NULL)
        return text;
    if (isArray()) {
        const SafeArray& a = std::get<SafeArray>(value_);
        text += " ";
        // Dimensions are numbered from 1, so the loop includes dimensions() itself. Bounds {0, 51}
        // print as [0..51].
        for (std::int32_t d = 1; d <= a.dimensions(); ++d)
            text += "[" + std::to_string(a.lowerBound(d)) + ".." + std::to_string(a.upperBound(d)) + "]";
        return text;
    }
    return text + " " + visit([](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, QString>) {
            return "\"" + v.toStdString() + "\"";
        } else if constexpr (std::is_floating_point_v<T>) {
            char buf[32];
            // 17 significant digits are enough to tell any two doubles apart, so 0.1 prints as
            // 0.10000000000000001. The longest result, with sign and three-digit exponent, is 24
            // characters and fits the buffer.
            std::snprintf(buf, sizeof buf, "%.17g", double(v));
            return buf;
        } else if constexpr (std::is_integral_v<T>) {
            // Prints the raw storage: a true VT_BOOL shows as -1 and a VT_CY of 1.5 as 15000.
            return std::to_string(v);
        } else {
            // Needed so that the lambda compiles for std::monostate and SafeArray; describe() has
            // already returned for both.
            return {};
        }
    });
}

} // namespace ole
