/*
 * Checks how the server side turns generic calls into calls on an IFernolCalc object, with
 * FakeFernolCalc noting the members it is asked for in a log of calls. Calls come in two ways: by
 * slot number through InvokeFernolCalcSlot, and by dispatch id through Invoke. For both, the tests
 * check that the right member is reached once with converted arguments, that malformed calls are
 * refused before a member runs, and that a member's own failure keeps its message. The last tests
 * check which calls rpc::isReadingCall and rpc::isReadingInvoke count as reading. No endpoint is
 * started.
 */
#include "FakeFernolCalc.h"
#include "FernolCalcStub.h"

#include "CalcParams.h"
#include "ComPtr.h"
#include "ErrorInfo.h"
#include "OleErrors.h"
#include "ReadingCalls.h"

#include <QTest>

Q_DECLARE_METATYPE(ole::Variant)
Q_DECLARE_METATYPE(std::vector<ole::Variant>)

namespace {

using Args = std::vector<ole::Variant>;

// The nine numbers differ, so a get that reads the wrong member returns a wrong value. They are
// set on the fields directly, which leaves the log of calls empty.
ole::ComPtr<FakeFernolCalc> newCalc()
{
    auto calc = ole::MakeComObject<FakeFernolCalc>();
    calc->values = {1, 2, 3, 4, 5, 6.5, 7.5, 8.5, 9.5};
    calc->pixels = ole::Variant(QStringLiteral("pixels"));
    calc->calculating = true;
    return calc;
}

QString hex(ole::HRESULT hr)
{
    return QString::fromStdString(ole::hresultHex(hr));
}

} // namespace

class TestFernolCalcStub : public QObject {
    Q_OBJECT
private slots:
    void slotsReachTheirMembers_data();
    void slotsReachTheirMembers();
    void refusesMalformedCalls_data();
    void refusesMalformedCalls();
    void passesAMemberFailureOn();
    void lateBindingDescribesIFernolCalc();
    void lateBindingReachesTheSameMembers_data();
    void lateBindingReachesTheSameMembers();
    void lateBindingNamesAreCaseInsensitive_data();
    void lateBindingNamesAreCaseInsensitive();
    void lateBindingRefusesWhatTheMemberLacks_data();
    void lateBindingRefusesWhatTheMemberLacks();
    void lateBindingReportsAMemberFailure();
    void readingCallsAreTheGets();
    void remoteCallsKnowWhichOnlyRead_data();
    void remoteCallsKnowWhichOnlyRead();
};

void TestFernolCalcStub::slotsReachTheirMembers_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("call");
    QTest::addColumn<ole::Variant>("ret");

    const ole::Variant none;
    // Numbers start at 7 because a slot counts from IUnknown's three members (0 to 2) and
    // IDispatch's four (3 to 6).
    QTest::newRow("7 Shutdown fails") << 7 << Args{} << "Shutdown" << none;
    QTest::newRow("8 get ColStart") << 8 << Args{} << "Get_ColStart" << ole::Variant(std::int32_t{1});
    QTest::newRow("9 put ColStart") << 9 << Args{std::int32_t{-4}} << "Set_ColStart -4" << none;
    QTest::newRow("10 get Cols") << 10 << Args{} << "Get_Cols" << ole::Variant(std::int32_t{2});
    QTest::newRow("11 put Cols") << 11 << Args{std::int32_t{25}} << "Set_Cols 25" << none;
    QTest::newRow("12 get Lines") << 12 << Args{} << "Get_Lines" << ole::Variant(std::int32_t{3});
    QTest::newRow("13 put Lines") << 13 << Args{std::int32_t{305}} << "Set_Lines 305" << none;
    QTest::newRow("14 get CurLine") << 14 << Args{} << "Get_CurLine" << ole::Variant(std::int32_t{4});
    QTest::newRow("15 put CurLine") << 15 << Args{std::int32_t{0}} << "Set_CurLine 0" << none;
    QTest::newRow("16 StartCalc") << 16 << Args{} << "StartCalc" << none;
    QTest::newRow("17 StopCalc") << 17 << Args{} << "StopCalc" << none;
    // Calculating can only be read, so it takes one slot instead of two; from the next property
    // on, the gets have odd numbers.
    QTest::newRow("18 get Calculating") << 18 << Args{} << "Get_Calculating" << ole::Variant::fromBool(true);
    QTest::newRow("19 get ReStart") << 19 << Args{} << "Get_ReStart" << ole::Variant(6.5);
    QTest::newRow("20 put ReStart") << 20 << Args{-2.25} << "Set_ReStart -2.25" << none;
    QTest::newRow("21 get ImStart") << 21 << Args{} << "Get_ImStart" << ole::Variant(7.5);
    QTest::newRow("22 put ImStart") << 22 << Args{-1.125} << "Set_ImStart -1.125" << none;
    QTest::newRow("23 get ReStep") << 23 << Args{} << "Get_ReStep" << ole::Variant(8.5);
    QTest::newRow("24 put ReStep") << 24 << Args{0.25} << "Set_ReStep 0.25" << none;
    QTest::newRow("25 get ImStep") << 25 << Args{} << "Get_ImStep" << ole::Variant(9.5);
    QTest::newRow("26 put ImStep") << 26 << Args{0.5} << "Set_ImStep 0.5" << none;
    // Slot order is not block order: IterMax comes after the four doubles here but is the fifth
    // field of the parameter block, where newCalc puts 5.
    QTest::newRow("27 get IterMax") << 27 << Args{} << "Get_IterMax" << ole::Variant(std::int32_t{5});
    QTest::newRow("28 put IterMax") << 28 << Args{std::int32_t{250}} << "Set_IterMax 250" << none;
    QTest::newRow("29 get VPixels") << 29 << Args{} << "Get_VPixels" << ole::Variant(QStringLiteral("pixels"));
    // VPixels takes a variant, so unlike in the numeric puts below, the short stays a short.
    QTest::newRow("30 put VPixels") << 30 << Args{ole::Variant::fromI2(7)} << "Set_VPixels VT_I2 7" << none;
    QTest::newRow("31 SetAll") << 31 << Args{WriteCalcParams({})} << "SetAll VT_ARRAY|VT_UI1 [0..51]" << none;
    // A put's value is converted to the member's type, as a late-bound caller's would be.
    QTest::newRow("put Cols from a short") << 11 << Args{ole::Variant::fromI2(12)} << "Set_Cols 12" << none;
    QTest::newRow("put ReStep from a long") << 24 << Args{std::int32_t{3}} << "Set_ReStep 3" << none;
}

void TestFernolCalcStub::slotsReachTheirMembers()
{
    QFETCH(int, slot);
    QFETCH(Args, args);
    QFETCH(QString, call);
    QFETCH(ole::Variant, ret);

    auto calc = newCalc();
    ole::Variant result;
    const ole::HRESULT hr = InvokeFernolCalcSlot(*calc, slot, args, &result);
    // Exactly one entry: the member was reached once and no other was called on the way.
    QCOMPARE(calc->calls, QStringList{call});
    // Slot 7 fails because the fake refuses Shutdown; the log shows that it was reached
    // nevertheless.
    QCOMPARE(hex(hr), hex(slot == 7 ? ole::E_UNEXPECTED : ole::S_OK));
    QCOMPARE(result, ret);
}

void TestFernolCalcStub::refusesMalformedCalls_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<Args>("args");
    QTest::addColumn<bool>("withRet");
    QTest::addColumn<ole::HRESULT>("expected");

    // Slot 6 is IDispatch's Invoke, and 31 is the last slot of IFernolCalc; numbers on either side
    // of 7 to 31 are no members.
    QTest::newRow("slot of IDispatch") << 6 << Args{} << true << ole::DISP_E_MEMBERNOTFOUND;
    QTest::newRow("slot past the end") << 32 << Args{} << true << ole::DISP_E_MEMBERNOTFOUND;
    QTest::newRow("negative slot") << -1 << Args{} << true << ole::DISP_E_MEMBERNOTFOUND;
    QTest::newRow("put without value") << 11 << Args{} << true << ole::DISP_E_BADPARAMCOUNT;
    QTest::newRow("put with two values") << 11 << Args{std::int32_t{1}, std::int32_t{2}} << true
                                         << ole::DISP_E_BADPARAMCOUNT;
    QTest::newRow("get with a value") << 10 << Args{std::int32_t{1}} << true << ole::DISP_E_BADPARAMCOUNT;
    QTest::newRow("method with a value") << 16 << Args{std::int32_t{1}} << true << ole::DISP_E_BADPARAMCOUNT;
    QTest::newRow("SetAll without block") << 31 << Args{} << true << ole::DISP_E_BADPARAMCOUNT;
    // A text that is no number cannot become an integer, which is a different error from a number
    // that does not fit.
    QTest::newRow("put Cols a text") << 11 << Args{ole::Variant(QStringLiteral("many"))} << true
                                     << ole::DISP_E_TYPEMISMATCH;
    QTest::newRow("put Cols an array") << 11 << Args{WriteCalcParams({})} << true << ole::DISP_E_TYPEMISMATCH;
    // 2 to the power of 40 is 1099511627776, above the 32-bit maximum of 2147483647; cut to its
    // low 32 bits it would silently become 0.
    QTest::newRow("put Lines beyond 32 bits") << 13 << Args{ole::Variant::fromI8(std::int64_t{1} << 40)} << true
                                              << ole::DISP_E_OVERFLOW;
    // Only the missing result pointer is wrong here, so it has an error of its own.
    QTest::newRow("get without a place for the value") << 10 << Args{} << false << ole::E_POINTER;
}

void TestFernolCalcStub::refusesMalformedCalls()
{
    QFETCH(int, slot);
    QFETCH(Args, args);
    QFETCH(bool, withRet);
    QFETCH(ole::HRESULT, expected);

    auto calc = newCalc();
    const CalcParams before = calc->values;
    // Planted as if an earlier call had failed, so that the check at the end can tell cleared from
    // untouched.
    ole::SetErrorInfo({"left over", "elsewhere", {}, {}, 0});
    ole::Variant result;
    QCOMPARE(hex(InvokeFernolCalcSlot(*calc, slot, args, withRet ? &result : nullptr)), hex(expected));
    // The refusal has to come before the member is called, not after a partial call.
    QCOMPARE(calc->calls, QStringList());
    QVERIFY(calc->values == before);
    QVERIFY(result.isEmpty());
    // The refusal is the call's own: no stale description may go back with it.
    QVERIFY(!ole::GetErrorInfo());
}

void TestFernolCalcStub::passesAMemberFailureOn()
{
    auto calc = newCalc();
    const CalcParams before = calc->values;
    // SetAll's parameter is a variant, so a number is no type mismatch for the stub; the member
    // runs and fails itself.
    Args args{std::int32_t{52}};
    ole::Variant result;
    QCOMPARE(hex(InvokeFernolCalcSlot(*calc, 31, args, &result)), hex(ole::E_UNEXPECTED));
    QVERIFY(calc->values == before);
    // Here, unlike after a refusal, a description must be left behind, with the interface and the
    // source it came from.
    const auto info = ole::GetErrorInfo();
    QVERIFY(info);
    QCOMPARE(QString::fromStdString(info->description), QStringLiteral("Variant is not an array"));
    QCOMPARE(QString::fromStdString(info->source), QStringLiteral("FernolServ.FernolCalc"));
    QCOMPARE(info->guid, IID_IFernolCalc);
}

void TestFernolCalcStub::lateBindingDescribesIFernolCalc()
{
    auto calc = newCalc();
    std::uint32_t count = 0;
    QCOMPARE(hex(calc->GetTypeInfoCount(&count)), hex(ole::S_OK));
    // 1 means that the object describes its interface; GetTypeInfo then takes index 0.
    QCOMPARE(count, 1u);
    std::shared_ptr<const ole::InterfaceInfo> info;
    QCOMPARE(hex(calc->GetTypeInfo(0, &info)), hex(ole::S_OK));
    QVERIFY(info);
    QCOMPARE(info->iid, IID_IFernolCalc);
    QCOMPARE(info->name, QStringLiteral("IFernolCalc"));
}

void TestFernolCalcStub::lateBindingReachesTheSameMembers_data()
{
    QTest::addColumn<int>("dispId");
    QTest::addColumn<int>("flags");
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("call");
    QTest::addColumn<ole::Variant>("ret");

    const int get = ole::DISPATCH_PROPERTYGET;
    const int put = ole::DISPATCH_PROPERTYPUT;
    const int method = ole::DISPATCH_METHOD;
    const ole::Variant none;
    // A property has one id for both directions and the flags choose between them: id 3 with get
    // is slot 10, with put slot 11.
    QTest::newRow("get ColStart") << 2 << get << Args{} << "Get_ColStart" << ole::Variant(std::int32_t{1});
    QTest::newRow("put ColStart shares its id") << 2 << put << Args{std::int32_t{9}} << "Set_ColStart 9" << none;
    QTest::newRow("put Cols from a double") << 3 << put << Args{40.0} << "Set_Cols 40" << none;
    // Callers that cannot tell a property from a method without arguments set both flags; the
    // property is then read.
    QTest::newRow("get Lines as a method call") << 4 << (method | get) << Args{} << "Get_Lines"
                                                << ole::Variant(std::int32_t{3});
    QTest::newRow("StartCalc") << 6 << method << Args{} << "StartCalc" << none;
    QTest::newRow("StopCalc") << 7 << method << Args{} << "StopCalc" << none;
    QTest::newRow("get Calculating") << 8 << get << Args{} << "Get_Calculating" << ole::Variant::fromBool(true);
    QTest::newRow("put ImStep from a long") << 12 << put << Args{std::int32_t{2}} << "Set_ImStep 2" << none;
    QTest::newRow("get IterMax") << 13 << get << Args{} << "Get_IterMax" << ole::Variant(std::int32_t{5});
    QTest::newRow("put VPixels keeps its type") << 14 << put << Args{ole::Variant::fromUI1(200)}
                                                << "Set_VPixels VT_UI1 200" << none;
    QTest::newRow("SetAll") << 15 << method << Args{WriteCalcParams({})} << "SetAll VT_ARRAY|VT_UI1 [0..51]"
                            << none;
}

void TestFernolCalcStub::lateBindingReachesTheSameMembers()
{
    QFETCH(int, dispId);
    QFETCH(int, flags);
    QFETCH(Args, args);
    QFETCH(QString, call);
    QFETCH(ole::Variant, ret);

    auto calc = newCalc();
    ole::ComPtr<ole::IDispatch> dispatch = calc.as<ole::IDispatch>();
    QVERIFY(dispatch);
    ole::Variant result;
    ole::ExcepInfo excep;
    std::uint32_t argErr = 0;
    QCOMPARE(hex(dispatch->Invoke(dispId, static_cast<std::uint16_t>(flags), args, &result, &excep, &argErr)),
             hex(ole::S_OK));
    QCOMPARE(calc->calls, QStringList{call});
    QCOMPARE(result, ret);
}

void TestFernolCalcStub::lateBindingNamesAreCaseInsensitive_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<std::vector<ole::DISPID>>("ids");

    QTest::newRow("Shutdown") << QStringList{"Shutdown"} << std::vector<ole::DISPID>{1};
    QTest::newRow("cols") << QStringList{"cols"} << std::vector<ole::DISPID>{3};
    QTest::newRow("CALCULATING") << QStringList{"CALCULATING"} << std::vector<ole::DISPID>{8};
    QTest::newRow("VPixels") << QStringList{"VPixels"} << std::vector<ole::DISPID>{14};
    // The first name is the member, the rest are its parameters, whose ids are their positions
    // counted from 0.
    QTest::newRow("SetAll with its parameter") << QStringList{"setall", "PARAMS"} << std::vector<ole::DISPID>{15, 0};
}

void TestFernolCalcStub::lateBindingNamesAreCaseInsensitive()
{
    QFETCH(QStringList, names);
    QFETCH(std::vector<ole::DISPID>, ids);

    auto calc = newCalc();
    std::vector<ole::DISPID> got;
    QCOMPARE(hex(calc->GetIDsOfNames(names, &got)), hex(ole::S_OK));
    QCOMPARE(got, ids);

    // got still holds the ids of the call before; an unknown name must overwrite them with
    // DISPID_UNKNOWN.
    QCOMPARE(hex(calc->GetIDsOfNames({"Colour"}, &got)), hex(ole::DISP_E_UNKNOWNNAME));
    QCOMPARE(got, std::vector<ole::DISPID>{ole::DISPID_UNKNOWN});
}

void TestFernolCalcStub::lateBindingRefusesWhatTheMemberLacks_data()
{
    QTest::addColumn<int>("dispId");
    QTest::addColumn<int>("flags");
    QTest::addColumn<Args>("args");
    QTest::addColumn<ole::HRESULT>("expected");

    // The id is known but has no member for a put, which is reported like an unknown id.
    QTest::newRow("Calculating has no put") << 8 << int(ole::DISPATCH_PROPERTYPUT) << Args{ole::Variant::fromBool(false)}
                                            << ole::DISP_E_MEMBERNOTFOUND;
    // Known ids lie between 1 and 15, so 16 and the 0 below are the nearest outside.
    QTest::newRow("no id 16") << 16 << int(ole::DISPATCH_METHOD) << Args{} << ole::DISP_E_MEMBERNOTFOUND;
    QTest::newRow("no id 0") << 0 << int(ole::DISPATCH_PROPERTYGET) << Args{} << ole::DISP_E_MEMBERNOTFOUND;
    QTest::newRow("StartCalc is no put") << 6 << int(ole::DISPATCH_PROPERTYPUT) << Args{std::int32_t{1}}
                                         << ole::DISP_E_MEMBERNOTFOUND;
    QTest::newRow("put Cols without value") << 3 << int(ole::DISPATCH_PROPERTYPUT) << Args{}
                                            << ole::DISP_E_BADPARAMCOUNT;
    QTest::newRow("SetAll without block") << 15 << int(ole::DISPATCH_METHOD) << Args{} << ole::DISP_E_BADPARAMCOUNT;
    QTest::newRow("put Cols a word") << 3 << int(ole::DISPATCH_PROPERTYPUT) << Args{ole::Variant(QStringLiteral("x"))}
                                     << ole::DISP_E_TYPEMISMATCH;
}

void TestFernolCalcStub::lateBindingRefusesWhatTheMemberLacks()
{
    QFETCH(int, dispId);
    QFETCH(int, flags);
    QFETCH(Args, args);
    QFETCH(ole::HRESULT, expected);

    auto calc = newCalc();
    ole::Variant result;
    ole::ExcepInfo excep;
    std::uint32_t argErr = 0;
    QCOMPARE(hex(calc->Invoke(dispId, static_cast<std::uint16_t>(flags), args, &result, &excep, &argErr)),
             hex(expected));
    QCOMPARE(calc->calls, QStringList());
    // newCalc set it to true, so a put of false that slipped through would show.
    QVERIFY(calc->calculating);
}

void TestFernolCalcStub::lateBindingReportsAMemberFailure()
{
    auto calc = newCalc();
    ole::Variant result;
    ole::ExcepInfo excep;
    std::uint32_t argErr = 0;
    // A variant with a double is accepted as an argument, so the member runs and fails. Invoke
    // then returns the general DISP_E_EXCEPTION, and the member's E_UNEXPECTED travels in scode.
    QCOMPARE(hex(calc->Invoke(15, ole::DISPATCH_METHOD, {ole::Variant(2.5)}, &result, &excep, &argErr)),
             hex(ole::DISP_E_EXCEPTION));
    QCOMPARE(calc->calls, QStringList{"SetAll VT_R8 2.5"});
    QCOMPARE(QString::fromStdString(excep.description), QStringLiteral("Variant is not an array"));
    QCOMPARE(QString::fromStdString(excep.source), QStringLiteral("FernolServ.FernolCalc"));
    QCOMPARE(hex(excep.scode), hex(ole::E_UNEXPECTED));
    try {
        // The caller's side turns the record back into an exception, which carries the member's
        // code and not DISP_E_EXCEPTION.
        ole::DispatchInvokeError(ole::DISP_E_EXCEPTION, excep);
    } catch (const ole::EOleException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Variant is not an array"));
        QCOMPARE(hex(e.ErrorCode), hex(ole::E_UNEXPECTED));
    }
}

// Whatever slot the remote-call layer judges reading reaches a get, and every get is
// judged so: a change of state is never served as a read.
void TestFernolCalcStub::readingCallsAreTheGets()
{
    RegisterFernolCalcStub();
    for (int slot = FernolCalcFirstSlot; slot <= FernolCalcLastSlot; ++slot) {
        // A new calculator for each slot, so its log holds that slot's call alone.
        auto calc = newCalc();
        Args args;
        ole::Variant result;
        // The loop does not know which slots take a value. Without one, gets and plain methods
        // run, while puts and SetAll are refused with nothing logged; only these are called again
        // with one value. For slot 11 that is a refusal, then Set_Cols 1.
        if (InvokeFernolCalcSlot(*calc, slot, args, &result) == ole::DISP_E_BADPARAMCOUNT) {
            // 1 is no valid block for SetAll, but the call is logged even though the member fails,
            // and the log is what counts.
            args = {std::int32_t{1}};
            InvokeFernolCalcSlot(*calc, slot, args, &result);
        }
        QCOMPARE(calc->calls.size(), 1);
        QCOMPARE(rpc::isReadingCall(IID_IFernolCalc, slot, {}), calc->calls[0].startsWith("Get_"));
    }
    // Late binding as the dispatcher resolves it: a read reaches a get there too.
    for (ole::DISPID dispId = 0; dispId <= 16; ++dispId) {
        for (std::uint16_t flags = 1; flags <= 7; ++flags) {
            auto calc = newCalc();
            ole::Variant result;
            const bool reads = rpc::isReadingInvoke(IID_IFernolCalc, dispId, flags);
            // Checked in one direction only: what is judged reading must reach a get, while a get
            // asked for together with a put is judged not reading.
            if (reads)
                calc->Invoke(dispId, flags, {}, &result, nullptr, nullptr);
            QVERIFY2(!reads || (calc->calls.size() == 1 && calc->calls[0].startsWith("Get_")),
                     qPrintable(QStringLiteral("id %1, flags %2").arg(dispId).arg(flags)));
        }
    }
}

void TestFernolCalcStub::remoteCallsKnowWhichOnlyRead_data()
{
    QTest::addColumn<bool>("ofIFernolCalc");
    QTest::addColumn<int>("opnum");
    QTest::addColumn<Args>("args");
    QTest::addColumn<bool>("reads");

    // In a remote call, Invoke carries the id and the flags as its first two arguments; a put's
    // value follows.
    const auto invoke = [](ole::DISPID dispId, int flags) { return Args{dispId, std::int32_t{flags}}; };
    const int get = ole::DISPATCH_PROPERTYGET;
    const int put = ole::DISPATCH_PROPERTYPUT;
    const int method = ole::DISPATCH_METHOD;
    // Reference counting changes the object's state, so IUnknown's three calls are not reading.
    QTest::newRow("QueryInterface hands out a reference") << true << 0 << Args{} << false;
    QTest::newRow("AddRef") << true << 1 << Args{} << false;
    QTest::newRow("Release") << true << 2 << Args{} << false;
    QTest::newRow("GetTypeInfoCount") << true << 3 << Args{} << true;
    QTest::newRow("GetTypeInfo") << true << 4 << Args{} << true;
    QTest::newRow("GetIDsOfNames") << true << 5 << Args{ole::Variant(QStringLiteral("Cols"))} << true;
    QTest::newRow("get Calculating") << true << 18 << Args{} << true;
    QTest::newRow("get VPixels") << true << 29 << Args{} << true;
    QTest::newRow("put Cols") << true << 11 << Args{std::int32_t{5}} << false;
    QTest::newRow("StopCalc") << true << 17 << Args{} << false;
    QTest::newRow("SetAll") << true << 31 << Args{WriteCalcParams({})} << false;
    QTest::newRow("slot past the members") << true << 32 << Args{} << false;
    QTest::newRow("Invoke get Cols") << true << 6 << invoke(3, get) << true;
    QTest::newRow("Invoke get Lines as a method call") << true << 6 << invoke(4, method | get) << true;
    QTest::newRow("Invoke get VPixels") << true << 6 << invoke(14, get) << true;
    QTest::newRow("Invoke put Cols") << true << 6 << Args{std::int32_t{3}, std::int32_t{put}, std::int32_t{9}}
                                     << false;
    // The put decides: a mixed call could change the value, so it may not pass as a read.
    QTest::newRow("Invoke put and get Cols") << true << 6 << invoke(3, put | get) << false;
    QTest::newRow("Invoke StartCalc") << true << 6 << invoke(6, method) << false;
    QTest::newRow("Invoke StartCalc as a method or get") << true << 6 << invoke(6, method | get) << false;
    QTest::newRow("Invoke get of a method's id") << true << 6 << invoke(7, get) << false;
    QTest::newRow("Invoke of an unknown id") << true << 6 << invoke(16, get) << false;
    // When the arguments do not clearly name a get, the answer is no: flags given as 2.0 are not
    // converted, though 2 would be a get.
    QTest::newRow("Invoke without flags") << true << 6 << Args{std::int32_t{3}} << false;
    QTest::newRow("Invoke with flags as a double") << true << 6 << Args{std::int32_t{3}, 2.0} << false;
    // 0x10002 cut to 16 bits would be 2, a get; the value must be judged whole.
    QTest::newRow("Invoke with flags beyond 16 bits") << true << 6 << invoke(3, 0x10002) << false;
    // The same slot 7 is Shutdown in IFernolCalc; IDispatch itself ends at 6.
    QTest::newRow("IDispatch's own slots are unknown") << false << 7 << Args{} << false;
    // With IDispatch alone nothing tells what id 3 is, so even a get is not taken for a read;
    // GetIDsOfNames depends on no member.
    QTest::newRow("IDispatch's Invoke is unknown") << false << 6 << invoke(3, get) << false;
    QTest::newRow("IDispatch's GetIDsOfNames") << false << 5 << Args{ole::Variant(QStringLiteral("Cols"))} << true;
}

void TestFernolCalcStub::remoteCallsKnowWhichOnlyRead()
{
    QFETCH(bool, ofIFernolCalc);
    QFETCH(int, opnum);
    QFETCH(Args, args);
    QFETCH(bool, reads);

    // The calls are judged by interface id, without an object, so the interface is registered
    // first.
    RegisterFernolCalcStub();
    QCOMPARE(rpc::isReadingCall(ofIFernolCalc ? IID_IFernolCalc : ole::IID_IDispatch, opnum, args), reads);
}

QTEST_GUILESS_MAIN(TestFernolCalcStub)
#include "tst_fernolcalcstub.moc"
