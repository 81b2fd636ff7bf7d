#pragma once

#include "TileScheduler.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// Progress of a run on a terminal: one line redrawn in place, at most ten times a
// second, with the share of pixels done, pixels per second and the time left. Notices
// go on lines of their own above it. Without the bar only the notices are printed.
class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* out, bool bar, std::int64_t totalPixels);

    void show(const RenderStatus& status);
    // Removes the bar, leaving the cursor at the start of an empty line.
    void clear();

    // "850 px/s", "12.3 kpx/s", "1.23 Mpx/s".
    static std::string rateText(double pixelsPerSecond);
    // "0:07", "12:34", "1:02:03".
    static std::string durationText(double seconds);

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* out_;
    bool bar_;
    std::int64_t total_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDrawn_{};
    bool drawn_ = false;
};
