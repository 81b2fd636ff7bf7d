/*
 * Converts GUIDs between braced text and binary fields, and hashes them. fromString checks the
 * whole text before handing it to GuidFromLiteral, so malformed input gives nothing instead of
 * that parser's std::invalid_argument. StringToGUID builds on it and turns the empty result into
 * an exception.
 */
#include "Guid.h"

#include "OleErrors.h"

namespace ole {

QString GUID::toString() const
{
    QString s = QStringLiteral("{%1-%2-%3-").arg(Data1, 8, 16, QLatin1Char('0'))
                    .arg(Data2, 4, 16, QLatin1Char('0'))
                    .arg(Data3, 4, 16, QLatin1Char('0'));
    for (int i = 0; i < 8; ++i) {
        // The dash falls after the second byte of Data4, which splits its 16 digits into groups of
        // 4 and 12.
        if (i == 2)
            s += QLatin1Char('-');
        s += QStringLiteral("%1").arg(Data4[i], 2, 16, QLatin1Char('0'));
    }
    s += QLatin1Char('}');
    return s.toUpper();
}

std::optional<GUID> GUID::fromString(QStringView text)
{
    if (text.size() != 38)
        return std::nullopt;
    // 38 characters and a terminator: GuidFromLiteral accepts only a reference to exactly 39
    // chars.
    char s[39];
    for (int i = 0; i < 38; ++i) {
        char16_t c = text[i].unicode();
        if (c > 0x7F)
            return std::nullopt;
        s[i] = static_cast<char>(c);
    }
    s[38] = '\0';
    if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
        return std::nullopt;
    for (int i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24)
            continue;
        char c = s[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return std::nullopt;
    }
    return GuidFromLiteral(s);
}

GUID StringToGUID(const QString& text)
{
    if (auto g = GUID::fromString(text))
        return *g;
    throw EOleSysError("Invalid class string: \"" + text.toStdString() + "\"", CO_E_CLASSSTRING);
}

std::size_t qHash(const GUID& g, std::size_t seed) noexcept
{
    std::size_t h = seed ^ 0x9E3779B97F4A7C15ull;
    auto mix = [&h](std::uint64_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
    mix(g.Data1);
    // Data2 takes bits 16 to 31 and Data3 bits 0 to 15, so neither overlaps the other.
    mix((std::uint64_t(g.Data2) << 16) | g.Data3);
    std::uint64_t d4 = 0;
    for (std::uint8_t b : g.Data4)
        d4 = (d4 << 8) | b;
    mix(d4);
    return h;
}

} // namespace ole
