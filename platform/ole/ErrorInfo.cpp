/*
 * Holds each thread's last error record in an optional slot; reading moves the record out, leaving
 * the slot empty.
 */
#include "ErrorInfo.h"

#include <utility>

namespace ole {

namespace {
thread_local std::optional<ErrorInfo> threadErrorInfo;
}

void SetErrorInfo(const ErrorInfo& info) { threadErrorInfo = info; }

std::optional<ErrorInfo> GetErrorInfo() { return std::exchange(threadErrorInfo, std::nullopt); }

void ClearErrorInfo() { threadErrorInfo.reset(); }

} // namespace ole
