#pragma once

#include "Dispatch.h"
#include "ErrorInfo.h"
#include "Guid.h"
#include "HResult.h"
#include "VariantError.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace ole {

class EOleError : public std::runtime_error {
public:
    explicit EOleError(const std::string& message, std::uint32_t helpContext = 0)
        : std::runtime_error(message), HelpContext(helpContext) {}
    std::uint32_t HelpContext;
};

// A failed platform call. Its message is the system's text for the code, else
// "OLE error XXXXXXXX".
class EOleSysError : public EOleError {
public:
    explicit EOleSysError(HRESULT code);
    // An empty message takes the code's text as above.
    EOleSysError(const std::string& message, HRESULT code, std::uint32_t helpContext = 0);
    HRESULT ErrorCode;
};

// A failed member call with the error information of the callee. Its message is the
// description, else the system's text for the code, else "OLE error XXXXXXXX".
class EOleException : public EOleSysError {
public:
    EOleException(const std::string& description, HRESULT code, const std::string& source,
                  const std::string& helpFile, std::uint32_t helpContext);
    std::string Source;
    std::string HelpFile;
};

class EOleRegistrationError : public EOleError {
public:
    using EOleError::EOleError;
};

// A type library description that cannot be loaded; the message says where and why.
class ETypeLibError : public EOleError {
public:
    using EOleError::EOleError;
};

// The message text for a failure code when nobody gave a description.
std::string oleErrorMessage(HRESULT hr);

// Raises EOleSysError for a failed platform call; returns on success.
void OleCheck(HRESULT hr);
[[noreturn]] void OleError(HRESULT hr);

// Client side of a member call: raises EOleException for a failure code, taking the
// thread's error information; returns on success.
void SafeCallCheck(HRESULT hr);
[[noreturn]] void SafeCallError(HRESULT hr);
// The same for a late-bound call that answered DISP_E_EXCEPTION (or another failure).
[[noreturn]] void DispatchInvokeError(HRESULT hr, const ExcepInfo& excepInfo);

// Server side: turns the exception being handled into a member's result: the error's
// own code when it is an EOleSysError with a negative one, else E_UNEXPECTED. Sets the
// thread's error information to the error's text, the given source and GUID and the
// error's help context.
HRESULT HandleSafeCallException(std::exception_ptr error, const GUID& iid, const std::string& source,
                                const std::string& helpFile = {}) noexcept;

// Runs a member's body at its boundary: S_OK, or the converted error.
template <class Body>
HRESULT SafeCall(const GUID& iid, const std::string& source, Body&& body) noexcept
{
    try {
        body();
        return S_OK;
    } catch (...) {
        return HandleSafeCallException(std::current_exception(), iid, source);
    }
}

} // namespace ole
