/*
 * Iterates one point in MPFR and stores rounded copies, so the rounding to double never feeds back
 * into the iteration. Each pass leaves its squares in xx and yy for the next, and keep() leaves in
 * t the value that ends the loop. A stop discards all points gathered so far.
 */
#include "ReferenceOrbit.h"

#include "Mpfr.h"

#include <algorithm>
#include <chrono>

std::optional<ReferenceOrbit> ComputeReferenceOrbit(mpfr_srcptr cr, mpfr_srcptr ci, std::int32_t limit, bool wide,
                                                    const std::function<bool()>& stop)
{
    const auto started = std::chrono::steady_clock::now();
    const mpfr_prec_t bits = mpfr_get_prec(cr);
    Mpfr x(bits), y(bits), xx(bits), yy(bits), t(bits);
    mpfr_set_zero(x, 1);
    mpfr_set_zero(y, 1);
    mpfr_set_zero(xx, 1);
    mpfr_set_zero(yy, 1);

    ReferenceOrbit orbit;
    orbit.Precision = bits;
    const std::int64_t most = std::min<std::int64_t>(limit, MaxReferenceLength);
    const auto keep = [&] {
        mpfr_add(t, xx, yy, MPFR_RNDN);
        mpfr_sub_ui(t, t, 4, MPFR_RNDN);
        orbit.Beyond.push_back(mpfr_get_d(t, MPFR_RNDN));
        orbit.Re.push_back(mpfr_get_d(x, MPFR_RNDN));
        orbit.Im.push_back(mpfr_get_d(y, MPFR_RNDN));
        if (wide) {
            orbit.Wide.push_back(ComplexExp::fromParts(ToRealExp(x), ToRealExp(y)));
            orbit.BeyondWide.push_back(ToRealExp(t));
        }
    };
    keep();
    std::int64_t n = 0;
    while (n < most) {
        if ((n & 1023) == 0 && stop())
            return std::nullopt;
        // y = 2xy + ci, x = xx - yy + cr, with the squares of the previous pass.
        mpfr_mul(y, x, y, MPFR_RNDN);
        mpfr_mul_2ui(y, y, 1, MPFR_RNDN);
        mpfr_add(y, y, ci, MPFR_RNDN);
        // Overwrites x, so y, which needs the old x, must be formed first.
        mpfr_sub(x, xx, yy, MPFR_RNDN);
        mpfr_add(x, x, cr, MPFR_RNDN);
        mpfr_sqr(xx, x, MPFR_RNDN);
        mpfr_sqr(yy, y, MPFR_RNDN);
        ++n;
        keep();
        // With c = 1 the points 0, 1, 2, 5 give t = -4, -3, 0, 21: 2 goes on, 5 is kept and ends
        // the orbit at Length 3.
        if (mpfr_sgn(t.get()) > 0)
            break;
    }
    orbit.Length = n;
    orbit.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return orbit;
}
