#pragma once

#include "BatchOptions.h"
#include "PictureRegion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The region of a view as fernol-render takes it: a region as given, a centre and
// width through RegionAroundCenter. Throws ERenderFault.
PictureRegion RegionOf(const GivenView& view, std::int32_t columns, std::int32_t rows);

// The views of a zoom sequence from `first` to `last` in `frames` frames: the width
// shrinks (or grows) by the same factor from each frame to the next, and the centre
// moves in proportion to the change of width, so the picture zooms towards one fixed
// point on a straight line. The first and last frames are the views as given; each
// frame between is the view around its centre and width, as --center and --width give
// it. Throws ERenderFault naming the frame whose arithmetic faulted.
std::vector<PictureRegion> ZoomRegions(const GivenView& first, const GivenView& last, int frames, std::int32_t columns,
                                       std::int32_t rows);

// Why a region is finer than the window's arithmetic resolves (a step that no longer
// moves the coordinate of some column or row), or nothing when it is not. Throws
// ERenderFault when its coordinates fault.
std::optional<std::string> UnresolvedStep(const PictureRegion& region, std::int32_t columns, std::int32_t rows);
