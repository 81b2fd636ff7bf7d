#pragma once

// Discs of the main cardioid's attracting fixed point and of the period-2 disc's
// attracting cycle that the plain loop's rounded passes map into each other: an orbit
// in one never leaves them and never escapes, so its count is the limit
// (docs/kernel.md, "Interior points").
// Only for files built for generic x86-64 (see KernelLanes.h).
namespace kernel {

struct TrapDiscs {
    // Centres and squared radii (a little less than the radius proved), disc i taken
    // by a pass into disc i + 1, the last into the first. A radius of -1: no disc.
    double x[2] = {0, 0}, y[2] = {0, 0};
    double r2[2] = {-1, -1};
    // c lies in a disc: the orbit is in it after its first pass, whose state is c.
    bool holdsC = false;
};

// The discs for c = re + i im; none where c is not well inside the cardioid or the
// disc. Assumes round to nearest, 64-bit x87 precision.
TrapDiscs FindTraps(double re, double im);

} // namespace kernel
