/*
 * Widening one operand makes the whole sum extended before its rounding.
 */
#include "NextCoordinate.h"

double NextCoordinate(double value, double step)
{
    return static_cast<double>(static_cast<long double>(value) + step);
}
