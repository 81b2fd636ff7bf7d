#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A floating-point fault of the rendering; its text says what faulted and where.
class ERenderFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A fault in the computation of one pixel: "<fault> at pixel (x, y)".
class EPixelFault : public ERenderFault {
public:
    EPixelFault(const std::string& fault, std::int32_t x, std::int32_t y)
        : ERenderFault(fault + " at pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")"), X(x), Y(y)
    {
    }

    std::int32_t X;
    std::int32_t Y;
};
