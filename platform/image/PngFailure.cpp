/*
 * Callbacks for libpng: the error one stores the message and jumps out, the warning one drops it.
 */
#include "PngFailure.h"

#include <QString>

namespace image::detail {

void OnPngError(png_structp png, png_const_charp message)
{
    auto* reason = static_cast<QString*>(png_get_error_ptr(png));
    if (reason->isEmpty())
        *reason = QString::fromUtf8(message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

} // namespace image::detail
