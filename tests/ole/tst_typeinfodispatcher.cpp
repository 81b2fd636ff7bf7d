/*
 * Runs a TypeInfoDispatcher over the IGadget description from the gadgets.json fixture and checks
 * how it resolves names, picks members, counts and converts arguments and reports failures. Invoke
 * turns a dispatch id and a kind flag into a slot and passes it to a lambda, which forwards to a
 * Gadget that acts on the slot and records it. Comparing the HRESULT with the recorded slots tells
 * a call refused by the dispatcher from one that failed inside the member. The description is
 * loaded once, while gadget, dispatcher and error info are renewed before every test function and
 * data row.
 */
#include "ErrorInfo.h"
#include "OleErrors.h"
#include "TypeInfoDispatcher.h"
#include "TypeLibraryLoader.h"
#include "VarArray.h"

#include <QTest>

using namespace ole;

Q_DECLARE_METATYPE(ole::Variant)
Q_DECLARE_METATYPE(ole::HRESULT)
Q_DECLARE_METATYPE(std::vector<ole::Variant>)

namespace QTest {
// QCOMPARE calls this to print both values when they differ. QTest releases the text with
// delete[], so it has to come from qstrdup and not point into the temporary string.
template <>
char* toString(const ole::Variant& v)
{
    return qstrdup(v.describe().c_str());
}
} // namespace QTest

namespace {

// The member code a stub would call by slot: the fixture's IGadget.
struct Gadget {
    std::int32_t size = 0;
    double scale = 0;
    Variant data;
    // Slots in order of arrival, noted before the member runs, so a failing member is listed and a
    // refused call is not.
    std::vector<int> calls;

    // Slots that read args index it directly, and the getters and slot 16 write through ret, so
    // both must fit the slot before the call.
    HRESULT call(int slot, std::vector<Variant>& args, Variant* ret)
    {
        calls.push_back(slot);
        // SafeCall turns an exception from the lambda into the returned HRESULT and leaves error
        // info with this source name, which the failing member tests read back.
        return SafeCall(GuidFromLiteral("{D1C0A000-1111-4222-8333-000000000002}"), "Gadgets.Gadget", [&] {
            // Slots are not dispatch ids: id 2 covers slots 8 (get) and 9 (put), id 6 is slot 15
            // and id 7 is slot 16.
            switch (slot) {
            case 7: size = 0; scale = 0; break;
            case 8: *ret = Variant(size); break;
            case 9: size = args[0].i4(); break;
            case 10: *ret = Variant(scale); break;
            case 11: scale = args[0].r8(); break;
            case 12: *ret = Variant::fromBool(size > 0); break;
            case 13: *ret = data; break;
            case 14: data = args[0]; break;
            case 15: {
                // The guard throws before size is assigned, so a failed call leaves the old size
                // in place.
                VarArrayConstLockGuard lock(args[0]); // "Variant is not an array" for a number
                size = static_cast<std::int32_t>(lock.size());
                break;
            }
            case 16: *ret = Variant(args[0].i4() + args[1].r8()); break;
            default: throw EOleSysError(E_NOTIMPL);
            }
        });
    }
};

} // namespace

class TestTypeInfoDispatcher : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void namesAreCaseInsensitive_data();
    void namesAreCaseInsensitive();
    void unknownNames();
    void getAndPutShareAnId();
    void putOfReadOnlyPropertyFails();
    void unknownMember_data();
    void unknownMember();
    void argumentCountIsChecked_data();
    void argumentCountIsChecked();
    void argumentsAreCoerced_data();
    void argumentsAreCoerced();
    void uncoercibleArgument_data();
    void uncoercibleArgument();
    void methodWithResult();
    void failingMemberGivesExceptionInfo();
    void failingMemberWithoutExceptionInfo();
    void typeInfo();

private:
    std::shared_ptr<const InterfaceInfo> info_;
    Gadget gadget_;
    std::unique_ptr<TypeInfoDispatcher> dispatcher_;
};

void TestTypeInfoDispatcher::initTestCase()
{
    // The library object is a temporary; the shared pointer keeps the interface alive after it. If
    // the lookup fails, QTest runs none of the test functions, so they need no null check.
    info_ = LoadTypeLibraryFile(QStringLiteral(":/fixtures/gadgets.json")).findInterface(QStringLiteral("IGadget"));
    QVERIFY(info_);
}

void TestTypeInfoDispatcher::init()
{
    gadget_ = Gadget{};
    dispatcher_ = std::make_unique<TypeInfoDispatcher>(
        info_, [this](int slot, std::vector<Variant>& args, Variant* ret) { return gadget_.call(slot, args, ret); });
    ClearErrorInfo();
}

void TestTypeInfoDispatcher::namesAreCaseInsensitive_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dispId");
    QTest::newRow("as declared") << "Size" << 2;
    QTest::newRow("lower") << "size" << 2;
    QTest::newRow("upper") << "SCALE" << 3;
    QTest::newRow("method") << "reSET" << 1;
    QTest::newRow("read-only property") << "busy" << 4;
}

void TestTypeInfoDispatcher::namesAreCaseInsensitive()
{
    QFETCH(QString, name);
    QFETCH(int, dispId);
    std::vector<DISPID> ids;
    QCOMPARE(dispatcher_->GetIDsOfNames({name}, &ids), S_OK);
    QCOMPARE(ids, std::vector<DISPID>{dispId});
}

void TestTypeInfoDispatcher::unknownNames()
{
    std::vector<DISPID> ids;
    // One letter more than Size: a matching beginning is not enough, and the unknown name still
    // gets an entry in ids.
    QCOMPARE(dispatcher_->GetIDsOfNames({QStringLiteral("Sizes")}, &ids), DISP_E_UNKNOWNNAME);
    QCOMPARE(ids, std::vector<DISPID>{DISPID_UNKNOWN});
    // Parameter names after the member: known ones get their position.
    QCOMPARE(dispatcher_->GetIDsOfNames({QStringLiteral("add"), QStringLiteral("RIGHT"), QStringLiteral("left")}, &ids),
             S_OK);
    // Parameter ids are zero-based positions in the declaration, not in the request: RIGHT is 1
    // and left is 0 although they were asked in reverse.
    QCOMPARE(ids, (std::vector<DISPID>{7, 1, 0}));
    QCOMPARE(dispatcher_->GetIDsOfNames({QStringLiteral("Add"), QStringLiteral("Middle")}, &ids), DISP_E_UNKNOWNNAME);
    QCOMPARE(ids, (std::vector<DISPID>{7, DISPID_UNKNOWN}));
    QCOMPARE(dispatcher_->GetIDsOfNames({}, &ids), E_INVALIDARG);
}

void TestTypeInfoDispatcher::getAndPutShareAnId()
{
    std::vector<DISPID> ids;
    QCOMPARE(dispatcher_->GetIDsOfNames({QStringLiteral("Size")}, &ids), S_OK);
    QCOMPARE(dispatcher_->Invoke(ids[0], DISPATCH_PROPERTYPUT, {Variant(300)}, nullptr, nullptr, nullptr), S_OK);
    Variant result;
    QCOMPARE(dispatcher_->Invoke(ids[0], DISPATCH_PROPERTYGET, {}, &result, nullptr, nullptr), S_OK);
    QCOMPARE(result, Variant(300));
    // Automation callers often ask for a method or a get at once.
    QCOMPARE(dispatcher_->Invoke(ids[0], DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result, nullptr, nullptr), S_OK);
    QCOMPARE(result, Variant(300));
    // The combined flags also ended at slot 8, and each Invoke reached the gadget once.
    QCOMPARE(gadget_.calls, (std::vector<int>{9, 8, 8}));
}

void TestTypeInfoDispatcher::putOfReadOnlyPropertyFails()
{
    QCOMPARE(dispatcher_->Invoke(4, DISPATCH_PROPERTYPUT, {Variant::fromBool(true)}, nullptr, nullptr, nullptr),
             DISP_E_MEMBERNOTFOUND);
    Variant result;
    QCOMPARE(dispatcher_->Invoke(4, DISPATCH_PROPERTYGET, {}, &result, nullptr, nullptr), S_OK);
    QCOMPARE(result, Variant::fromBool(false));
    QCOMPARE(gadget_.calls, std::vector<int>{12});
}

void TestTypeInfoDispatcher::unknownMember_data()
{
    QTest::addColumn<int>("dispId");
    QTest::addColumn<int>("flags");
    QTest::addColumn<HRESULT>("result");
    QTest::newRow("unknown id") << 99 << int(DISPATCH_METHOD) << DISP_E_MEMBERNOTFOUND;
    QTest::newRow("get of a method") << 1 << int(DISPATCH_PROPERTYGET) << DISP_E_MEMBERNOTFOUND;
    // Id 6 does take one argument, so the refusal comes from the kind and not from the count.
    QTest::newRow("put of a method") << 6 << int(DISPATCH_PROPERTYPUT) << DISP_E_MEMBERNOTFOUND;
    QTest::newRow("property called as method") << 2 << int(DISPATCH_METHOD) << DISP_E_MEMBERNOTFOUND;
    QTest::newRow("no kind") << 2 << 0 << E_INVALIDARG;
}

void TestTypeInfoDispatcher::unknownMember()
{
    QFETCH(int, dispId);
    QFETCH(int, flags);
    QFETCH(HRESULT, result);
    std::vector<Variant> args;
    if (flags == DISPATCH_PROPERTYPUT)
        args.push_back(Variant(1));
    Variant ret;
    QCOMPARE(dispatcher_->Invoke(dispId, std::uint16_t(flags), args, &ret, nullptr, nullptr), result);
    QVERIFY(gadget_.calls.empty());
}

// The count covers inputs without the retval: none for a get, one for a put and two for id 7,
// which has three declared parameters.
void TestTypeInfoDispatcher::argumentCountIsChecked_data()
{
    QTest::addColumn<int>("dispId");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("count");
    QTest::newRow("put without value") << 2 << int(DISPATCH_PROPERTYPUT) << 0;
    QTest::newRow("put with two values") << 2 << int(DISPATCH_PROPERTYPUT) << 2;
    QTest::newRow("get with an argument") << 2 << int(DISPATCH_PROPERTYGET) << 1;
    QTest::newRow("method without parameters given one") << 1 << int(DISPATCH_METHOD) << 1;
    QTest::newRow("two-parameter method given one") << 7 << int(DISPATCH_METHOD) << 1;
    QTest::newRow("two-parameter method given three") << 7 << int(DISPATCH_METHOD) << 3;
}

void TestTypeInfoDispatcher::argumentCountIsChecked()
{
    QFETCH(int, dispId);
    QFETCH(int, flags);
    QFETCH(int, count);
    // The value 1 converts to a long as well as a double, which leaves the number of arguments as
    // the only thing wrong.
    std::vector<Variant> args(static_cast<std::size_t>(count), Variant(1));
    Variant ret;
    QCOMPARE(dispatcher_->Invoke(dispId, std::uint16_t(flags), args, &ret, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    QVERIFY(gadget_.calls.empty());
}

void TestTypeInfoDispatcher::argumentsAreCoerced_data()
{
    QTest::addColumn<int>("dispId");
    QTest::addColumn<Variant>("argument");
    QTest::addColumn<Variant>("readBack");
    QTest::newRow("I2 to a long") << 2 << Variant::fromI2(-7) << Variant(-7);
    // Truncation would give 41; rounding gives 42.
    QTest::newRow("R8 to a long, rounded") << 2 << Variant(41.5) << Variant(42);
    QTest::newRow("text to a long") << 2 << Variant::fromBstr(QStringLiteral("12")) << Variant(12);
    QTest::newRow("I4 to a double") << 3 << Variant(3) << Variant(3.0);
    QTest::newRow("R4 to a double") << 3 << Variant::fromR4(0.25f) << Variant(0.25);
    // Id 5 takes a variant, so the I2 must not be widened to I4 on the way.
    QTest::newRow("a variant stays as it is") << 5 << Variant::fromI2(5) << Variant::fromI2(5);
    QTest::newRow("an array into a variant") << 5 << VarArrayCreate({0, 3}, VT_UI1) << VarArrayCreate({0, 3}, VT_UI1);
}

void TestTypeInfoDispatcher::argumentsAreCoerced()
{
    QFETCH(int, dispId);
    QFETCH(Variant, argument);
    QFETCH(Variant, readBack);
    QCOMPARE(dispatcher_->Invoke(dispId, DISPATCH_PROPERTYPUT, {argument}, nullptr, nullptr, nullptr), S_OK);
    Variant result;
    QCOMPARE(dispatcher_->Invoke(dispId, DISPATCH_PROPERTYGET, {}, &result, nullptr, nullptr), S_OK);
    QCOMPARE(result, readBack);
}

void TestTypeInfoDispatcher::uncoercibleArgument_data()
{
    QTest::addColumn<int>("dispId");
    QTest::addColumn<std::vector<Variant>>("args");
    QTest::addColumn<HRESULT>("result");
    QTest::addColumn<uint>("argErr");
    QTest::newRow("text to a long") << 2 << std::vector<Variant>{Variant::fromBstr(QStringLiteral("zwölf"))}
                                    << DISP_E_TYPEMISMATCH << 0u;
    QTest::newRow("array to a double") << 3 << std::vector<Variant>{VarArrayCreate({0, 1}, VT_UI1)}
                                       << DISP_E_TYPEMISMATCH << 0u;
    // 1e12 is a number but lies above 2147483647, so it is an overflow and not a type mismatch.
    QTest::newRow("too big for a long") << 2 << std::vector<Variant>{Variant(1e12)} << DISP_E_OVERFLOW << 0u;
    // The 1 converts and the null does not; positions count from zero, so the reported index is 1.
    QTest::newRow("second argument") << 7 << std::vector<Variant>{Variant(1), Variant::null()}
                                     << DISP_E_TYPEMISMATCH << 1u;
}

void TestTypeInfoDispatcher::uncoercibleArgument()
{
    QFETCH(int, dispId);
    QFETCH(std::vector<Variant>, args);
    QFETCH(HRESULT, result);
    QFETCH(uint, argErr);
    // Starting at 99 shows that Invoke wrote the index; starting at 0 would look like a correct
    // answer in three rows.
    std::uint32_t index = 99;
    Variant ret;
    const std::uint16_t flags = dispId == 7 ? DISPATCH_METHOD : DISPATCH_PROPERTYPUT;
    QCOMPARE(dispatcher_->Invoke(dispId, flags, args, &ret, nullptr, &index), result);
    QCOMPARE(index, argErr);
    QVERIFY(gadget_.calls.empty());
}

void TestTypeInfoDispatcher::methodWithResult()
{
    Variant result;
    // Arguments stand in declaration order: 2 as a long plus 0.5 as a double is 2.5. Swapped, 0.5
    // would be rounded to a whole number and the sum would miss 2.5.
    QCOMPARE(dispatcher_->Invoke(7, DISPATCH_METHOD, {Variant::fromI2(2), Variant(0.5)}, &result, nullptr, nullptr),
             S_OK);
    QCOMPARE(result, Variant(2.5));
    // A method without a result leaves the caller an empty variant.
    result = Variant(1);
    // result holds 1 here, so an empty variant afterwards means Invoke cleared it.
    QCOMPARE(dispatcher_->Invoke(1, DISPATCH_METHOD, {}, &result, nullptr, nullptr), S_OK);
    QVERIFY(result.isEmpty());
}

void TestTypeInfoDispatcher::failingMemberGivesExceptionInfo()
{
    // A leftover record that must not surface in place of the member's own error.
    SetErrorInfo({"stale", "old", GUID_NULL, "", 0});
    ExcepInfo excep;
    // 52 is valid for a variant parameter and gets past conversion; the array lock in slot 15 then
    // rejects it. The general code is returned because excep takes the details.
    QCOMPARE(dispatcher_->Invoke(6, DISPATCH_METHOD, {Variant(52)}, nullptr, &excep, nullptr), DISP_E_EXCEPTION);
    QCOMPARE(QString::fromStdString(excep.description), QStringLiteral("Variant is not an array"));
    QCOMPARE(QString::fromStdString(excep.source), QStringLiteral("Gadgets.Gadget"));
    QCOMPARE(excep.scode, E_UNEXPECTED);
    QVERIFY(!GetErrorInfo()); // taken into the exception information
    QCOMPARE(gadget_.size, 0);
    try {
        DispatchInvokeError(DISP_E_EXCEPTION, excep);
    } catch (const EOleException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Variant is not an array"));
        QCOMPARE(e.ErrorCode, E_UNEXPECTED);
    }
}

void TestTypeInfoDispatcher::failingMemberWithoutExceptionInfo()
{
    // With nowhere to put the details, Invoke returns the member's code itself and leaves the
    // error info for the caller to fetch.
    QCOMPARE(dispatcher_->Invoke(6, DISPATCH_METHOD, {Variant(52)}, nullptr, nullptr, nullptr), E_UNEXPECTED);
    auto info = GetErrorInfo();
    QVERIFY(info);
    QCOMPARE(QString::fromStdString(info->description), QStringLiteral("Variant is not an array"));

    // An invoker that throws instead of answering still gives a result.
    TypeInfoDispatcher throwing(info_, [](int, std::vector<Variant>&, Variant*) -> HRESULT {
        // No SafeCall stands around this throw, so Invoke itself has to catch it.
        throw EOleSysError(DISP_E_OVERFLOW);
    });
    ExcepInfo excep;
    QCOMPARE(throwing.Invoke(1, DISPATCH_METHOD, {}, nullptr, &excep, nullptr), DISP_E_EXCEPTION);
    QCOMPARE(excep.scode, DISP_E_OVERFLOW);
    QCOMPARE(QString::fromStdString(excep.description), QStringLiteral("Out of present range."));
}

void TestTypeInfoDispatcher::typeInfo()
{
    std::uint32_t count = 0;
    QCOMPARE(dispatcher_->GetTypeInfoCount(&count), S_OK);
    QCOMPARE(count, 1u);
    std::shared_ptr<const InterfaceInfo> info;
    QCOMPARE(dispatcher_->GetTypeInfo(0, &info), S_OK);
    QCOMPARE(info, info_);
    QCOMPARE(dispatcher_->GetTypeInfo(1, &info), DISP_E_BADINDEX);
}

// Runs on a QCoreApplication, so no display is needed. The moc output follows because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(TestTypeInfoDispatcher)
#include "tst_typeinfodispatcher.moc"
