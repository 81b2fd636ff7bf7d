/*
 * Widening end first keeps both subtraction and division in extended precision.
 */
#include "PixelStep.h"

double PixelStep(double start, double end, std::int32_t pixels)
{
    return static_cast<double>((static_cast<long double>(end) - start) / pixels);
}
