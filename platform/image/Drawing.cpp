/*
 * Draws on QImages with integer coordinates that are clipped before pixels are touched, and fills
 * the per-thread cache behind the header's inline pixel writes. Fills and XOR outlines reach
 * 32-bit images through their scan lines and hand other depths to QImage's own pixel calls.
 * aimPixelTarget sets the cache up and setPixelSlow drops it, so the next inline write aims again.
 */
#include "Drawing.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace image {

namespace {

struct Span {
    int from;
    int to; // exclusive
};

// left..right with the corners normalised, clipped to 0..size.
Span clip(int a, int b, int size)
{
    const std::int64_t lo = std::max<std::int64_t>(std::min(a, b), 0);
    const std::int64_t hi = std::min<std::int64_t>(std::max(a, b), size);
    // The max gives an empty range, not a reversed one, when nothing overlaps: clip(-5, -2, 10)
    // has lo 0 and hi -2 and returns 0..0.
    return {static_cast<int>(lo), static_cast<int>(std::max(lo, hi))};
}

bool inside(const QImage& image, std::int64_t x, std::int64_t y)
{
    return x >= 0 && y >= 0 && x < image.width() && y < image.height();
}

void xorPixel(QImage& image, std::int64_t x, std::int64_t y, QRgb mask)
{
    if (!inside(image, x, y))
        return;
    const int px = static_cast<int>(x);
    const int py = static_cast<int>(y);
    if (image.depth() == 32)
        reinterpret_cast<QRgb*>(image.scanLine(py))[px] ^= mask;
    else
        image.setPixel(px, py, image.pixel(px, py) ^ mask);
}

} // namespace

namespace detail {

void aimPixelTarget(QImage& image)
{
    PixelTarget& target = pixelTarget;
    // bits() detaches a shared image; the key is read after it, as the detach changes it.
    uchar* bits = image.bits();
    const QImage::Format format = image.format();
    const bool rgb32 = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
                       || format == QImage::Format_ARGB32_Premultiplied;
    target.image = &image;
    target.key = image.cacheKey();
    // These three formats can take the opaque 0xFFRRGGBB value as it is, since premultiplying by
    // full alpha changes nothing.
    target.bits = rgb32 ? bits : nullptr;
    target.stride = image.bytesPerLine();
    target.width = unsigned(std::max(image.width(), 0));
    target.height = unsigned(std::max(image.height(), 0));
}

void setPixelSlow(QImage& image, int x, int y, QRgb rgb)
{
    image.setPixel(x, y, rgb);
    // QImage::setPixel may have detached or converted it.
    pixelTarget.image = nullptr;
}

} // namespace detail

void xorRectangle(QImage& image, int left, int top, int right, int bottom, COLORREF pen)
{
    const std::int64_t l = std::min(left, right);
    // The last column drawn, in 64 bits because subtracting 1 from the smallest int would
    // overflow. Corners 2 and 5 give columns 2 to 4; equal corners give r < l, an empty rectangle.
    const std::int64_t r = std::max(left, right) - std::int64_t{1};
    const std::int64_t t = std::min(top, bottom);
    const std::int64_t b = std::max(top, bottom) - std::int64_t{1};
    if (r < l || b < t)
        return;
    // Without its top byte the mask leaves alpha alone; XOR with the 0xFF there would make opaque
    // pixels transparent.
    const QRgb mask = colorRefToRgb(pen) & 0x00FFFFFF;
    // Only the running coordinate is clamped. The fixed one keeps its place, so an edge beyond the
    // image is dropped by inside() and not drawn along the border.
    const std::int64_t x0 = std::max<std::int64_t>(l, 0);
    const std::int64_t x1 = std::min<std::int64_t>(r, image.width() - 1);
    for (std::int64_t x = x0; x <= x1; ++x) {
        xorPixel(image, x, t, mask);
        // In a rectangle one pixel high both edges are the same row, and a second XOR would undo
        // the first.
        if (b != t)
            xorPixel(image, x, b, mask);
    }
    // The sides without the corners, which the rows above already flipped.
    const std::int64_t y0 = std::max<std::int64_t>(t + 1, 0);
    const std::int64_t y1 = std::min<std::int64_t>(b - 1, image.height() - 1);
    for (std::int64_t y = y0; y <= y1; ++y) {
        xorPixel(image, l, y, mask);
        if (r != l)
            xorPixel(image, r, y, mask);
    }
}

void fillRect(QImage& image, int left, int top, int right, int bottom, COLORREF colour)
{
    const Span xs = clip(left, right, image.width());
    const Span ys = clip(top, bottom, image.height());
    const QRgb rgb = colorRefToRgb(colour);
    if (image.depth() != 32) {
        for (int y = ys.from; y < ys.to; ++y)
            for (int x = xs.from; x < xs.to; ++x)
                image.setPixel(x, y, rgb);
        return;
    }
    for (int y = ys.from; y < ys.to; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line + xs.from, line + xs.to, rgb);
    }
}

QImage newBitmap(int width, int height)
{
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

} // namespace image
