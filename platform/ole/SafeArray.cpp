/*
 * Implements a multi-dimensional array of scalars over one flat byte buffer. Each creating
 * constructor goes through checkedByteSize, which validates type and bounds and gives the exact
 * buffer size, so the later index and size arithmetic can rely on those limits. Copies share the
 * buffer through QByteArray until a write, except when the source is locked. Moves carry the
 * buffer and its lock count together.
 */
#include "SafeArray.h"

#include "VariantError.h"

#include <limits>
#include <string>
#include <utility>

namespace ole {

namespace {
[[noreturn]] void creationError(const std::string& why)
{
    throw EVariantError("Error creating variant or safe array: " + why);
}

// Multiplies the element size by each count: 4-byte elements in 10 by 20 give 800. A count of 0 is
// allowed and gives an array without bytes.
std::size_t checkedByteSize(VARTYPE elementType, const std::vector<SafeArrayBound>& bounds)
{
    // Size 0 is how elementSizeOf marks a type that cannot be an element.
    std::uint32_t size = elementSizeOf(elementType);
    if (size == 0)
        creationError("element type " + varTypeText(elementType) + " cannot be held in an array");
    if (bounds.empty())
        creationError("no dimensions");
    std::int64_t bytes = size;
    for (const SafeArrayBound& b : bounds) {
        if (b.count < 0)
            creationError("negative element count");
        // Computed in 64 bits so that the sum cannot wrap before the check. Lower bound 2147483647
        // with count 1 passes; count 2 is refused.
        std::int64_t upper = std::int64_t(b.lowerBound) + b.count - 1;
        if (upper > std::numeric_limits<std::int32_t>::max() || upper < std::numeric_limits<std::int32_t>::min())
            creationError("upper bound outside 32 bits");
        bytes *= b.count; // below 2^62: bytes was at most 2^31 before
        // Must be tested after each dimension, not once at the end: it keeps bytes small enough
        // for the next multiplication to fit 64 bits.
        if (bytes > SafeArray::maxBytes)
            creationError("size above 2147483647 bytes");
    }
    return static_cast<std::size_t>(bytes);
}
} // namespace

SafeArray::SafeArray(VARTYPE elementType, std::vector<SafeArrayBound> bounds)
    : elementType_(elementType), bounds_(std::move(bounds))
{
    // Reads the members, because the bounds parameter has already been moved from.
    data_ = QByteArray(static_cast<qsizetype>(checkedByteSize(elementType_, bounds_)), '\0');
}

SafeArray::SafeArray(VARTYPE elementType, std::vector<SafeArrayBound> bounds, std::vector<std::uint8_t> data)
    : SafeArray(elementType, std::move(bounds),
                QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())))
{
}

SafeArray::SafeArray(VARTYPE elementType, std::vector<SafeArrayBound> bounds, QByteArray data)
    : elementType_(elementType), bounds_(std::move(bounds))
{
    std::size_t expected = checkedByteSize(elementType_, bounds_);
    // An exact match is required; neither padding nor a short buffer is accepted.
    if (static_cast<std::size_t>(data.size()) != expected)
        creationError("data of " + std::to_string(data.size()) + " bytes for " + std::to_string(expected)
                      + " bytes of elements");
    data_ = std::move(data);
}

SafeArray::SafeArray(const SafeArray& other)
    : elementType_(other.elementType_), bounds_(other.bounds_), data_(other.data_)
{
    // Detaching the new array, not the source, leaves the lock holder's pointer valid and its
    // later writes out of this copy.
    if (other.lockCount_ > 0)
        data_.detach();
}

// The buffer itself changes owner, so its lock count goes along and the source ends up unlocked.
SafeArray::SafeArray(SafeArray&& other) noexcept
    : elementType_(other.elementType_), bounds_(std::move(other.bounds_)), data_(std::move(other.data_)),
      lockCount_(std::exchange(other.lockCount_, 0))
{
}

SafeArray& SafeArray::operator=(const SafeArray& other)
{
    if (this != &other) {
        // Copying first means that a failed allocation leaves the target as it was.
        SafeArray copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SafeArray& SafeArray::operator=(SafeArray&& other) noexcept
{
    elementType_ = other.elementType_;
    bounds_ = std::move(other.bounds_);
    data_ = std::move(other.data_);
    lockCount_ = std::exchange(other.lockCount_, 0);
    return *this;
}

std::int32_t SafeArray::lowerBound(std::int32_t dim) const
{
    if (dim < 1 || dim > dimensions())
        throw EVariantError("Variant or safe array index out of bounds");
    return bounds_[dim - 1].lowerBound;
}

std::int32_t SafeArray::upperBound(std::int32_t dim) const
{
    if (dim < 1 || dim > dimensions())
        throw EVariantError("Variant or safe array index out of bounds");
    const SafeArrayBound& b = bounds_[dim - 1];
    // Lower bound 1 with count 5 gives 5; an empty dimension gives one less than its lower bound.
    // The sum needs 64 bits: 2147483647 + 1 - 1 would overflow halfway in 32.
    return static_cast<std::int32_t>(std::int64_t(b.lowerBound) + b.count - 1);
}

std::size_t SafeArray::elementCount() const
{
    std::size_t n = 1;
    for (const SafeArrayBound& b : bounds_)
        n *= static_cast<std::size_t>(b.count);
    return n;
}

void SafeArray::unlock() const
{
    // Locks nest: two calls of lock() need two of unlock(). Refusing at 0 keeps the count from
    // going negative.
    if (lockCount_ <= 0)
        throw EVariantError("Variant or safe array is not locked");
    --lockCount_;
}

bool SafeArray::operator==(const SafeArray& other) const
{
    // Elements are compared as raw bytes, and bounds count too: the same five elements indexed
    // from 0 and from 1 are not equal.
    return elementType_ == other.elementType_ && bounds_ == other.bounds_ && data_ == other.data_;
}

} // namespace ole
