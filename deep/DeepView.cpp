/*
 * Turns a view's centre and width texts into a grid of MPFR coordinates. make checks the three
 * texts, reads them at 64 bits just to size the precision, and keeps them unchanged; the grid code
 * reads them again at the bits it works with, so no early rounding gets into a pixel.
 * ComputePixelOffsets subtracts the reference point while still at full precision and only then
 * rounds to a double's significand, because neighbouring pixels of a deep view can be equal as
 * doubles while their offsets are not.
 */
#include "DeepView.h"

#include "Mpfr.h"

#include <algorithm>
#include <cctype>

namespace {

// Digits of the given kind with at most one point among them, at least one digit.
std::size_t SkipMantissa(std::string_view text, bool hex)
{
    // The scan stops at the first character that does not fit and leaves it to the caller: "1.5e3"
    // gives 3, "1.2.3" gives 3, and a lone "." gives npos.
    std::size_t i = 0;
    bool digit = false, point = false;
    for (; i < text.size(); ++i) {
        // The character tests are undefined for negative values, which a plain char may hold.
        const auto ch = static_cast<unsigned char>(text[i]);
        if (hex ? std::isxdigit(ch) : std::isdigit(ch)) {
            digit = true;
        } else if (ch == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    return digit ? i : std::string_view::npos;
}

// The column's or row's coordinate: start + index * step.
void GridCoordinate(mpfr_ptr out, mpfr_srcptr start, mpfr_srcptr step, std::int32_t index)
{
    // `out` is written before `start` is read, so the two must be different numbers.
    mpfr_mul_si(out, step, index, MPFR_RNDN);
    mpfr_add(out, out, start, MPFR_RNDN);
}

// Column 0's real coordinate, row 0's imaginary one and the step, at `bits`.
struct GridOrigin {
    explicit GridOrigin(const DeepView& view, mpfr_prec_t bits)
        : ReStart(bits), ImStart(bits), Step(bits)
    {
        Mpfr width(bits);
        ReadDeepNumber(width, view.Width);
        ReadDeepNumber(ReStart, view.Re);
        ReadDeepNumber(ImStart, view.Im);
        // The step must be taken from the full width before the next line halves it. With centre
        // 0, width 4, 8 columns and 4 rows the step is 0.5, ReStart is -2 and ImStart is -1.
        mpfr_div_si(Step, width, view.Columns, MPFR_RNDN);
        mpfr_div_2ui(width, width, 1, MPFR_RNDN);
        mpfr_sub(ReStart, ReStart, width, MPFR_RNDN);
        Mpfr half(bits);
        mpfr_mul_si(half, Step, view.Rows, MPFR_RNDN);
        mpfr_div_2ui(half, half, 1, MPFR_RNDN);
        mpfr_sub(ImStart, ImStart, half, MPFR_RNDN);
    }
    Mpfr ReStart, ImStart, Step;
};

} // namespace

bool IsDeepNumber(std::string_view text)
{
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    // A bare "0x" is too short to count as hexadecimal; it is then read as the decimal 0 followed
    // by a stray x, and refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex)
        text.remove_prefix(2);
    const std::size_t mantissa = SkipMantissa(text, hex);
    if (mantissa == std::string_view::npos)
        return false;
    text.remove_prefix(mantissa);
    if (text.empty())
        return true;
    const char mark = text.front();
    // In hexadecimal e is a digit, so there the exponent is marked by p.
    if (hex ? (mark != 'p' && mark != 'P') : (mark != 'e' && mark != 'E'))
        return false;
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    // An exponent of ten digits or more could only ask for a precision past the cap.
    if (text.empty() || text.size() > 9)
        return false;
    return std::all_of(text.begin(), text.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
}

void ReadDeepNumber(mpfr_ptr value, const std::string& text)
{
    // An x can only come from the hexadecimal prefix once IsDeepNumber has accepted the text, so
    // finding one anywhere decides the base.
    const bool hex = text.find_first_of("xX") != std::string::npos;
    mpfr_set_str(value, text.c_str(), hex ? 16 : 10, MPFR_RNDN);
}

mpfr_prec_t DeepPrecision(mpfr_srcptr re, mpfr_srcptr im, mpfr_srcptr width, std::int32_t columns)
{
    // The centre's magnitude: at least 2, where every orbit that matters lies.
    mpfr_exp_t magnitude = 2;
    for (mpfr_srcptr part : {re, im})
        if (mpfr_regular_p(part))
            magnitude = std::max(magnitude, mpfr_get_exp(part));
    Mpfr step(64);
    mpfr_div_si(step, width, columns, MPFR_RNDN);
    // MPFR's exponent puts the significand in [0.5, 1). For a centre near 0, width 4 and 1024
    // columns the step is 2^-8 with exponent -7, which gives 2 + 1 + 7 + 64 = 74 bits.
    const long double bits = static_cast<long double>(magnitude) + 1 - static_cast<long double>(mpfr_get_exp(step)) + 64;
    // The upper limit is one past the cap, so that make can still tell a view that needs too much
    // from one that needs exactly the cap.
    return static_cast<mpfr_prec_t>(std::clamp<long double>(bits, 64, static_cast<long double>(MaxDeepPrecision) + 1));
}

DeepView DeepView::make(std::string re, std::string im, std::string width, std::int32_t columns, std::int32_t rows)
{
    const std::pair<const char*, const std::string*> numbers[] = {{"RE", &re}, {"IM", &im}, {"W", &width}};
    for (const auto& [name, text] : numbers)
        if (!IsDeepNumber(*text))
            throw EDeepView(std::string(name) + " \"" + *text
                            + "\" is not a number (give a decimal of any length such as -0.75 or 1e-1000, or a "
                              "hexadecimal literal such as 0x1.8p-3)");
    Mpfr reValue(64), imValue(64), widthValue(64);
    ReadDeepNumber(reValue, re);
    ReadDeepNumber(imValue, im);
    ReadDeepNumber(widthValue, width);
    // This has to come before DeepPrecision, which reads the exponent of width / columns; a zero
    // step has none.
    if (mpfr_sgn(widthValue.get()) <= 0)
        throw EDeepView("W \"" + width + "\": the width must be above 0");
    const mpfr_prec_t bits = DeepPrecision(reValue, imValue, widthValue, columns);
    if (bits > MaxDeepPrecision)
        throw EDeepView("W \"" + width + "\" is too narrow: its grid needs more than "
                        + std::to_string(MaxDeepPrecision) + " bits of precision, the most --deep computes with");
    // The texts are moved only here, after the last message that quotes them.
    return DeepView{std::move(re), std::move(im), std::move(width), columns, rows, bits};
}

RealExp ToRealExp(mpfr_srcptr value)
{
    if (mpfr_zero_p(value))
        return {};
    long exponent = 0;
    // The mantissa's magnitude is in [0.5, 1), so 3 * 2^-2000, far below a double's range, becomes
    // 0.75 and -1998.
    const double mantissa = mpfr_get_d_2exp(&exponent, value, MPFR_RNDN);
    return {mantissa, exponent};
}

ComplexExp PixelOffsets::at(std::int32_t column, std::int32_t row) const
{
    // The indices are not checked: they must lie within the view's columns and rows.
    return ComplexExp::fromParts(Re[std::size_t(column)], Im[std::size_t(row)]);
}

PixelOffsets ComputePixelOffsets(const DeepView& view, mpfr_srcptr referenceRe, mpfr_srcptr referenceIm)
{
    const GridOrigin origin(view, view.Precision);
    Mpfr value(view.Precision), largest(view.Precision);
    PixelOffsets offsets;
    mpfr_set_zero(largest, 1);
    // Fills one axis and adds the square of its largest offset to `largest`, so it must run once
    // per axis. Offsets up to 3 across and 4 down give a bound of 5, which holds for each pixel
    // since no pixel exceeds either edge.
    const auto fill = [&](std::vector<RealExp>& out, mpfr_srcptr start, mpfr_srcptr centre, std::int32_t count) {
        out.resize(std::size_t(count));
        Mpfr edge(view.Precision);
        mpfr_set_zero(edge, 1);
        for (std::int32_t k = 0; k < count; ++k) {
            GridCoordinate(value, start, origin.Step, k);
            mpfr_sub(value, value, centre, MPFR_RNDN);
            // The offset is stored before the next line drops its sign.
            out[std::size_t(k)] = ToRealExp(value);
            mpfr_abs(value, value, MPFR_RNDN);
            mpfr_max(edge, edge, value, MPFR_RNDN);
        }
        mpfr_sqr(edge, edge, MPFR_RNDU);
        mpfr_add(largest, largest, edge, MPFR_RNDU);
    };
    fill(offsets.Re, origin.ReStart, referenceRe, view.Columns);
    fill(offsets.Im, origin.ImStart, referenceIm, view.Rows);
    mpfr_sqrt(largest, largest, MPFR_RNDU);
    // Rounded up a little more, so that the bound still holds for the offsets' roundings.
    mpfr_mul_d(largest, largest, 1.0 + 0x1p-40, MPFR_RNDU);
    // Rounding to nearest can lower the value here, but by about 2^-53 of itself at most, well
    // within the 2^-40 just added.
    offsets.Largest = ToRealExp(largest);
    return offsets;
}

void DeepPixelPoint(const DeepView& view, std::int32_t column, std::int32_t row, mpfr_prec_t bits, mpfr_ptr re,
                    mpfr_ptr im)
{
    // The view's texts are read again at the caller's `bits`, which may exceed the view's own
    // precision. The results are rounded to the precision `re` and `im` were created with.
    const GridOrigin origin(view, bits);
    GridCoordinate(re, origin.ReStart, origin.Step, column);
    GridCoordinate(im, origin.ImStart, origin.Step, row);
}
