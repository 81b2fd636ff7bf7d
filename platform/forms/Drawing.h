#pragma once

#include <QImage>
#include <QRgb>

#include <cstdint>

namespace forms {

// 0x00BBGGRR. A high byte of 1 names an entry of the default palette by its low 16
// bits; any other high byte is ignored and the low 24 bits give the colour.
using COLORREF = std::uint32_t;

constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// The colour a COLORREF paints, as an opaque QRgb. Palette indices pick from the
// 20 colours of the default palette (0 black, 1 dark red, ... 19 white); an index
// beyond it gives black, as index 0 does.
QRgb colorRefToRgb(COLORREF colour);

// Sets one pixel of a Format_RGB32 / ARGB32 image; coordinates outside are ignored.
void setPixel(QImage& image, int x, int y, COLORREF colour);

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

} // namespace forms
