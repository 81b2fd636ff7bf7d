#pragma once

#include "ComObject.h"
#include "Dispatch.h"
#include "Guid.h"
#include "Variant.h"

#include <QString>

#include <atomic>

// A small interface of our own for driving the wire, with its object, stub and proxy.
inline constexpr ole::GUID IID_ITest = ole::GuidFromLiteral("{5E1C2A80-3F4B-4D6E-9A7C-1B2D3E4F5A6B}");
inline constexpr ole::GUID CLSID_Test = ole::GuidFromLiteral("{6F2D3B91-4A5C-4E7F-8B8D-2C3E4F5A6B7C}");
inline constexpr ole::GUID CLSID_TestProcess = ole::GuidFromLiteral("{7A3E4CA2-5B6D-4F80-9C9E-3D4F5A6B7C8D}");
inline constexpr char TestSource[] = "FernolTest.Test";
inline constexpr char TestHelpFile[] = "test.hlp";
inline constexpr std::uint32_t TestHelpContext = 77;

class ITest : public ole::IDispatch
{
public:
    using Base = ole::IDispatch;
    static constexpr ole::GUID interfaceId = IID_ITest;

    virtual ole::HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) = 0; // slot 7, dispatch id 1
    // Fails with the code and description, leaving full error information. Slot 8, id 2.
    virtual ole::HRESULT Fail(std::int32_t code, const QString& description) = 0;
    virtual ole::HRESULT Echo(const ole::Variant& in, ole::Variant* out) = 0; // slot 9
    // Pumps events until a call of another connection has been served. Slot 10.
    virtual ole::HRESULT Pump() = 0;
    // Blocks without pumping until the test lets it go. Slot 11.
    virtual ole::HRESULT Hang() = 0;

protected:
    ~ITest() = default;
};

// What the server side has seen, for the tests to check.
struct TestCounters
{
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> adds{0};
    std::atomic<bool> pumping{false};
    std::atomic<bool> hanging{false};
};
TestCounters& testCounters();
// Lets a hanging call return.
void releaseHang();

// Registers the stub and the proxy of ITest (once per process).
void registerTestInterface();
// Registers the class of test objects under clsid; returns the cookie.
int registerTestClass(const ole::GUID& clsid);
