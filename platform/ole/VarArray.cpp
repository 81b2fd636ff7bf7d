/*
 * Builds array variants from (low, high) pairs and passes locking and bound queries on to the
 * SafeArray inside a variant, where Variant::array() throws if there is none.
 */
#include "VarArray.h"

namespace ole {

Variant VarArrayCreate(const std::vector<std::int32_t>& bounds, VARTYPE elementType)
{
    if (bounds.size() % 2 != 0)
        throw EVariantError("Error creating variant or safe array: bounds must come in (low, high) pairs");
    std::vector<SafeArrayBound> dims;
    for (std::size_t i = 0; i < bounds.size(); i += 2) {
        // Worked out in 64 bits, as the span of two 32-bit bounds can overflow 32. {0, 51} gives
        // 52; {0, -1} gives 0, which passes the check below.
        std::int64_t count = std::int64_t(bounds[i + 1]) - bounds[i] + 1;
        if (count < 0)
            throw EVariantError("Error creating variant or safe array: negative element count");
        if (count > 2147483647)
            throw EVariantError("Error creating variant or safe array: size above 2147483647 bytes");
        dims.push_back({bounds[i], static_cast<std::int32_t>(count)});
    }
    return Variant(SafeArray(elementType, std::move(dims)));
}

std::uint8_t* VarArrayLock(Variant& v)
{
    SafeArray& a = v.array();
    a.lock();
    return a.data();
}

const std::uint8_t* VarArrayLock(const Variant& v)
{
    const SafeArray& a = v.array();
    a.lock();
    return a.data();
}

void VarArrayUnlock(const Variant& v) { v.array().unlock(); }

// A variant without an array has 0 dimensions here, while the bound functions below throw for it.
std::int32_t VarArrayDimCount(const Variant& v) { return v.isArray() ? v.array().dimensions() : 0; }

std::int32_t VarArrayLowBound(const Variant& v, std::int32_t dim) { return v.array().lowerBound(dim); }

std::int32_t VarArrayHighBound(const Variant& v, std::int32_t dim) { return v.array().upperBound(dim); }

} // namespace ole
