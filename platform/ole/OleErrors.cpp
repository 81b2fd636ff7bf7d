/*
 * Carries errors across call boundaries in both directions. On the server side
 * HandleSafeCallException turns an exception into a result code and leaves its text in the
 * thread's error slot. On the client side SafeCallError takes that record out and raises
 * EOleException from it, while DispatchInvokeError does the same from an ExcepInfo. OleCheck and
 * OleError use the code alone and leave the slot untouched.
 */
#include "OleErrors.h"

namespace ole {

std::string oleErrorMessage(HRESULT hr)
{
    if (auto text = systemMessage(hr))
        return *text;
    return "OLE error " + hresultHex(hr);
}

EOleSysError::EOleSysError(HRESULT code) : EOleSysError(std::string(), code) {}

// The text is settled here because the runtime_error base fixes what() at construction.
EOleSysError::EOleSysError(const std::string& message, HRESULT code, std::uint32_t helpContext)
    : EOleError(message.empty() ? oleErrorMessage(code) : message, helpContext), ErrorCode(code)
{
}

EOleException::EOleException(const std::string& description, HRESULT code, const std::string& source,
                             const std::string& helpFile, std::uint32_t helpContext)
    : EOleSysError(description, code, helpContext), Source(source), HelpFile(helpFile)
{
}

void OleCheck(HRESULT hr)
{
    if (FAILED(hr))
        OleError(hr);
}

void OleError(HRESULT hr) { throw EOleSysError(hr); }

void SafeCallCheck(HRESULT hr)
{
    if (FAILED(hr))
        SafeCallError(hr);
}

void SafeCallError(HRESULT hr)
{
    // Taking the record empties the slot, so a later failure cannot pick up this call's text.
    if (auto info = GetErrorInfo())
        throw EOleException(info->description, hr, info->source, info->helpFile, info->helpContext);
    throw EOleException(std::string(), hr, std::string(), std::string(), 0);
}

void DispatchInvokeError(HRESULT hr, const ExcepInfo& excepInfo)
{
    // With scode E_ACCESSDENIED and no description, the exception carries that code and reads
    // "Access is denied." Only DISP_E_EXCEPTION makes excepInfo meaningful; for other codes it is
    // ignored.
    if (hr == DISP_E_EXCEPTION) {
        // The member's own code when it gave one; else the dispatch code stands.
        HRESULT code = FAILED(excepInfo.scode) ? excepInfo.scode : hr;
        throw EOleException(excepInfo.description, code, excepInfo.source, excepInfo.helpFile,
                            excepInfo.helpContext);
    }
    throw EOleException(std::string(), hr, std::string(), std::string(), 0);
}

HRESULT HandleSafeCallException(std::exception_ptr error, const GUID& iid, const std::string& source,
                                const std::string& helpFile) noexcept
{
    HRESULT result = E_UNEXPECTED;
    try {
        ErrorInfo info;
        info.source = source;
        info.guid = iid;
        info.helpFile = helpFile;
        try {
            // Rethrowing lets the handlers sort the error by type. They must run from most to
            // least derived, or EOleError would catch an EOleSysError and lose its code.
            std::rethrow_exception(error);
        } catch (const EOleSysError& e) {
            // An exception may carry a success code such as S_FALSE; passing it on would make the
            // failed call look successful, so E_UNEXPECTED stays.
            if (FAILED(e.ErrorCode))
                result = e.ErrorCode;
            info.description = e.what();
            info.helpContext = e.HelpContext;
        } catch (const EOleError& e) {
            info.description = e.what();
            info.helpContext = e.HelpContext;
        } catch (const std::exception& e) {
            info.description = e.what();
        } catch (...) {
            // Not one of ours: the code's system text will have to do.
        }
        // Stored even when the description is empty, so that an older record does not survive this
        // failure.
        SetErrorInfo(info);
    } catch (...) {
        // Out of memory while recording it: the code alone still reaches the caller.
    }
    return result;
}

} // namespace ole
