/*
 * Classifies type tags and turns them into text and back. Two switches tell which tags are plain
 * scalars and how wide an array element is. One table serves both directions of the text
 * conversion, so a tag added there can be printed and looked up.
 */
#include "VarType.h"

#include <cstdio>

namespace ole {

namespace {
struct Named {
    VARTYPE vt;
    const char* name;
};

constexpr Named names[] = {
    {VT_EMPTY, "VT_EMPTY"}, {VT_NULL, "VT_NULL"},     {VT_I2, "VT_I2"},         {VT_I4, "VT_I4"},
    {VT_R4, "VT_R4"},       {VT_R8, "VT_R8"},         {VT_CY, "VT_CY"},         {VT_DATE, "VT_DATE"},
    {VT_BSTR, "VT_BSTR"},   {VT_DISPATCH, "VT_DISPATCH"}, {VT_ERROR, "VT_ERROR"}, {VT_BOOL, "VT_BOOL"},
    {VT_VARIANT, "VT_VARIANT"}, {VT_UNKNOWN, "VT_UNKNOWN"}, {VT_I1, "VT_I1"},   {VT_UI1, "VT_UI1"},
    {VT_UI2, "VT_UI2"},     {VT_UI4, "VT_UI4"},       {VT_I8, "VT_I8"},         {VT_UI8, "VT_UI8"},
    {VT_INT, "VT_INT"},     {VT_UINT, "VT_UINT"},
};
} // namespace

bool isScalarType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8:
    case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    // VT_BSTR counts as scalar although elementSizeOf gives 0 for it, so passing this test does
    // not mean that an array can hold the type.
    case VT_BSTR: case VT_ERROR: case VT_BOOL:
        return true;
    default:
        return false;
    }
}

std::uint32_t elementSizeOf(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1:
        return 1;
    case VT_I2: case VT_UI2: case VT_BOOL:
        return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
        return 8;
    default:
        return 0; // strings and variants have no fixed-size raw form
    }
}

std::string varTypeText(VARTYPE vt)
{
    std::string prefix = (vt & VT_ARRAY) ? "VT_ARRAY|" : "";
    // Only the array bit is removed: 0x2011 leaves 17 and prints as VT_ARRAY|VT_UI1.
    VARTYPE base = vt & static_cast<VARTYPE>(~VT_ARRAY);
    for (const Named& n : names)
        if (n.vt == base)
            return prefix + n.name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "VT_0x%04X", static_cast<unsigned>(base));
    return prefix + buf;
}

// The match is exact and case-sensitive; array forms such as VT_ARRAY|VT_UI1 are not in the table
// and give nullopt.
std::optional<VARTYPE> varTypeFromName(std::string_view name)
{
    for (const Named& n : names)
        if (name == n.name)
            return n.vt;
    return std::nullopt;
}

} // namespace ole
