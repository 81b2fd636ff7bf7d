/*
 * Works out the frames of a zoom and writes them as decimal texts. Both ends are read at the
 * precision of the more demanding one plus 32 guard bits; each frame between takes its width from
 * a power of the width ratio and its centre from the share of the width change made so far. The
 * digits written depend on the frame's own grid, so shallow frames get short texts.
 */
#include "DeepZoom.h"

#include "DeepView.h"
#include "Mpfr.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

// Significant decimal digits that carry `bits` bits, and two more so that reading the
// decimal back at that precision gives the same grid.
std::size_t DigitsFor(mpfr_prec_t bits)
{
    // A bit is worth log10(2) decimal digits: 64 bits take 19.27, rounded up to 20, and become 22.
    return std::size_t(std::ceil(double(bits) * 0.30102999566398120)) + 2;
}

struct Centre {
    explicit Centre(mpfr_prec_t bits) : Re(bits), Im(bits), Width(bits) {}
    Centre(const DeepViewText& view, mpfr_prec_t bits) : Centre(bits)
    {
        ReadDeepNumber(Re, view.Re);
        ReadDeepNumber(Im, view.Im);
        ReadDeepNumber(Width, view.Width);
    }
    Mpfr Re, Im, Width;
};

} // namespace

std::string DeepDecimal(mpfr_srcptr value, std::size_t digits)
{
    // Zero has no leading digit to scale by; the code below would write it as "0e-1".
    if (mpfr_zero_p(value))
        return "0";
    mpfr_exp_t exponent = 0;
    char* text = mpfr_get_str(nullptr, &exponent, 10, std::max<std::size_t>(digits, 2), value, MPFR_RNDN);
    std::string mantissa(text);
    // MPFR allocated the text, so MPFR must free it, once it has been copied.
    mpfr_free_str(text);
    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    while (mantissa.size() > 1 && mantissa.back() == '0')
        mantissa.pop_back();
    // mpfr_get_str gives 0.d1d2... x 10^exponent.
    std::string decimal = sign + mantissa.substr(0, 1);
    if (mantissa.size() > 1)
        decimal += "." + mantissa.substr(1);
    // The point moves one digit to the right, hence the 1 taken off: -0.75 arrives as digits 75
    // with exponent 0 and leaves as "-7.5e-1".
    return decimal + "e" + std::to_string(long(exponent) - 1);
}

std::vector<DeepViewText> DeepZoomViews(const DeepViewText& first, const DeepViewText& last, int frames,
                                        std::int32_t columns)
{
    // Enough bits for the finer of the two ends, which every frame between is coarser than.
    mpfr_prec_t bits = 64;
    for (const DeepViewText* view : {&first, &last}) {
        const Centre given(*view, 64);
        bits = std::max(bits, DeepPrecision(given.Re, given.Im, given.Width, columns));
    }
    bits += 32;
    const Centre from(first, bits), to(last, bits);
    Mpfr factor(bits), t(bits), moved(bits), change(bits), value(bits);
    mpfr_div(factor, to.Width, from.Width, MPFR_RNDN);
    mpfr_sub(change, from.Width, to.Width, MPFR_RNDN);
    std::vector<DeepViewText> views;
    views.reserve(std::size_t(frames));
    for (int i = 0; i < frames; ++i) {
        // With one frame only `first` is given. Later lines run only for three frames or more, so
        // frames - 1 is never 0 there.
        if (i == 0 || i == frames - 1) {
            views.push_back(i == 0 ? first : last);
            continue;
        }
        Centre frame(bits);
        mpfr_set_si(t, i, MPFR_RNDN);
        mpfr_div_si(t, t, frames - 1, MPFR_RNDN);
        // From width 4 to 0.25 in three frames, the middle one has factor 1/16 and t 1/2, so width
        // 1; `moved` is then 3 / 3.75 = 0.8.
        mpfr_pow(frame.Width, factor, t, MPFR_RNDN);
        mpfr_mul(frame.Width, frame.Width, from.Width, MPFR_RNDN);
        // Without a change of width the view pans evenly.
        if (mpfr_zero_p(change)) {
            mpfr_set(moved, t, MPFR_RNDN);
        } else {
            mpfr_sub(moved, from.Width, frame.Width, MPFR_RNDN);
            mpfr_div(moved, moved, change, MPFR_RNDN);
        }
        // The tuples hold pointers, so writing to `out` sets the frame's own centre.
        for (auto [out, a, b] : {std::tuple{frame.Re.get(), from.Re.get(), to.Re.get()},
                                 std::tuple{frame.Im.get(), from.Im.get(), to.Im.get()}}) {
            mpfr_sub(value, b, a, MPFR_RNDN);
            mpfr_mul(value, value, moved, MPFR_RNDN);
            mpfr_add(out, a, value, MPFR_RNDN);
        }
        const std::size_t digits = DigitsFor(DeepPrecision(frame.Re, frame.Im, frame.Width, columns));
        // The width needs no more digits at depth, since its rounding error shrinks along with it.
        views.push_back({DeepDecimal(frame.Re, digits), DeepDecimal(frame.Im, digits), DeepDecimal(frame.Width, 20)});
    }
    return views;
}
