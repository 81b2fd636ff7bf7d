#pragma once

#include "HResult.h"
#include "SafeArray.h"
#include "VarType.h"
#include "VariantError.h"

#include <QString>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ole {

// An automation value: a tag (vt) and the value it names. Strings (VT_BSTR) are held
// as QString, UTF-16 like a BSTR; a null BSTR reads as the empty string. Arrays are
// VT_ARRAY | a scalar type, owned by the variant: copying a Variant copies its array.
// Interface pointers (VT_UNKNOWN, VT_DISPATCH) are not held; nothing here carries them.
class Variant {
public:
    // The stored value; several tags share a storage type (VT_I4 and VT_INT and
    // VT_ERROR are all int32, VT_R8 and VT_DATE are double, VT_I8 and VT_CY int64 ...).
    using Value = std::variant<std::monostate, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                               std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, float, double,
                               QString, SafeArray>;

    Variant() = default; // VT_EMPTY
    Variant(std::int32_t v) : vt_(VT_I4), value_(v) {}
    Variant(double v) : vt_(VT_R8), value_(v) {}
    Variant(const QString& v) : vt_(VT_BSTR), value_(v) {}
    Variant(const char*) = delete; // say which string type: QString
    Variant(bool) = delete;        // would become VT_I4: use fromBool
    Variant(const SafeArray& a) : vt_(VT_ARRAY | a.elementType()), value_(a) {}
    Variant(SafeArray&& a) : vt_(VT_ARRAY | a.elementType()), value_(std::move(a)) {}

    static Variant null();
    static Variant fromI1(std::int8_t v);
    static Variant fromUI1(std::uint8_t v);
    static Variant fromI2(std::int16_t v);
    static Variant fromUI2(std::uint16_t v);
    static Variant fromI4(std::int32_t v);
    static Variant fromUI4(std::uint32_t v);
    static Variant fromI8(std::int64_t v);
    static Variant fromUI8(std::uint64_t v);
    static Variant fromInt(std::int32_t v);
    static Variant fromUInt(std::uint32_t v);
    static Variant fromR4(float v);
    static Variant fromR8(double v);
    static Variant fromCy(CY v);
    static Variant fromDate(DATE v);
    static Variant fromBstr(const QString& v);
    static Variant fromError(HRESULT scode);
    static Variant fromBool(bool v);
    // Any tag with its storage, as the wire decodes it; EVariantError
    // "Invalid variant type" when they do not belong together.
    static Variant fromTagged(VARTYPE vt, Value value);

    VARTYPE vt() const { return vt_; }
    bool isEmpty() const { return vt_ == VT_EMPTY; }
    bool isNull() const { return vt_ == VT_NULL; }
    bool isArray() const { return (vt_ & VT_ARRAY) != 0; }

    // Typed reads; each raises EVariantError "Invalid variant type conversion" unless
    // vt() is exactly that type (use VariantChangeType to convert).
    std::int8_t i1() const;
    std::uint8_t ui1() const;
    std::int16_t i2() const;
    std::uint16_t ui2() const;
    std::int32_t i4() const;
    std::uint32_t ui4() const;
    std::int64_t i8() const;
    std::uint64_t ui8() const;
    std::int32_t intVal() const;
    std::uint32_t uintVal() const;
    float r4() const;
    double r8() const;
    CY cy() const;
    DATE date() const;
    const QString& bstr() const;
    HRESULT error() const;
    VARIANT_BOOL boolVal() const;
    bool toBool() const { return boolVal() != VARIANT_FALSE; }

    // EVariantError "Variant is not an array" when the variant holds none.
    const SafeArray& array() const;
    SafeArray& array();

    // The one visit: f(value) with the stored alternative (std::monostate for
    // VT_EMPTY and VT_NULL); read vt() to tell apart tags that share a storage.
    template <class F>
    decltype(auto) visit(F&& f) const { return std::visit(std::forward<F>(f), value_); }
    const Value& value() const { return value_; }

    // Replacing or clearing a variant whose array is locked raises EVariantError
    // "Variant or safe array is locked" and leaves it as it was. Moving out of a
    // locked variant copies it instead, so the data in use stays where it is.
    Variant(const Variant&) = default;
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other);
    ~Variant() = default;
    void clear();

    // Same tag and same value (arrays: type, bounds and bytes; floating values bit for
    // bit, so NaN equals the same NaN and 0.0 differs from -0.0).
    bool operator==(const Variant& other) const;

    // For test output: "VT_I4 42", "VT_ARRAY|VT_UI1 [0..51]".
    std::string describe() const;

private:
    Variant(VARTYPE vt, Value value) : vt_(vt), value_(std::move(value)) {}
    void checkNotLocked() const;
    bool isLocked() const;

    VARTYPE vt_ = VT_EMPTY;
    Value value_;
};

// Converts src to type vt as automation does for arguments: numbers, booleans,
// currency and dates into each other (rounding half to even into integers), strings
// to and from numbers (C locale), VT_EMPTY to zero. Out of range gives
// DISP_E_OVERFLOW, anything else that does not convert DISP_E_TYPEMISMATCH; dest is
// changed only on S_OK. VT_VARIANT as target copies src as it is.
HRESULT VariantChangeType(Variant& dest, const Variant& src, VARTYPE vt);

} // namespace ole
