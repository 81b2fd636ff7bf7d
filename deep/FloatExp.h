#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

// x 2^e as std::ldexp gives it, by one multiplication where 2^e is a normal double
// (ldexp is a call into the library, and the wide form scales after every operation).
inline double TimesPowerOfTwo(double x, int e)
{
    if (e < -1022 || e > 1023)
        return std::ldexp(x, e);
    return x * std::bit_cast<double>(std::uint64_t(e + 1023) << 52);
}

// The exponent std::frexp gives x (x = f 2^e, 0.5 <= |f| < 1), read from its bits.
inline int BinaryExponent(double x)
{
    const int field = static_cast<int>(std::bit_cast<std::uint64_t>(x) >> 52 & 0x7ff);
    if (field == 0 || field == 0x7ff) {
        int e = 0;
        std::frexp(x, &e);
        return e;
    }
    return field - 1022;
}

// A real number as a double's significand and a separate exponent: Mantissa * 2^Exp.
struct RealExp {
    double Mantissa = 0.0;
    std::int64_t Exp = 0;
};

// A complex number as two doubles sharing one integer exponent: (Re, Im) * 2^Exp, the
// larger of |Re| and |Im| in [0.5, 1) (or both 0). It reaches far below the double's
// smallest value, as deep views' pixel offsets need, at the cost of a renormalisation
// after every operation.
struct ComplexExp {
    double Re = 0.0;
    double Im = 0.0;
    std::int64_t Exp = 0;

    static ComplexExp normalised(double re, double im, std::int64_t exp)
    {
        // std::fmax's choice (a NaN loses), without the call.
        const double a = std::fabs(re), b = std::fabs(im);
        const double larger = a < b || a != a ? b : a;
        if (larger == 0.0)
            return {0.0, 0.0, 0};
        const int shift = BinaryExponent(larger);
        return {TimesPowerOfTwo(re, -shift), TimesPowerOfTwo(im, -shift), exp + shift};
    }
    static ComplexExp fromDouble(double re, double im) { return normalised(re, im, 0); }
    static ComplexExp fromParts(const RealExp& re, const RealExp& im)
    {
        if (re.Mantissa == 0.0 && im.Mantissa == 0.0)
            return {};
        const std::int64_t exp = re.Mantissa == 0.0 ? im.Exp : im.Mantissa == 0.0 ? re.Exp : std::max(re.Exp, im.Exp);
        const auto shifted = [exp](const RealExp& part) {
            return part.Exp - exp < -1100 ? 0.0 : std::ldexp(part.Mantissa, static_cast<int>(part.Exp - exp));
        };
        return normalised(shifted(re), shifted(im), exp);
    }

    bool isZero() const { return Re == 0.0 && Im == 0.0; }
    // The value as doubles: 0 below their range, which only callers that know the
    // value is in range use.
    double re() const { return scaled(Re); }
    double im() const { return scaled(Im); }
    // |value|^2 as mantissa * 2^(2 Exp), the mantissa in [0.25, 2).
    double normMantissa() const { return Re * Re + Im * Im; }

    friend ComplexExp operator*(const ComplexExp& a, const ComplexExp& b)
    {
        return normalised(a.Re * b.Re - a.Im * b.Im, a.Re * b.Im + a.Im * b.Re, a.Exp + b.Exp);
    }
    friend ComplexExp operator+(const ComplexExp& a, const ComplexExp& b)
    {
        if (a.isZero())
            return b;
        if (b.isZero())
            return a;
        if (a.Exp >= b.Exp) {
            const std::int64_t gap = a.Exp - b.Exp;
            if (gap > 110)
                return a;
            const int g = static_cast<int>(gap);
            return normalised(a.Re + TimesPowerOfTwo(b.Re, -g), a.Im + TimesPowerOfTwo(b.Im, -g), a.Exp);
        }
        return b + a;
    }
    ComplexExp doubled() const { return {Re, Im, isZero() ? 0 : Exp + 1}; }

    // Whether |this| < |other|.
    bool smallerThan(const ComplexExp& other) const
    {
        if (isZero())
            return !other.isZero();
        if (other.isZero())
            return false;
        if (Exp != other.Exp)
            return Exp < other.Exp;
        return normMantissa() < other.normMantissa();
    }

private:
    double scaled(double mantissa) const
    {
        if (Exp < -1100)
            return 0.0;
        if (Exp > 1100)
            return std::copysign(HUGE_VAL, mantissa);
        return TimesPowerOfTwo(mantissa, static_cast<int>(Exp));
    }
};
