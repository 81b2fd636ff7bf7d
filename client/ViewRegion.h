#pragma once

#include <bit>
#include <cstdint>

// The view region with the step a zoom maps its selection with: what a step through
// the history restores.
struct ViewRegion {
    double ReStart = 0.0;
    double ReEnd = 0.0;
    double ImStart = 0.0;
    double ReStep = 0.0;

    // Bit for bit (0 and -0 differ): a restored region is exactly the one left.
    friend bool operator==(const ViewRegion& a, const ViewRegion& b)
    {
        const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
        return bits(a.ReStart) == bits(b.ReStart) && bits(a.ReEnd) == bits(b.ReEnd)
            && bits(a.ImStart) == bits(b.ImStart) && bits(a.ReStep) == bits(b.ReStep);
    }
};
