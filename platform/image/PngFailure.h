#pragma once

#include <png.h>

namespace image::detail {

// libpng's error callback: keeps the first message in the QString its error pointer
// names and jumps back to the setjmp of the call that failed. The frames in between
// are libpng's own and this one, which holds nothing to destroy.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message);

// Warnings (a chunk libpng does not know, say) are not failures.
void OnPngWarning(png_structp png, png_const_charp message);

} // namespace image::detail
