/*
 * Implements the calculator interface for tests by storing values instead of computing. Each
 * interface method hands its name, with any argument as text, and a small body to member(), which
 * notes the call, runs the test's hook and then either answers the preset failure or runs the body
 * under SafeCall.
 */
#include "FakeFernolCalc.h"

#include "ErrorInfo.h"
#include "OleErrors.h"

#include <stdexcept>

// Paired with the destructor, so a test can tell from liveCount whether every reference was
// released.
FakeFernolCalc::FakeFernolCalc()
{
    ++liveCount;
}

FakeFernolCalc::~FakeFernolCalc()
{
    --liveCount;
}

namespace {

// Doubles with every digit, so a test sees the exact value sent.
QString Exact(double value) { return QString::number(value, 'g', 17); }
// The overload lets FAKE_PROPERTY use one setter body for both integer and double properties.
QString Exact(std::int32_t value) { return QString::number(value); }

} // namespace

// The call is noted even if it then fails. The hook runs before failure is read, so a code set
// there already applies to this call. On failure the body is skipped and output arguments stay
// untouched.
template <class Body>
ole::HRESULT FakeFernolCalc::member(const QString& call, Body&& body)
{
    calls << call;
    if (onCall)
        onCall(call);
    if (ole::FAILED(failure)) {
        // Otherwise the caller could read the error text left by an earlier call.
        ole::ClearErrorInfo();
        return failure;
    }
    return ole::SafeCall(IID_IFernolCalc, "FernolServ.FernolCalc", std::forward<Body>(body));
}

ole::HRESULT FakeFernolCalc::Shutdown()
{
    // Thrown inside the body, so it passes through SafeCall like a server's own error; a preset
    // failure takes precedence.
    return member("Shutdown", [] { throw std::runtime_error("Shutdown refused"); });
}

// Name has to be both the interface's property and a field of CalcParams, since it is pasted into
// the method names and into values.Name.
#define FAKE_PROPERTY(Name, Type)                                                                        \
    ole::HRESULT FakeFernolCalc::Get_##Name(Type* Value)                                                 \
    {                                                                                                    \
        return member("Get_" #Name, [&] { *Value = values.Name; });                                      \
    }                                                                                                    \
    ole::HRESULT FakeFernolCalc::Set_##Name(Type Value)                                                  \
    {                                                                                                    \
        return member(QStringLiteral("Set_" #Name " %1").arg(Exact(Value)), [&] { values.Name = Value; }); \
    }

FAKE_PROPERTY(ColStart, std::int32_t)
FAKE_PROPERTY(Cols, std::int32_t)
FAKE_PROPERTY(Lines, std::int32_t)
FAKE_PROPERTY(CurLine, std::int32_t)
FAKE_PROPERTY(ReStart, double)
FAKE_PROPERTY(ImStart, double)
FAKE_PROPERTY(ReStep, double)
FAKE_PROPERTY(ImStep, double)
FAKE_PROPERTY(IterMax, std::int32_t)

#undef FAKE_PROPERTY

ole::HRESULT FakeFernolCalc::StartCalc()
{
    // Only sets the flag. Nothing finishes by itself, so it stays set until StopCalc or the test
    // clears it.
    return member("StartCalc", [&] { calculating = true; });
}

ole::HRESULT FakeFernolCalc::StopCalc()
{
    return member("StopCalc", [&] { calculating = false; });
}

ole::HRESULT FakeFernolCalc::Get_Calculating(ole::VARIANT_BOOL* Value)
{
    return member("Get_Calculating", [&] { *Value = calculating ? ole::VARIANT_TRUE : ole::VARIANT_FALSE; });
}

ole::HRESULT FakeFernolCalc::Get_VPixels(ole::Variant* Value)
{
    return member("Get_VPixels", [&] { *Value = pixels; });
}

ole::HRESULT FakeFernolCalc::Set_VPixels(const ole::Variant& Value)
{
    return member(QStringLiteral("Set_VPixels %1").arg(QString::fromStdString(Value.describe())),
                  [&] { pixels = Value; });
}

ole::HRESULT FakeFernolCalc::SetAll(const ole::Variant& Params)
{
    // ReadCalcParams finishes before the assignment, so if it throws the old values remain, though
    // the call is noted.
    return member(QStringLiteral("SetAll %1").arg(QString::fromStdString(Params.describe())),
                  [&] { values = ReadCalcParams(Params); });
}
