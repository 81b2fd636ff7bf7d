#pragma once

#include "Guid.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ole {

// What a failed call leaves for its caller, one slot per thread. Texts are UTF-8.
struct ErrorInfo {
    std::string description;
    std::string source;
    GUID guid;
    std::string helpFile;
    std::uint32_t helpContext = 0;

    bool operator==(const ErrorInfo&) const = default;
};

// Replaces the calling thread's error information.
void SetErrorInfo(const ErrorInfo& info);
// Takes the calling thread's error information out: a second call gives nothing.
std::optional<ErrorInfo> GetErrorInfo();
void ClearErrorInfo();

} // namespace ole
