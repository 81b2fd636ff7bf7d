/*
 * Implements the ITest object that RPC tests call, with the proxy and stub that carry its calls. A
 * TestProxy method packs its arguments as variants under a slot number; testStub checks them,
 * calls the object and hands back the result, so the slot numbers 7 to 11 must agree in both.
 * Counters and a semaphore, shared by the whole process, let a test watch and steer a call that is
 * still under way.
 */
#include "TestInterface.h"

#include "ClassObjects.h"
#include "ErrorInfo.h"
#include "OleErrors.h"
#include "Proxy.h"
#include "ProxyRegistry.h"
#include "StubRegistry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QTimer>

using namespace ole;

namespace {

// One semaphore serves all objects. A release made while nothing hangs is kept, and the next Hang
// then returns at once.
QSemaphore& hangRelease()
{
    static QSemaphore semaphore;
    return semaphore;
}

class TestObject : public ComObject<ITest>
{
public:
    TestObject() { ++testCounters().created; }
    ~TestObject() override { ++testCounters().destroyed; }

    HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) override
    {
        // Pump waits for this count to change. The sum below is formed unsigned so that overflow
        // wraps: 2147483647 + 1 gives -2147483648.
        ++testCounters().adds;
        *sum = std::int32_t(std::uint32_t(a) + std::uint32_t(b));
        return S_OK;
    }
    HRESULT Fail(std::int32_t code, const QString& description) override
    {
        // The error is really thrown, so that HandleSafeCallException gets a live exception to
        // turn into the HRESULT. Code 0 takes the path of a plain C++ exception; other codes
        // travel in an EOleSysError together with the help context.
        try {
            if (code == 0)
                throw std::runtime_error(description.toStdString());
            throw EOleSysError(description.toStdString(), code, TestHelpContext);
        } catch (...) {
            return HandleSafeCallException(std::current_exception(), IID_ITest, TestSource, TestHelpFile);
        }
    }
    HRESULT Echo(const Variant& in, Variant* out) override
    {
        *out = in;
        return S_OK;
    }
    HRESULT Pump() override
    {
        // Only an Add that arrives during this call counts. It has to be dispatched by the nested
        // event loop below, so success shows that the thread took another call in the middle of
        // this one; after 20 seconds without one the call fails.
        const int before = testCounters().adds;
        testCounters().pumping = true;
        QTimer wake; // WaitForMoreEvents must come back to look at the counter
        wake.start(20);
        const QDeadlineTimer giveUp(20000);
        while (testCounters().adds == before && !giveUp.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        testCounters().pumping = false;
        if (testCounters().adds == before) {
            SetErrorInfo({"No other call arrived", TestSource, IID_ITest, {}, 0});
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT Hang() override
    {
        testCounters().hanging = true;
        // Unlike Pump, this blocks the thread without dispatching events. It returns S_OK whether
        // released or timed out after 30 seconds.
        hangRelease().tryAcquire(1, 30000);
        testCounters().hanging = false;
        return S_OK;
    }

    HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, std::shared_ptr<const InterfaceInfo>*) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const QStringList& names, std::vector<DISPID>* ids) override
    {
        ids->clear();
        HRESULT hr = S_OK;
        // An unknown name does not end the search, so ids keeps one entry per name: "add", "Foo"
        // gives 1 and DISPID_UNKNOWN, with DISP_E_UNKNOWNNAME as the result.
        for (const QString& name : names) {
            if (name.compare(QLatin1String("Add"), Qt::CaseInsensitive) == 0)
                ids->push_back(1);
            else if (name.compare(QLatin1String("Fail"), Qt::CaseInsensitive) == 0)
                ids->push_back(2);
            else {
                ids->push_back(DISPID_UNKNOWN);
                hr = DISP_E_UNKNOWNNAME;
            }
        }
        return hr;
    }
    HRESULT Invoke(DISPID id, std::uint16_t flags, const std::vector<Variant>& args, Variant* result,
                   ExcepInfo* excepInfo, std::uint32_t* argErr) override
    {
        // The ids are those GetIDsOfNames gives out. Arguments are taken in declaration order,
        // args[0] being the first, and argErr is the index of the one with the wrong type.
        if ((id != 1 && id != 2) || !(flags & DISPATCH_METHOD))
            return DISP_E_MEMBERNOTFOUND;
        if (args.size() != 2)
            return DISP_E_BADPARAMCOUNT;
        if (args[0].vt() != VT_I4) {
            *argErr = 0;
            return DISP_E_TYPEMISMATCH;
        }
        if (id == 1) {
            if (args[1].vt() != VT_I4) {
                *argErr = 1;
                return DISP_E_TYPEMISMATCH;
            }
            std::int32_t sum = 0;
            Add(args[0].i4(), args[1].i4(), &sum);
            *result = Variant::fromI4(sum);
            return S_OK;
        }
        // A second argument that is not a string becomes an empty description instead of a type
        // mismatch.
        const HRESULT hr = Fail(args[0].i4(), args[1].vt() == VT_BSTR ? args[1].bstr() : QString());
        // With excepInfo, Fail's code moves into scode and the caller gets DISP_E_EXCEPTION;
        // without it, the caller gets Fail's code itself.
        if (excepInfo) {
            const std::optional<ErrorInfo> info = GetErrorInfo();
            *excepInfo = {};
            excepInfo->description = info ? info->description : std::string();
            excepInfo->source = info ? info->source : std::string();
            excepInfo->scode = hr;
            return DISP_E_EXCEPTION;
        }
        return hr;
    }
};

HRESULT testStub(IUnknown* object, int opnum, std::vector<Variant>& args, Variant& ret)
{
    // The cast is unchecked: object must be an ITest, which is why this stub is registered under
    // IID_ITest alone.
    auto* test = static_cast<ITest*>(object);
    // Compares the count before the types, so that no index runs past args and i4() or bstr() is
    // called only on a matching variant.
    auto argsAre = [&](std::initializer_list<VARTYPE> types) {
        if (args.size() != types.size())
            return false;
        std::size_t i = 0;
        for (VARTYPE vt : types)
            if (args[i++].vt() != vt)
                return false;
        return true;
    };
    switch (opnum) {
    case 7: {
        if (!argsAre({VT_I4, VT_I4}))
            return DISP_E_TYPEMISMATCH;
        std::int32_t sum = 0;
        const HRESULT hr = test->Add(args[0].i4(), args[1].i4(), &sum);
        ret = Variant::fromI4(sum);
        return hr;
    }
    case 8:
        return argsAre({VT_I4, VT_BSTR}) ? test->Fail(args[0].i4(), args[1].bstr()) : DISP_E_TYPEMISMATCH;
    case 9:
        return args.size() == 1 ? test->Echo(args[0], &ret) : DISP_E_BADPARAMCOUNT;
    case 10:
        return test->Pump();
    case 11:
        return test->Hang();
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

class TestProxy : public rpc::Proxy<ITest>
{
public:
    using Proxy::Proxy;

    HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) override
    {
        Variant ret;
        const HRESULT hr = callSlot(7, {Variant::fromI4(a), Variant::fromI4(b)}, &ret);
        // On failure ret holds no sum to read, so the caller's value is left as it was.
        if (SUCCEEDED(hr))
            *sum = ret.i4();
        return hr;
    }
    HRESULT Fail(std::int32_t code, const QString& description) override
    {
        return callSlot(8, {Variant::fromI4(code), Variant::fromBstr(description)});
    }
    HRESULT Echo(const Variant& in, Variant* out) override { return callSlot(9, {in}, out); }
    HRESULT Pump() override { return callSlot(10); }
    HRESULT Hang() override { return callSlot(11); }
};

} // namespace

TestCounters& testCounters()
{
    // Totals over all TestObjects in the process; nothing here sets them back between tests.
    static TestCounters counters;
    return counters;
}

void releaseHang()
{
    // Lets one Hang go; several hanging calls need as many releases.
    hangRelease().release();
}

void registerTestInterface()
{
    rpc::registerStub(IID_ITest, testStub);
    rpc::registerProxy(IID_ITest, [](rpc::ObjectRef ref) {
        return ComPtr<IUnknown>(static_cast<ITest*>(new TestProxy(std::move(ref))));
    });
}

int registerTestClass(const GUID& clsid)
{
    // The factory makes a new TestObject each time it runs, so created grows with every object
    // asked for.
    return rpc::registerClassObject(clsid, [] { return MakeComObject<TestObject, IUnknown>(); });
}
