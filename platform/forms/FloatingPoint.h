#pragma once

#include <cstdint>
#include <stdexcept>

namespace forms {

class EMathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};
class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError("Floating point division by zero") {}
};
class EOverflow : public EMathError {
public:
    EOverflow() : EMathError("Floating point overflow") {}
};

class EIntError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EDivByZero : public EIntError {
public:
    EDivByZero() : EIntError("Division by zero") {}
};
class EIntOverflow : public EIntError {
public:
    EIntOverflow() : EIntError("Integer overflow") {}
};

// Tests and clears the invalid-operation, division-by-zero and overflow flags (x87
// and SSE) and throws EInvalidOp, EZeroDivide or EOverflow for the first one raised,
// in that order. Cheap enough to call after every pixel.
void checkFloatingPoint();

// Clears every floating-point exception flag (program start).
void clearFloatingPoint();

// a div b, truncating toward zero. Throws EDivByZero when b is 0 and EIntOverflow for
// the one quotient that does not fit (INT32_MIN div -1).
std::int32_t intDiv(std::int32_t a, std::int32_t b);

} // namespace forms
