/*
 * Converts a variant to another type by way of one common number form. VariantChangeType first
 * settles the cases that need no arithmetic: plain copies, clearing, refusals and text. For the
 * rest, numberOf reads the source into a Number, and the switch on the target type rounds it,
 * checks its range and stores it. Failures come back as result codes before dest is written.
 */
#include "Variant.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace ole {

namespace {

// A number read from a variant; long double holds every 64-bit integer exactly.
struct Number {
    long double value = 0;
    // False for sources that may carry a fraction; toInteger rounds those first.
    bool integral = true;
};

std::optional<Number> parseNumber(const QString& text)
{
    QByteArray s = text.trimmed().toLatin1();
    if (s.isEmpty())
        return std::nullopt;
    // The words give -1 and 0, the same numbers that numberOf reads from a VT_BOOL.
    if (s.compare("true", Qt::CaseInsensitive) == 0)
        return Number{-1, true};
    if (s.compare("false", Qt::CaseInsensitive) == 0)
        return Number{0, true};
    char* end = nullptr;
    long double v = std::strtold(s.constData(), &end);
    // The whole text must be used up: "12abc" stops at the a and is refused. NaN is refused too,
    // though strtold accepts the word.
    if (end != s.constData() + s.size() || std::isnan(v))
        return std::nullopt;
    // Marked as not integral even for "12", as the text may hold a fraction; "2.5" converted to
    // VT_I4 becomes 2.
    return Number{v, false};
}

// VT_EMPTY counts as zero; strings are parsed; anything else is no number.
std::optional<Number> numberOf(const Variant& v, HRESULT* failure)
{
    *failure = DISP_E_TYPEMISMATCH;
    switch (v.vt()) {
    case VT_EMPTY: return Number{0, true};
    case VT_I1: return Number{static_cast<long double>(v.i1()), true};
    case VT_UI1: return Number{static_cast<long double>(v.ui1()), true};
    case VT_I2: return Number{static_cast<long double>(v.i2()), true};
    case VT_UI2: return Number{static_cast<long double>(v.ui2()), true};
    case VT_I4: return Number{static_cast<long double>(v.i4()), true};
    case VT_UI4: return Number{static_cast<long double>(v.ui4()), true};
    case VT_I8: return Number{static_cast<long double>(v.i8()), true};
    case VT_UI8: return Number{static_cast<long double>(v.ui8()), true};
    case VT_INT: return Number{static_cast<long double>(v.intVal()), true};
    case VT_UINT: return Number{static_cast<long double>(v.uintVal()), true};
    case VT_BOOL: return Number{static_cast<long double>(v.boolVal() ? -1 : 0), true};
    case VT_R4: return Number{static_cast<long double>(v.r4()), false};
    case VT_R8: return Number{static_cast<long double>(v.r8()), false};
    case VT_DATE: return Number{static_cast<long double>(v.date()), false};
    // Undoes the currency scale: a stored 15000 reads as 1.5.
    case VT_CY: return Number{static_cast<long double>(v.cy().int64) / 10000.0L, false};
    case VT_BSTR: return parseNumber(v.bstr());
    default: return std::nullopt;
    }
}

template <class T>
std::optional<T> toInteger(Number n)
{
    // Rounding comes before the range check. For VT_I1, 127.4 becomes 127 and fits, while 127.5
    // becomes 128 and is out of range. Half to even, the default rounding mode, turns 2.5 into 2
    // and 3.5 into 4.
    long double x = n.integral ? n.value : std::nearbyintl(n.value); // half to even
    // The test is negated so that NaN, which fails every comparison, is refused as well. It must
    // precede the cast, because casting an out-of-range floating value to an integer is undefined.
    if (!(x >= static_cast<long double>(std::numeric_limits<T>::min())
          && x <= static_cast<long double>(std::numeric_limits<T>::max())))
        return std::nullopt;
    return static_cast<T>(x);
}

QString textOf(const Variant& v)
{
    switch (v.vt()) {
    case VT_EMPTY: return QString();
    case VT_BOOL: return v.boolVal() ? QStringLiteral("True") : QStringLiteral("False");
    // Seven digits hide the noise of a float widened to double: 0.1f gives 0.1, not
    // 0.100000001490116.
    case VT_R4: return QString::number(double(v.r4()), 'g', 7);
    case VT_R8: case VT_DATE: return QString::number(v.vt() == VT_R8 ? v.r8() : v.date(), 'g', 15);
    case VT_CY: return QString::number(double(v.cy().int64) / 10000.0, 'g', 19);
    case VT_I8: return QString::number(v.i8());
    case VT_UI8: return QString::number(v.ui8());
    // Only the integer types of up to 32 bits get here. VariantChangeType lets no array, null or
    // error through and copies a string source directly, so numberOf always yields a number to
    // dereference.
    default: {
        HRESULT ignored;
        auto n = numberOf(v, &ignored);
        return QString::number(static_cast<long long>(n->value));
    }
    }
}

} // namespace

// dest may be the same variant as src, since the source is fully read before dest is assigned. If
// dest holds a locked array, the assignment throws EVariantError instead of returning a code.
HRESULT VariantChangeType(Variant& dest, const Variant& src, VARTYPE vt)
{
    // Must stay ahead of the refusals below: a null, an error or an array can still be copied to
    // its own type.
    if (vt == VT_VARIANT || vt == src.vt()) {
        dest = src;
        return S_OK;
    }
    if (vt == VT_EMPTY) {
        dest = Variant();
        return S_OK;
    }
    if ((vt & VT_ARRAY) || src.isArray() || src.isNull() || vt == VT_NULL || vt == VT_ERROR
        || src.vt() == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    // VT_DISPATCH and VT_UNKNOWN end here, as do tags that name no type.
    if (!isScalarType(vt))
        return DISP_E_BADVARTYPE;

    if (vt == VT_BSTR) {
        if (!isScalarType(src.vt()) && !src.isEmpty())
            return DISP_E_TYPEMISMATCH;
        dest = Variant::fromBstr(textOf(src));
        return S_OK;
    }

    HRESULT failure;
    std::optional<Number> n = numberOf(src, &failure);
    if (!n)
        return failure;

    // Writes dest only when there is a value; nullopt stands for a result outside the target's
    // range.
    auto store = [&dest](std::optional<Variant> v) {
        if (!v)
            return DISP_E_OVERFLOW;
        dest = std::move(*v);
        return S_OK;
    };
    // Pairs a factory with its storage type. The value of tag is unused; it only carries T into
    // the lambda.
    auto integer = [&](auto make, auto tag) -> HRESULT {
        using T = decltype(tag);
        std::optional<T> i = toInteger<T>(*n);
        return store(i ? std::optional<Variant>(make(*i)) : std::nullopt);
    };

    switch (vt) {
    case VT_I1: return integer(Variant::fromI1, std::int8_t{});
    case VT_UI1: return integer(Variant::fromUI1, std::uint8_t{});
    case VT_I2: return integer(Variant::fromI2, std::int16_t{});
    case VT_UI2: return integer(Variant::fromUI2, std::uint16_t{});
    case VT_I4: return integer(Variant::fromI4, std::int32_t{});
    case VT_UI4: return integer(Variant::fromUI4, std::uint32_t{});
    case VT_I8: return integer(Variant::fromI8, std::int64_t{});
    case VT_UI8: return integer(Variant::fromUI8, std::uint64_t{});
    case VT_INT: return integer(Variant::fromInt, std::int32_t{});
    case VT_UINT: return integer(Variant::fromUInt, std::uint32_t{});
    case VT_BOOL: return store(Variant::fromBool(n->value != 0));
    case VT_R4:
        // Only finite numbers can overflow here, so an infinity passes through as an infinity,
        // while 1e39 is refused.
        if (std::isfinite(n->value) && std::fabs(n->value) > FLT_MAX)
            return DISP_E_OVERFLOW;
        return store(Variant::fromR4(static_cast<float>(n->value)));
    case VT_R8:
        if (std::isfinite(n->value) && std::fabs(n->value) > DBL_MAX)
            return DISP_E_OVERFLOW;
        return store(Variant::fromR8(static_cast<double>(n->value)));
    case VT_DATE:
        return store(Variant::fromDate(static_cast<double>(n->value)));
    case VT_CY: {
        // Scales first, then rounds to a whole number of ten-thousandths: 1.5 becomes 15000 and
        // 0.00004 becomes 0.
        std::optional<std::int64_t> i = toInteger<std::int64_t>(Number{n->value * 10000.0L, false});
        return store(i ? std::optional<Variant>(Variant::fromCy(CY{*i})) : std::nullopt);
    }
    // No type gets this far: isScalarType has passed vt, and VT_BSTR and VT_ERROR were dealt with
    // above.
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

} // namespace ole
