/*
 * Moves integers and doubles to and from bytes by shifting, lowest byte first, so host byte order
 * and alignment play no part.
 */
#pragma once

#include <bit>
#include <cstdint>

// Byte-exact little-endian stores and loads at any (unaligned) address.
namespace LittleEndian {

inline void storeInt32(std::uint8_t* at, std::int32_t value)
{
    // Shifts work on the unsigned pattern: -2 is 0xFFFFFFFE and is stored as FE FF FF FF.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

inline std::int32_t loadInt32(const std::uint8_t* at)
{
    std::uint32_t bits = 0;
    // Widened before the shift; otherwise the byte would be promoted to int, and a shift by 24
    // could reach its sign bit.
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return static_cast<std::int32_t>(bits);
}

inline void storeDouble(std::uint8_t* at, double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

inline double loadDouble(const std::uint8_t* at)
{
    std::uint64_t bits = 0;
    // Needs the 64-bit cast, as the shifts go up to 56.
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

} // namespace LittleEndian
