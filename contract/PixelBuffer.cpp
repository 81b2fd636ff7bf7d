/*
 * Packs colour values of four bytes each into a byte-array variant and unpacks them again.
 * Creating a buffer and both ways of reading one take their size from PixelBufferSize, so bad
 * dimensions fail alike everywhere. A read locks the array, compares its length with that size and
 * only then copies from front to back. StorePixelValue and LoadPixelValue work on bytes already
 * locked and check neither size nor position.
 */
#include "PixelBuffer.h"

#include "LittleEndian.h"
#include "VarArray.h"

#include <limits>
#include <string>

namespace {
std::string sizeText(std::int32_t cols, std::int32_t lines)
{
    return "Cols " + std::to_string(cols) + ", Lines " + std::to_string(lines);
}
}

std::int32_t PixelBufferSize(std::int32_t cols, std::int32_t lines)
{
    if (cols < 0 || lines < 0)
        throw ole::EVariantError("Invalid pixel buffer size: " + sizeText(cols, lines));
    constexpr std::int32_t maxBytes = std::numeric_limits<std::int32_t>::max();
    // Two 31-bit factors: the pixel count is exact in 64 bits, four times it may not be.
    const std::int64_t pixels = std::int64_t{cols} * lines;
    // Compared before multiplying by 4: 536870911 pixels pass and need 2147483644 bytes, one pixel
    // more would need 2147483648, which no longer fits the result.
    if (pixels > maxBytes / 4)
        throw ole::EVariantError("Pixel buffer too large: " + sizeText(cols, lines) + " need more than "
                                 + std::to_string(maxBytes) + " bytes");
    return static_cast<std::int32_t>(4 * pixels);
}

ole::Variant CreatePixelBuffer(std::int32_t cols, std::int32_t lines)
{
    const std::int32_t bytes = PixelBufferSize(cols, lines);
    // The upper bound is inclusive: 2 x 3 pixels give 0 to 23, an empty buffer 0 to -1.
    return ole::VarArrayCreate({0, bytes - 1}, ole::VT_UI1);
}

void StorePixelValue(std::uint8_t* data, std::int32_t cols, std::int32_t c, std::int32_t r, std::int32_t value)
{
    LittleEndian::storeInt32(data + PixelOffset(cols, c, r), value);
}

std::int32_t LoadPixelValue(const std::uint8_t* data, std::int32_t cols, std::int32_t c, std::int32_t r)
{
    return LittleEndian::loadInt32(data + PixelOffset(cols, c, r));
}

namespace {
// The buffer's data once its size is checked; `access` keeps it locked.
const std::uint8_t* CheckedPixels(const ole::VarArrayConstLockGuard& access, std::int32_t cols, std::int32_t lines)
{
    const std::int32_t needed = PixelBufferSize(cols, lines);
    // Only a shortage is an error; bytes past the needed ones are ignored.
    if (access.size() < static_cast<std::size_t>(needed))
        throw ole::EVariantError("Pixel buffer too short: " + std::to_string(access.size()) + " bytes, "
                                 + std::to_string(needed) + " needed");
    return access.data();
}

// Row by row, column by column is the buffer's own order: one pass over it.
template <typename Value>
void LoadPixels(const std::uint8_t* data, std::span<Value> values)
{
    // The span alone sets how far `data` is read, four bytes per value, so callers size it from
    // dimensions CheckedPixels has accepted.
    for (Value& value : values) {
        value = static_cast<Value>(LittleEndian::loadInt32(data));
        data += 4;
    }
}
}

std::vector<std::int32_t> ReadPixelBuffer(const ole::Variant& pixels, std::int32_t cols, std::int32_t lines)
{
    // Declared first so that the lock outlives the copy from `data`.
    ole::VarArrayConstLockGuard access(pixels);
    const std::uint8_t* data = CheckedPixels(access, cols, lines);
    std::vector<std::int32_t> values(static_cast<std::size_t>(cols) * static_cast<std::size_t>(lines));
    LoadPixels(data, std::span<std::int32_t>(values));
    return values;
}

void ReadPixelBuffer(const ole::Variant& pixels, std::int32_t cols, std::int32_t lines,
                     std::span<std::uint32_t> colours)
{
    ole::VarArrayConstLockGuard access(pixels);
    const std::uint8_t* data = CheckedPixels(access, cols, lines);
    const std::size_t count = static_cast<std::size_t>(cols) * static_cast<std::size_t>(lines);
    // Tested before the copy, so a short target stays untouched; a longer one keeps its tail.
    if (colours.size() < count)
        throw ole::EVariantError("Pixel buffer target too short: " + std::to_string(colours.size()) + " colours, "
                                 + std::to_string(count) + " needed");
    LoadPixels(data, colours.first(count));
}
