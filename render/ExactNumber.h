#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Numbers of the command line, read and written the same way whatever the user's locale.

enum class NumberProblem { None, NotANumber, OutOfRange };

struct ParsedDouble {
    double value = 0.0;
    NumberProblem problem = NumberProblem::None;
};

// A decimal ("-2.267", "1e-10") correctly rounded, or a hexadecimal floating literal
// ("0x1.8p+1", "-0x1p-1074") taken bit for bit; an optional sign first. Anything else,
// trailing text included, is NotANumber; infinities, NaNs and values beyond the range
// of a double (or so small they would read as 0) are OutOfRange.
ParsedDouble ParseExactDouble(std::string_view text);

// The shortest decimal (at most 17 significant digits) that reads back as this very
// value, in the style of %g: "-2.267", "1", "0.0001", "1e-10", "1.2345678901234568e+17", "-0".
std::string FormatExactDouble(double value);

struct ParsedWholeNumber {
    std::int64_t value = 0;
    NumberProblem problem = NumberProblem::None;
};

// Decimal digits with an optional minus sign, within min..max (else OutOfRange).
ParsedWholeNumber ParseWholeNumber(std::string_view text, std::int64_t min, std::int64_t max);
