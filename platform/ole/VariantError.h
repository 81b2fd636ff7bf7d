#pragma once

#include <stdexcept>
#include <string>

namespace ole {

// Misuse of a variant or safe array: wrong type, not an array, bad bounds, locked.
class EVariantError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace ole
