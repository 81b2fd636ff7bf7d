#pragma once

// Points that stay slow in every kernel variant, for tests and benchmarks that need a
// pixel or a job still running when something arrives. Points deep inside the set
// (c = 0, c = -0.1) no longer serve: their orbits settle on a cycle within a few dozen
// passes, and the vector variants count the limit at once when a state comes back.
//
// c = 1/4 is the cusp of the main cardioid. There the orbit creeps toward 1/2, its
// distance d shrinking by d^2 a pass, so it moves for some 1e9 passes before it stops
// on one double (a state repeats only after more than 2^29 passes); it never escapes. Near it, c = 1/4 + e escapes through the cusp after
// about pi / sqrt(e) passes, and points inside converge as slowly. Every point of the
// square SlowSpan wide centred on the cusp takes at least 1e5 passes with every variant (measured: 40 x 40
// pixels SlowStep apart around it at limit 1e6, the fewest 227913; at limit 1e5 all
// reach it).
namespace slow {

constexpr double CuspRe = 0.25;
constexpr double CuspIm = 0.0;
constexpr double SlowStep = 1e-11;
constexpr double SlowSpan = 40 * SlowStep;

// The first coordinate of `pixels` pixels SlowStep apart centred on `centre`.
constexpr double StartAround(double centre, int pixels)
{
    return centre - pixels / 2 * SlowStep;
}

} // namespace slow
