#include "HResult.h"

#include <cstdio>

namespace ole {

namespace {
struct Text {
    HRESULT hr;
    const char* text;
};

// Windows' own English wording, final period where Windows has one.
constexpr Text systemTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "Incorrect function."},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_ACCESSDENIED, "Access is denied."},
    {E_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {CO_E_CLASSSTRING, "Invalid class string"},
    {CO_E_SERVER_EXEC_FAILURE, "Server execution failed"},
    {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
    {RPC_S_SERVER_TOO_BUSY, "The RPC server is too busy to complete this operation."},
    {RPC_S_CALL_FAILED, "The remote procedure call failed."},
    {RPC_E_INVALID_DATA, "Received data is invalid."},
    {RPC_E_SERVERFAULT, "The server threw an exception."},
    {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients."},
    {RPC_E_TIMEOUT, "This operation returned because the timeout period expired."},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_UNKNOWNNAME, "Unknown name."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_ARRAYISLOCKED, "Memory is locked."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {TYPE_E_ELEMENTNOTFOUND, "Element not found."},
};
} // namespace

std::optional<std::string> systemMessage(HRESULT hr)
{
    // Codes must match exactly, and the first entry wins if one is ever listed twice. Success
    // codes have entries too (S_FALSE gives "Incorrect function."), so finding a text does not
    // mean that the call failed.
    for (const Text& t : systemTexts)
        if (t.hr == hr)
            return std::string(t.text);
    return std::nullopt;
}

std::string hresultHex(HRESULT hr)
{
    // Eight digits and the terminator.
    char buf[9];
    // The unsigned cast keeps the bit pattern that a negative code has: E_FAIL prints as 80004005.
    // Small codes are padded with zeros, so S_FALSE prints as 00000001.
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return buf;
}

} // namespace ole
