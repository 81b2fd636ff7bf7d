#pragma once

#include "DeepView.h"
#include "FloatExp.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The most points a reference orbit keeps (about 40 MiB, up to some 120 MiB more for its skip tables). A pixel
// that reaches its end starts again from the orbit's start, as after any rebase.
constexpr std::int64_t MaxReferenceLength = std::int64_t{1} << 20;

// The orbit of a point C of the view, Z_0 = 0, Z_n+1 = Z_n^2 + C, iterated with C's
// precision until |Z|^2 > 4, the limit or MaxReferenceLength, each point then
// rounded to doubles. Read by every thread, written by none.
struct ReferenceOrbit {
    std::vector<double> Re, Im;    // Z_0 .. Z_Length
    std::vector<double> Beyond;    // |Z_n|^2 - 4, rounded once: the escape test near the circle
    std::vector<ComplexExp> Wide;  // the same points with their own exponents, when asked for
    std::vector<RealExp> BeyondWide; // and |Z_n|^2 - 4 so
    std::int64_t Length = 0;       // the last index; pixels rebase there
    mpfr_prec_t Precision = 0;
    double Seconds = 0.0;
};

// `stop` is asked now and then; when it says yes, nothing is returned.
std::optional<ReferenceOrbit> ComputeReferenceOrbit(mpfr_srcptr cr, mpfr_srcptr ci, std::int32_t limit, bool wide,
                                                    const std::function<bool()>& stop);
