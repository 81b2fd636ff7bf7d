#pragma once

// One pass of the iteration exactly as EscapeCount writes it: every assignment formed
// in the x87 extended format and rounded to double when stored, the escape test on
// the unrounded extended sum. Returns whether the point escaped in this pass.
// Only for files built for generic x86-64 (see KernelLanes.h).
inline bool PlainPass(double& x, double& y, double& xx, double& yy, double re, double im)
{
    using ext = long double;
    y = static_cast<double>(ext(2) * x * y + im);
    x = static_cast<double>(ext(xx) - yy + re);
    xx = static_cast<double>(ext(x) * x);
    yy = static_cast<double>(ext(y) * y);
    return ext(xx) + yy > ext(4);
}
