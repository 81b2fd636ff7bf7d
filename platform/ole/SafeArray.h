#pragma once

#include "VarType.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ole {

// One dimension: its lower bound and its number of elements.
struct SafeArrayBound {
    std::int32_t lowerBound = 0;
    std::int32_t count = 0;
    bool operator==(const SafeArrayBound&) const = default;
};

// A rectangular array of one scalar element type with its raw little-endian element
// bytes. Dimensions are listed leftmost index first; the data is stored with the first
// dimension's index changing fastest, as automation lays arrays out.
// A copy is a value of its own that starts unlocked. Its bytes are shared until one side
// writes (non-const data()), so a pixel buffer is not copied on its way through a get,
// the wire codec and a put; a locked array is copied at once, since the lock's pointer
// may be writing into it. Write only through a lock.
// Creation refuses, with EVariantError "Error creating variant or safe array: ...",
// an element type that is no scalar, no dimension, a negative count, an upper bound
// outside 32 bits, or a data size above 2147483647 bytes.
class SafeArray {
public:
    static constexpr std::int64_t maxBytes = 2147483647;

    SafeArray(VARTYPE elementType, std::vector<SafeArrayBound> bounds);
    // Also checks that data holds exactly the elements' bytes.
    SafeArray(VARTYPE elementType, std::vector<SafeArrayBound> bounds, std::vector<std::uint8_t> data);
    // Takes the bytes as they are, without copying them.
    SafeArray(VARTYPE elementType, std::vector<SafeArrayBound> bounds, QByteArray data);
    SafeArray(const SafeArray& other);
    SafeArray(SafeArray&& other) noexcept;
    SafeArray& operator=(const SafeArray& other);
    SafeArray& operator=(SafeArray&& other) noexcept;
    ~SafeArray() = default;

    VARTYPE elementType() const { return elementType_; }
    std::uint32_t elementSize() const { return elementSizeOf(elementType_); }
    const std::vector<SafeArrayBound>& bounds() const { return bounds_; }
    std::int32_t dimensions() const { return static_cast<std::int32_t>(bounds_.size()); }
    // dim counts from 1, as VarArrayLowBound does; EVariantError
    // "Variant or safe array index out of bounds" for a dimension it lacks.
    std::int32_t lowerBound(std::int32_t dim) const;
    std::int32_t upperBound(std::int32_t dim) const;
    std::size_t elementCount() const;
    std::size_t byteSize() const { return static_cast<std::size_t>(data_.size()); }

    // The bytes as they are held (shared with whoever takes a copy) and as a vector.
    const QByteArray& byteArray() const { return data_; }
    std::vector<std::uint8_t> bytes() const { return {data(), data() + byteSize()}; }
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(data_.data()); }
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(data_.constData()); }

    // Direct access is counted so that nobody frees or replaces data in use.
    std::int32_t lockCount() const { return lockCount_; }
    void lock() const { ++lockCount_; }
    // EVariantError "Variant or safe array is not locked" when it is not.
    void unlock() const;

    // Same type, bounds and bytes; the lock count does not matter.
    bool operator==(const SafeArray& other) const;

private:
    VARTYPE elementType_;
    std::vector<SafeArrayBound> bounds_;
    QByteArray data_;
    mutable std::int32_t lockCount_ = 0;
};

} // namespace ole
