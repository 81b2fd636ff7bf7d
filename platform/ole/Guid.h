#pragma once

#include <QString>
#include <QStringView>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace ole {

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    constexpr bool operator==(const GUID&) const = default;
    constexpr auto operator<=>(const GUID&) const = default;

    bool isNull() const { return *this == GUID{}; }

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
    QString toString() const;

    // Accepts the braced form in either case; anything else gives nothing.
    static std::optional<GUID> fromString(QStringView text);
};

using IID = GUID;
using CLSID = GUID;

namespace detail {
constexpr int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit in a GUID literal");
}
constexpr std::uint32_t hexField(const char* s, int digits)
{
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = v * 16 + static_cast<std::uint32_t>(hexDigit(s[i]));
    return v;
}
} // namespace detail

// GUID from a braced literal at compile time; a malformed literal does not compile
// when used in a constant expression.
constexpr GUID GuidFromLiteral(const char (&s)[39])
{
    if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
        throw std::invalid_argument("GUID literal must be {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
    GUID g{};
    g.Data1 = detail::hexField(s + 1, 8);
    g.Data2 = static_cast<std::uint16_t>(detail::hexField(s + 10, 4));
    g.Data3 = static_cast<std::uint16_t>(detail::hexField(s + 15, 4));
    g.Data4[0] = static_cast<std::uint8_t>(detail::hexField(s + 20, 2));
    g.Data4[1] = static_cast<std::uint8_t>(detail::hexField(s + 22, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(detail::hexField(s + 25 + 2 * i, 2));
    return g;
}

// Parses the braced form; raises EOleSysError (CO_E_CLASSSTRING) naming the text.
GUID StringToGUID(const QString& text);

inline constexpr GUID GUID_NULL{};
inline constexpr GUID IID_IUnknown = GuidFromLiteral("{00000000-0000-0000-C000-000000000046}");
inline constexpr GUID IID_IDispatch = GuidFromLiteral("{00020400-0000-0000-C000-000000000046}");
// The standard OLE type library (stdole), which declares IUnknown and IDispatch.
inline constexpr GUID LIBID_STDOLE = GuidFromLiteral("{00020430-0000-0000-C000-000000000046}");

std::size_t qHash(const GUID& guid, std::size_t seed = 0) noexcept;

} // namespace ole

template <>
struct std::hash<ole::GUID> {
    std::size_t operator()(const ole::GUID& g) const noexcept { return ole::qHash(g, 0); }
};
