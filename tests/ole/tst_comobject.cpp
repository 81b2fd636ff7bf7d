/*
 * Tests the reference counting and interface lookup of ComObject together with the ownership rules
 * of ComPtr. Counter is a small object with two interfaces, one extra id answered by hand, and a
 * count of live instances. The tests pass Counters between ComPtrs and compare refCount() after
 * the steps that matter. cleanup() then demands that no instance is left, so a lost or surplus
 * reference shows up in the test that caused it.
 */
#include "ComObject.h"
#include "ComPtr.h"
#include "Dispatch.h"

#include <QTest>

using namespace ole;

namespace {

int liveObjects = 0;

class ICounter : public IDispatch {
public:
    using Base = IDispatch;
    // The id that QueryInterface compares for this interface; the parent's id is a separate one,
    // reached through Base.
    static constexpr GUID interfaceId = GuidFromLiteral("{6E3C1B10-0000-4000-8000-000000000001}");
    virtual int value() = 0;
};

// Derives from IUnknown apart from ICounter, so a Counter contains two IUnknown parts at different
// addresses.
class INamed : public IUnknown {
public:
    using Base = IUnknown;
    static constexpr GUID interfaceId = GuidFromLiteral("{6E3C1B10-0000-4000-8000-000000000002}");
    virtual QString name() = 0;
};

constexpr GUID IID_IExtra = GuidFromLiteral("{6E3C1B10-0000-4000-8000-000000000003}");
constexpr GUID IID_INowhere = GuidFromLiteral("{6E3C1B10-0000-4000-8000-000000000004}");

class Counter : public ComObject<ICounter, INamed> {
public:
    Counter() { ++liveObjects; }
    ~Counter() override { --liveObjects; }

    int value() override { return 42; }
    QString name() override { return QStringLiteral("counter"); }

    // The IDispatch methods are here because ICounter demands them. A count of 0 says that there
    // is no type information, and the others answer E_NOTIMPL.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, std::shared_ptr<const InterfaceInfo>*) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const QStringList&, std::vector<DISPID>*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, std::uint16_t, const std::vector<Variant>&, Variant*, ExcepInfo*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }

protected:
    // Hands out the INamed part for an id that is not in the list, as a proxy might.
    HRESULT queryOtherInterface(const GUID& iid, void** object) override
    {
        if (iid != IID_IExtra)
            return E_NOINTERFACE;
        // The caller gets a bare void*, so it must hold the address of the INamed part; the
        // address of the Counter could be a different one.
        auto* named = static_cast<INamed*>(this);
        // The returned pointer carries a reference of its own, which the caller has to release.
        named->AddRef();
        *object = named;
        return S_OK;
    }
};

} // namespace

Q_DECLARE_METATYPE(ole::GUID)

class TestComObject : public QObject {
    Q_OBJECT
private slots:
    void init() { liveObjects = 0; }
    // Runs after each test function and data row, when their ComPtrs have gone out of scope.
    void cleanup() { QCOMPARE(liveObjects, 0); }

    void queryInterface_data();
    void queryInterface();
    void unknownIsOneIdentity();
    void comPtrCountsReferences();
    void comPtrMoveAndReset();
    void attachAndDetach();
};

void TestComObject::queryInterface_data()
{
    QTest::addColumn<GUID>("iid");
    QTest::addColumn<bool>("found");
    QTest::newRow("IUnknown") << IID_IUnknown << true;
    // IDispatch is not in Counter's interface list; it must be found as the base of ICounter.
    QTest::newRow("IDispatch, through ICounter's base") << IID_IDispatch << true;
    QTest::newRow("ICounter") << ICounter::interfaceId << true;
    QTest::newRow("INamed") << INamed::interfaceId << true;
    QTest::newRow("added by the subclass") << IID_IExtra << true;
    QTest::newRow("unknown") << IID_INowhere << false;
}

void TestComObject::queryInterface()
{
    QFETCH(GUID, iid);
    QFETCH(bool, found);
    ComPtr<ICounter> counter = MakeComObject<Counter, ICounter>();
    QCOMPARE(static_cast<Counter*>(counter.get())->refCount(), 1u);
    // Starts with a non-null value, so the check below proves that a failed lookup sets the
    // pointer to null.
    void* raw = reinterpret_cast<void*>(1);
    HRESULT hr = counter->QueryInterface(iid, &raw);
    QCOMPARE(hr, found ? S_OK : E_NOINTERFACE);
    QCOMPARE(raw != nullptr, found);
    QCOMPARE(static_cast<Counter*>(counter.get())->refCount(), found ? 2u : 1u);
    // attach() takes over the reference that QueryInterface added, and the temporary releases it
    // at once. Without this the object would outlive the test.
    if (raw)
        ComPtr<IUnknown>::attach(static_cast<IUnknown*>(raw));
    // A missing target is refused with E_POINTER for known and unknown ids alike.
    QCOMPARE(counter->QueryInterface(iid, nullptr), E_POINTER);
}

void TestComObject::unknownIsOneIdentity()
{
    ComPtr<ICounter> counter = MakeComObject<Counter, ICounter>();
    ComPtr<INamed> named = counter.as<INamed>();
    QVERIFY(named);
    QCOMPARE(named->name(), QStringLiteral("counter"));
    ComPtr<IUnknown> fromCounter = counter.as<IUnknown>();
    ComPtr<IUnknown> fromNamed = named.as<IUnknown>();
    // COM identifies an object by its IUnknown pointer, so both routes must give the same address,
    // although plain casts would lead to two different IUnknown parts.
    QCOMPARE(fromCounter.get(), fromNamed.get());
    ComPtr<ICounter> back = named.as<ICounter>();
    QCOMPARE(back.get(), counter.get());
    QCOMPARE(back->value(), 42);
}

void TestComObject::comPtrCountsReferences()
{
    ComPtr<ICounter> a = MakeComObject<Counter, ICounter>();
    auto* object = static_cast<Counter*>(a.get());
    {
        ComPtr<ICounter> b = a;
        ComPtr<ICounter> c;
        c = b;
        // One reference each for a, b and c.
        QCOMPARE(object->refCount(), 3u);
        c = c; // self-assignment keeps the reference
        QCOMPARE(object->refCount(), 3u);
        ComPtr<IDispatch> widened = a; // a copy to a base interface takes a reference too
        QCOMPARE(object->refCount(), 4u);
    }
    // The block has released b, c and widened, which takes the count from 4 back to 1.
    QCOMPARE(object->refCount(), 1u);
    QCOMPARE(liveObjects, 1);
    a = nullptr;
    QCOMPARE(liveObjects, 0);
}

void TestComObject::comPtrMoveAndReset()
{
    ComPtr<ICounter> a = MakeComObject<Counter, ICounter>();
    auto* object = static_cast<Counter*>(a.get());
    ComPtr<ICounter> b = std::move(a);
    QVERIFY(!a);
    // A move hands the reference over, so the count stays 1 and the source is empty.
    QCOMPARE(object->refCount(), 1u);
    ComPtr<ICounter> other = MakeComObject<Counter, ICounter>();
    QCOMPARE(liveObjects, 2);
    other = std::move(b); // the object other held is released
    QCOMPARE(liveObjects, 1);
    QCOMPARE(other.get(), static_cast<ICounter*>(object));
    other.reset();
    QCOMPARE(liveObjects, 0);
}

void TestComObject::attachAndDetach()
{
    ComPtr<ICounter> a = MakeComObject<Counter, ICounter>();
    ComPtr<INamed> named;
    // The reference added by the lookup goes straight to named, giving 2 with the one in a.
    QCOMPARE(a.queryInterface(INamed::interfaceId, named.putVoid()), S_OK);
    QVERIFY(named);
    auto* object = static_cast<Counter*>(a.get());
    QCOMPARE(object->refCount(), 2u);
    // detach() empties the pointer without releasing, so raw now owns a reference that has to be
    // attached or released by hand.
    INamed* raw = named.detach();
    QVERIFY(!named);
    QCOMPARE(object->refCount(), 2u);
    // attach() adds no reference. Had it counted, the object would stay alive after adopted is
    // cleared.
    ComPtr<INamed> adopted = ComPtr<INamed>::attach(raw);
    QCOMPARE(object->refCount(), 2u);
    adopted = nullptr;
    QCOMPARE(object->refCount(), 1u);
    ComPtr<INamed> empty;
    QCOMPARE(empty.queryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Asking an empty pointer for another interface gives an empty pointer again.
    QVERIFY(!empty.as<ICounter>());
}

QTEST_GUILESS_MAIN(TestComObject)
#include "tst_comobject.moc"
