#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ole {

using VARTYPE = std::uint16_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_CY = 6;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9; // named in type descriptions only; no Variant holds one
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12; // a parameter type: any variant
constexpr VARTYPE VT_UNKNOWN = 13; // named in type descriptions only; no Variant holds one
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
constexpr VARTYPE VT_ARRAY = 0x2000;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency: a 64-bit integer scaled by 10000.
struct CY {
    std::int64_t int64 = 0;
    bool operator==(const CY&) const = default;
};

// Days since 1899-12-30, the fraction the time of day.
using DATE = double;

// True for the types a Variant can hold as a plain value (not array, not empty/null).
bool isScalarType(VARTYPE vt);

// Bytes of one array element of a scalar type (0 for any type an array cannot hold).
std::uint32_t elementSizeOf(VARTYPE vt);

// "VT_I4", "VT_ARRAY|VT_UI1"; an unknown type as "VT_0x1234".
std::string varTypeText(VARTYPE vt);

// The type named "VT_I4" and so on (also VT_VARIANT, VT_DISPATCH, VT_UNKNOWN).
std::optional<VARTYPE> varTypeFromName(std::string_view name);
} // namespace ole
