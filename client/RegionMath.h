#pragma once

#include "PixelStep.h"
#include "TRect.h"

#include <cstdint>

// Arithmetic of the view region. Every result is formed in the x87 extended format
// and rounded to double once, on return. The functions live out of line so that a
// caller's floating-point check after the call sees the faults of this calculation.

// origin + pixels * step: the coordinate `pixels` steps away from `origin`.
double CoordinateAt(std::int32_t pixels, double step, double origin);

// A zoom selection as the release leaves it: corners ordered, cut at column 0 and
// row 0 (never at the far edges), and at least one pixel wide and high.
TRect NormalisedSelection(TRect selection);

// The step after zooming to a normalised selection in a width x height image: the
// selection's relatively larger side fills the image (a tie goes to the height).
double ZoomedStep(const TRect& selection, double step, std::int32_t width, std::int32_t height);
