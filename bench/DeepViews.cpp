/*
 * Adds a whole number of widths to a decimal number in MPFR arithmetic and returns the sum as
 * text.
 */
#include "DeepViews.h"

#include "DeepView.h"
#include "Mpfr.h"

namespace deepviews {

std::string Shifted(const char* value, int widths, const char* width, long bits)
{
    Mpfr sum(bits), step(bits);
    ReadDeepNumber(sum, value);
    ReadDeepNumber(step, width);
    mpfr_mul_si(step, step, widths, MPFR_RNDN);
    mpfr_add(sum, sum, step, MPFR_RNDN);
    char* text = nullptr;
    // 0.30103 is log10(2): 200 bits give 60 + 3 digits after the point.
    mpfr_asprintf(&text, "%.*Re", int(bits * 0.30103) + 3, sum.get());
    std::string result(text);
    mpfr_free_str(text);
    return result;
}

} // namespace deepviews
