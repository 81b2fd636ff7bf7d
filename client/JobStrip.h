#pragma once

#include <cstdint>

// A vertical strip of whole image columns: one job for one calculator.
struct JobStrip {
    std::int32_t ColStart = 0;
    std::int32_t Cols = 0;

    friend bool operator==(const JobStrip&, const JobStrip&) = default;
};
