#pragma once

#include <stdexcept>
#include <string>

namespace rpc {

// A transport that cannot be set up: a runtime directory, key file or listening address
// that is unusable. The message is one line meant for the user.
class ERpcError : public std::runtime_error
{
public:
    explicit ERpcError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace rpc
