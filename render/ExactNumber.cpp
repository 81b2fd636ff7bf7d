/*
 * Converts numbers with from_chars and to_chars, which pay no heed to the locale. The parsers do
 * not throw on bad text: they return a problem code with the value 0 beside it, so a caller must
 * look at the code before the value.
 */
#include "ExactNumber.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <system_error>

ParsedDouble ParseExactDouble(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // In the hex format from_chars takes no 0x prefix, so it is cut off here. A bare "0x" is
        // too short for this branch, is read as a decimal 0 and then refused for the x left over.
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    // from_chars would take a second sign or the words inf and nan: neither is ours.
    const auto first = text.empty() ? 0 : static_cast<unsigned char>(text.front());
    const bool digit = format == std::chars_format::hex ? std::isxdigit(first) : std::isdigit(first);
    if (!digit && first != '.')
        return {0.0, NumberProblem::NotANumber};
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (error == std::errc::invalid_argument || end != text.data() + text.size())
        return {0.0, NumberProblem::NotANumber};
    // from_chars reports underflow with the same code as overflow, so 1e-999 is refused here just
    // as 1e999 is.
    if (error == std::errc::result_out_of_range || !std::isfinite(value))
        return {0.0, NumberProblem::OutOfRange};
    // The sign goes on last, which turns "-0" into negative zero.
    return {negative ? -value : value, NumberProblem::None};
}

std::string FormatExactDouble(double value)
{
    char text[32];
    // The %g style: plain shortest digits would write large whole numbers out in full.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
    return error == std::errc{} ? std::string(text, end) : std::string();
}

ParsedWholeNumber ParseWholeNumber(std::string_view text, std::int64_t min, std::int64_t max)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Tested before the range: from_chars consumes every digit even on overflow, so text after a
    // huge number still makes it NotANumber.
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        return {0, NumberProblem::NotANumber};
    if (error == std::errc::result_out_of_range || value < min || value > max)
        return {0, NumberProblem::OutOfRange};
    return {value, NumberProblem::None};
}
