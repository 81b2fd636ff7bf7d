#pragma once

#include "Variant.h"

#include <cstdint>
#include <vector>

namespace ole {

// A variant holding a new zero-filled array. bounds are (low, high) pairs, one per
// dimension, leftmost first: {0, 51} is a 52-element vector. Errors: EVariantError
// "Error creating variant or safe array: ..." (see SafeArray), also for an odd count.
Variant VarArrayCreate(const std::vector<std::int32_t>& bounds, VARTYPE elementType);

// Direct access to the array data of v; EVariantError "Variant is not an array" when v
// holds none. Every lock needs its unlock; prefer VarArrayLockGuard.
std::uint8_t* VarArrayLock(Variant& v);
const std::uint8_t* VarArrayLock(const Variant& v);
void VarArrayUnlock(const Variant& v);

std::int32_t VarArrayDimCount(const Variant& v);
std::int32_t VarArrayLowBound(const Variant& v, std::int32_t dim);
std::int32_t VarArrayHighBound(const Variant& v, std::int32_t dim);

// Locks for its lifetime. The variant must outlive the guard.
class VarArrayLockGuard {
public:
    explicit VarArrayLockGuard(Variant& v) : v_(v), data_(VarArrayLock(v)) {}
    VarArrayLockGuard(const VarArrayLockGuard&) = delete;
    VarArrayLockGuard& operator=(const VarArrayLockGuard&) = delete;
    ~VarArrayLockGuard() { v_.array().unlock(); }

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return v_.array().byteSize(); }

private:
    Variant& v_;
    std::uint8_t* data_;
};

// Read-only access to a variant the caller may not change.
class VarArrayConstLockGuard {
public:
    explicit VarArrayConstLockGuard(const Variant& v) : v_(v), data_(VarArrayLock(v)) {}
    VarArrayConstLockGuard(const VarArrayConstLockGuard&) = delete;
    VarArrayConstLockGuard& operator=(const VarArrayConstLockGuard&) = delete;
    ~VarArrayConstLockGuard() { v_.array().unlock(); }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return v_.array().byteSize(); }

private:
    const Variant& v_;
    const std::uint8_t* data_;
};

} // namespace ole
