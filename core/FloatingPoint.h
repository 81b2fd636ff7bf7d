#pragma once

#include <cstdint>
#include <stdexcept>

namespace faults {

// Invalid operation, division by zero and overflow: bits 0, 2 and 3 of both the x87
// status word and MXCSR, the faults every calculation is checked for.
constexpr int WatchedFlags = 0x0D;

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

namespace detail {
// Clears the flags and throws for the first of them that is raised, if any.
void raiseFloatingPoint();
}

// Tests and clears the invalid-operation, division-by-zero and overflow flags (x87
// and SSE) and throws EInvalidOp, EZeroDivide or EOverflow for the first one raised,
// in that order. Cheap enough to call after every pixel.
inline void checkFloatingPoint()
{
#if defined(__x86_64__) || defined(__i386__)
    // The memory clobber keeps the read after the stores that raise them.
    unsigned short x87;
    __asm__ volatile("fnstsw %0" : "=am"(x87) : : "memory");
    if (((x87 | __builtin_ia32_stmxcsr()) & WatchedFlags) == 0) [[likely]]
        return;
#endif
    detail::raiseFloatingPoint();
}

// Clears every floating-point exception flag (program start).
void clearFloatingPoint();

// a div b, truncating toward zero. Throws EDivByZero when b is 0 and EIntOverflow for
// the one quotient that does not fit (INT32_MIN div -1).
std::int32_t intDiv(std::int32_t a, std::int32_t b);

} // namespace faults
