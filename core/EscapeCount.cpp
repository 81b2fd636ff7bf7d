#include "EscapeCount.h"

// Every assignment is formed in the x87 extended format and rounded to double once,
// when stored; the escape test compares the unrounded extended sum with 4.
std::int32_t EscapeCount(double re, double im, std::int32_t limit)
{
    using ext = long double;
    double x = 0.0, y = 0.0, xx = 0.0, yy = 0.0;
    std::int32_t count = 0;
    for (;;) {
        y = static_cast<double>(ext(2) * x * y + im);
        x = static_cast<double>(ext(xx) - yy + re);
        xx = static_cast<double>(ext(x) * x);
        yy = static_cast<double>(ext(y) * y);
        ++count;
        if (ext(xx) + yy > ext(4))
            return count;
        if (count >= limit)
            return count;
    }
}
