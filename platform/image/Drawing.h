#pragma once

#include <QImage>
#include <QRgb>

#include <array>
#include <cstdint>

namespace image {

// 0x00BBGGRR. A high byte of 1 names an entry of the default palette by its low 16
// bits; any other high byte is ignored and the low 24 bits give the colour.
using COLORREF = std::uint32_t;

constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

namespace detail {

// The 20 colours of the default palette, as RGB.
inline constexpr std::array<QRgb, 20> defaultPalette = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
    0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// Where setPixel last wrote, so a run of pixels on one image asks Qt for its bits
// once. Valid while the image at that address keeps its cache key (any new data or
// detach changes it) and shares its data with no other image.
struct PixelTarget {
    const QImage* image = nullptr;
    qint64 key = 0;
    uchar* bits = nullptr; // null: not a 32-bit RGB image, write through QImage
    qsizetype stride = 0;
    unsigned width = 0;
    unsigned height = 0;
};
inline thread_local PixelTarget pixelTarget;

// Detaches the image if it is shared and points pixelTarget at it.
void aimPixelTarget(QImage& image);
void setPixelSlow(QImage& image, int x, int y, QRgb rgb);

} // namespace detail

// The colour a COLORREF paints, as an opaque QRgb. Palette indices pick from the
// 20 colours of the default palette (0 black, 1 dark red, ... 19 white); an index
// beyond it gives black, as index 0 does.
inline QRgb colorRefToRgb(COLORREF colour)
{
    if ((colour >> 24) == 1) [[unlikely]] {
        const std::uint32_t index = colour & 0xFFFF;
        return 0xFF000000u | (index < detail::defaultPalette.size() ? detail::defaultPalette[index] : detail::defaultPalette[0]);
    }
    // 0x00BBGGRR to 0xFFRRGGBB.
    return 0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// setPixel for a run of pixels on one image where nothing else runs between two calls
// unless `othersRan` says so (the run's first pixel, or after a message pump): only
// then can the image have new data or a copy, and only then are they checked (two
// calls into Qt, as dear as the rest of the pixel).
inline void setPixelInRun(QImage& image, int x, int y, COLORREF colour, bool othersRan)
{
    detail::PixelTarget& target = detail::pixelTarget;
    if (&image != target.image || (othersRan && (image.cacheKey() != target.key || !image.isDetached())))
        [[unlikely]]
        detail::aimPixelTarget(image);
    if (unsigned(x) >= target.width || unsigned(y) >= target.height)
        return;
    if (target.bits) [[likely]]
        reinterpret_cast<QRgb*>(target.bits + y * target.stride)[x] = colorRefToRgb(colour);
    else
        detail::setPixelSlow(image, x, y, colorRefToRgb(colour));
}

// Sets one pixel of an image; coordinates outside are ignored. An image that shares
// its data with copies is detached first, so the copies keep their pixels.
inline void setPixel(QImage& image, int x, int y, COLORREF colour)
{
    setPixelInRun(image, x, y, colour, true);
}

// The outline of GDI's Rectangle with a clear brush, a solid pen of width 1 and
// the XOR raster operation: the corners are normalised first, the outline lies on
// left..right-1 and top..bottom-1, and each of its pixels is XORed with the pen's
// colour exactly once, so drawing it twice restores the image. An empty rectangle
// draws nothing; the outline is clipped to the image.
void xorRectangle(QImage& image, int left, int top, int right, int bottom, COLORREF pen);

// Fills left..right-1 x top..bottom-1 (corners normalised), clipped to the image.
void fillRect(QImage& image, int left, int top, int right, int bottom, COLORREF colour);

// A new white bitmap of that size, Format_RGB32.
QImage newBitmap(int width, int height);

} // namespace image
