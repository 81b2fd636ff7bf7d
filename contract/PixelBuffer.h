#pragma once

#include "Variant.h"

#include <cstdint>
#include <span>
#include <vector>

// The result of a job: Cols x Lines colour values, each a little-endian 32-bit signed
// integer, in row order (all of row 0 left to right, then row 1 ...), carried as a
// VT_ARRAY | VT_UI1 variant with lower bound 0 and no header.

// 4 x cols x lines. EVariantError "Invalid pixel buffer size: Cols C, Lines L" for a
// negative value and "Pixel buffer too large: Cols C, Lines L need more than 2147483647
// bytes" when the size does not fit in 32 bits signed.
std::int32_t PixelBufferSize(std::int32_t cols, std::int32_t lines);

// A zero-filled buffer for cols x lines pixels, bounds 0 to 4 x cols x lines - 1
// (no elements when either is 0); the size errors as above.
ole::Variant CreatePixelBuffer(std::int32_t cols, std::int32_t lines);

// Byte offset of pixel (c, r): 4 x (r x cols + c).
constexpr std::size_t PixelOffset(std::int32_t cols, std::int32_t c, std::int32_t r)
{
    return 4 * (static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c));
}

// Stores or loads one colour value in locked buffer data; the caller keeps (c, r)
// inside the buffer it created.
void StorePixelValue(std::uint8_t* data, std::int32_t cols, std::int32_t c, std::int32_t r, std::int32_t value);
std::int32_t LoadPixelValue(const std::uint8_t* data, std::int32_t cols, std::int32_t c, std::int32_t r);

// The cols x lines values of a received buffer, in row order. EVariantError "Variant
// is not an array" for a variant with no array, "Pixel buffer too short: N bytes, M
// needed" when it holds fewer than 4 x cols x lines bytes, and the size errors above.
std::vector<std::int32_t> ReadPixelBuffer(const ole::Variant& pixels, std::int32_t cols, std::int32_t lines);
// The same values as unsigned colours, straight into `colours` (cols x lines of them),
// with no buffer between; the same errors, before anything is written.
void ReadPixelBuffer(const ole::Variant& pixels, std::int32_t cols, std::int32_t lines,
                     std::span<std::uint32_t> colours);
