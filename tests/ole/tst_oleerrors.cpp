/*
 * Follows failures on their way between HRESULT codes, C++ exceptions and an error record kept per
 * thread. On the serving side SafeCall and HandleSafeCallException turn an exception into a code
 * and leave its text in the record. On the calling side SafeCallCheck turns the code back into an
 * EOleException and takes the text from there. Reading the record empties it, so the order of
 * calls matters, and init() clears it before each test. The remaining tests cover the choice of
 * message and code for system codes, unknown codes and failed dispatch calls.
 */
#include "ErrorInfo.h"
#include "OleErrors.h"

#include <QTest>

#include <thread>

using namespace ole;

// Lets HRESULT be a column type in the data tables. This compiles because HRESULT is a type of its
// own; for an alias of int Qt already has the declaration.
Q_DECLARE_METATYPE(ole::HRESULT)

class TestOleErrors : public QObject {
    Q_OBJECT
private slots:
    // The tests share one thread, so a record left by one test or row would otherwise be taken by
    // the next.
    void init() { ClearErrorInfo(); }

    void systemTexts_data();
    void systemTexts();
    void sysErrorMessage_data();
    void sysErrorMessage();
    void oleCheckRaisesOnlyFailures();
    void exceptionMessage_data();
    void exceptionMessage();
    void memberFailureTakesErrorInfo();
    void errorInfoIsPerThreadAndTakenOnce();
    void exceptionToResult_data();
    void exceptionToResult();
    void safeCallBoundary();
    void dispatchInvokeError_data();
    void dispatchInvokeError();
};

// Compared just with itself, to see that the id passed in comes out unchanged.
static const GUID someIid = GuidFromLiteral("{11111111-2222-3333-4444-555555555555}");

void TestOleErrors::systemTexts_data()
{
    QTest::addColumn<HRESULT>("code");
    QTest::addColumn<QString>("text");
    // Some texts end with a full stop and some do not. The comparison is exact, so the difference
    // has to be kept.
    QTest::newRow("E_UNEXPECTED") << E_UNEXPECTED << "Catastrophic failure";
    QTest::newRow("E_NOINTERFACE") << E_NOINTERFACE << "No such interface supported";
    QTest::newRow("E_FAIL") << E_FAIL << "Unspecified error";
    QTest::newRow("E_INVALIDARG") << E_INVALIDARG << "The parameter is incorrect.";
    QTest::newRow("E_ACCESSDENIED") << E_ACCESSDENIED << "Access is denied.";
    QTest::newRow("REGDB_E_CLASSNOTREG") << REGDB_E_CLASSNOTREG << "Class not registered";
    QTest::newRow("CO_E_SERVER_EXEC_FAILURE") << CO_E_SERVER_EXEC_FAILURE << "Server execution failed";
    QTest::newRow("RPC_S_SERVER_UNAVAILABLE") << RPC_S_SERVER_UNAVAILABLE << "The RPC server is unavailable.";
    QTest::newRow("RPC_S_CALL_FAILED") << RPC_S_CALL_FAILED << "The remote procedure call failed.";
    QTest::newRow("DISP_E_BADVARTYPE") << DISP_E_BADVARTYPE << "Bad variable type.";
    QTest::newRow("DISP_E_MEMBERNOTFOUND") << DISP_E_MEMBERNOTFOUND << "Member not found.";
}

void TestOleErrors::systemTexts()
{
    QFETCH(HRESULT, code);
    QFETCH(QString, text);
    auto message = systemMessage(code);
    // An empty result stands for a code without a system text, the case in which EOleSysError
    // falls back to the hex form.
    QVERIFY(message);
    QCOMPARE(QString::fromStdString(*message), text);
}

void TestOleErrors::sysErrorMessage_data()
{
    QTest::addColumn<HRESULT>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("system text") << E_UNEXPECTED << "Catastrophic failure";
    QTest::newRow("no system text") << MakeHResult(0x80041234) << "OLE error 80041234";
    QTest::newRow("upper-case digits") << MakeHResult(0x8ABCDEF0) << "OLE error 8ABCDEF0";
    // The code is padded to eight digits, so 0xABC gives 00000ABC. The row also shows that the
    // exception accepts a code that is no failure.
    QTest::newRow("leading zeros kept") << MakeHResult(0x00000ABC) << "OLE error 00000ABC";
}

void TestOleErrors::sysErrorMessage()
{
    QFETCH(HRESULT, code);
    QFETCH(QString, message);
    EOleSysError e(code);
    QCOMPARE(QString::fromUtf8(e.what()), message);
    QCOMPARE(e.ErrorCode, code);
}

void TestOleErrors::oleCheckRaisesOnlyFailures()
{
    OleCheck(S_OK);
    // S_FALSE is not S_OK but is still a success code; a check for anything other than S_OK would
    // wrongly raise here.
    OleCheck(S_FALSE);
    try {
        OleCheck(REGDB_E_CLASSNOTREG);
        QFAIL("no error raised");
    } catch (const EOleSysError& e) {
        QCOMPARE(e.ErrorCode, REGDB_E_CLASSNOTREG);
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Class not registered"));
    }
}

void TestOleErrors::exceptionMessage_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<HRESULT>("code");
    QTest::addColumn<QString>("message");
    // The rows show the order of choice: the given description, then the system text for the code,
    // then the hex form.
    QTest::newRow("description wins") << "Variant is not an array" << E_UNEXPECTED << "Variant is not an array";
    QTest::newRow("system text") << "" << RPC_S_SERVER_UNAVAILABLE << "The RPC server is unavailable.";
    QTest::newRow("hex code") << "" << MakeHResult(0x80041234) << "OLE error 80041234";
    // The description travels as a UTF-8 std::string, and what() must return the same bytes.
    QTest::newRow("UTF-8 kept") << "Überlauf" << E_FAIL << "Überlauf";
}

void TestOleErrors::exceptionMessage()
{
    QFETCH(QString, description);
    QFETCH(HRESULT, code);
    QFETCH(QString, message);
    EOleException e(description.toStdString(), code, "Src", "help.hlp", 7);
    QCOMPARE(QString::fromUtf8(e.what()), message);
    QCOMPARE(e.ErrorCode, code);
    QCOMPARE(e.Source, std::string("Src"));
    QCOMPARE(e.HelpFile, std::string("help.hlp"));
    QCOMPARE(e.HelpContext, 7u);
}

void TestOleErrors::memberFailureTakesErrorInfo()
{
    SafeCallCheck(S_OK);
    // Plays the part of a member that fails and leaves its details for the caller.
    SetErrorInfo({"Division by zero", "FernolServ.FernolCalc", someIid, "calc.hlp", 42});
    try {
        SafeCallCheck(MakeHResult(0x80041234));
        QFAIL("no error raised");
    } catch (const EOleException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Division by zero"));
        // The code comes from the returned HRESULT, while text, source and help data come from the
        // record.
        QCOMPARE(e.ErrorCode, MakeHResult(0x80041234));
        QCOMPARE(e.Source, std::string("FernolServ.FernolCalc"));
        QCOMPARE(e.HelpFile, std::string("calc.hlp"));
        QCOMPARE(e.HelpContext, 42u);
    }
    // The record was used up: the next failure has only its code.
    try {
        // With no record left the message falls back to the system text for the code, and the
        // source is empty.
        SafeCallError(RPC_S_CALL_FAILED);
    } catch (const EOleException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("The remote procedure call failed."));
        QCOMPARE(e.Source, std::string());
    }
}

void TestOleErrors::errorInfoIsPerThreadAndTakenOnce()
{
    SetErrorInfo({"main", "src", someIid, "", 1});
    std::optional<ErrorInfo> seenByOther;
    std::optional<ErrorInfo> otherOwn;
    std::thread other([&] {
        // Read before this thread sets a record of its own, so a value here could only have come
        // from the main thread.
        seenByOther = GetErrorInfo();
        SetErrorInfo({"other", "src2", GUID_NULL, "", 2});
        otherOwn = GetErrorInfo();
    });
    other.join();
    // The results are checked after join(), because the test macros return from the function they
    // stand in, and the other thread no longer writes to them.
    QVERIFY(!seenByOther);
    QVERIFY(otherOwn);
    QCOMPARE(QString::fromStdString(otherOwn->description), QStringLiteral("other"));

    auto mine = GetErrorInfo();
    QVERIFY(mine);
    // The other thread has set and taken a record meanwhile, and the main thread's own is still
    // complete.
    QCOMPARE(*mine, (ErrorInfo{"main", "src", someIid, "", 1}));
    // The first call has used the record up.
    QVERIFY(!GetErrorInfo());
}

void TestOleErrors::exceptionToResult_data()
{
    // A number picks the exception to throw, since exceptions of different types do not fit into
    // one data column.
    QTest::addColumn<int>("which");
    QTest::addColumn<HRESULT>("result");
    QTest::addColumn<QString>("description");
    QTest::addColumn<uint>("helpContext");
    QTest::newRow("plain error") << 0 << E_UNEXPECTED << "Variant is not an array" << 0u;
    // A failure code, negative as a signed number, is passed on unchanged.
    QTest::newRow("sys error, negative code") << 1 << DISP_E_OVERFLOW << "Out of present range." << 0u;
    // S_FALSE would tell the caller that the call succeeded, so E_UNEXPECTED is returned in its
    // place. Text and help context are kept.
    QTest::newRow("sys error, positive code") << 2 << E_UNEXPECTED << "went fine?" << 5u;
    QTest::newRow("exception with code") << 3 << MakeHResult(0x80041234) << "remote said no" << 9u;
    QTest::newRow("registration error") << 4 << E_UNEXPECTED << "Error creating system registry entry" << 0u;
    // A thrown int has no text. The record is still made, with an empty description.
    QTest::newRow("not a std exception") << 5 << E_UNEXPECTED << "" << 0u;
}

void TestOleErrors::exceptionToResult()
{
    QFETCH(int, which);
    QFETCH(HRESULT, result);
    QFETCH(QString, description);
    QFETCH(uint, helpContext);
    std::exception_ptr error;
    try {
        switch (which) {
        case 0: throw EVariantError("Variant is not an array");
        case 1: throw EOleSysError(DISP_E_OVERFLOW);
        case 2: throw EOleSysError("went fine?", S_FALSE, 5);
        case 3: throw EOleException("remote said no", MakeHResult(0x80041234), "X", "", 9);
        case 4: throw EOleRegistrationError("Error creating system registry entry");
        default: throw 42;
        }
    } catch (...) {
        // Keeps the exception alive beyond the catch block, so that it can be handed over as a
        // value.
        error = std::current_exception();
    }
    HRESULT hr = HandleSafeCallException(error, someIid, "FernolServ.FernolCalc");
    QCOMPARE(hr, result);
    auto info = GetErrorInfo();
    QVERIFY(info);
    QCOMPARE(QString::fromStdString(info->description), description);
    // The source is the name given by the server; the "X" inside the EOleException of case 3 is
    // replaced.
    QCOMPARE(QString::fromStdString(info->source), QStringLiteral("FernolServ.FernolCalc"));
    QCOMPARE(info->guid, someIid);
    QCOMPARE(info->helpContext, helpContext);
}

void TestOleErrors::safeCallBoundary()
{
    QCOMPARE(SafeCall(someIid, "S", [] {}), S_OK);
    // A successful call leaves no record behind that a later failure could pick up.
    QVERIFY(!GetErrorInfo());

    HRESULT hr = SafeCall(someIid, "S", [] { throw std::runtime_error("boom"); });
    QCOMPARE(hr, E_UNEXPECTED);
    // Across the boundary the client sees the server's text.
    try {
        // Completes the round trip on one thread: the code from SafeCall goes in, and the text and
        // source come from the record it left.
        SafeCallCheck(hr);
        QFAIL("no error raised");
    } catch (const EOleException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("boom"));
        QCOMPARE(e.Source, std::string("S"));
    }
}

void TestOleErrors::dispatchInvokeError_data()
{
    // hr is the result of the dispatch call itself, scode the code the member reported, and code
    // the one the exception must carry.
    QTest::addColumn<HRESULT>("hr");
    QTest::addColumn<QString>("description");
    QTest::addColumn<HRESULT>("scode");
    QTest::addColumn<HRESULT>("code");
    QTest::addColumn<QString>("message");
    // DISP_E_EXCEPTION says that the member was reached and failed, so its own scode and
    // description replace the general code.
    QTest::newRow("member's description") << DISP_E_EXCEPTION << "Variant is not an array" << E_UNEXPECTED
                                          << E_UNEXPECTED << "Variant is not an array";
    QTest::newRow("member's code only") << DISP_E_EXCEPTION << "" << MakeHResult(0x80041234)
                                        << MakeHResult(0x80041234) << "OLE error 80041234";
    // S_OK is no error to report, so the code falls back to hr and the message to the system text
    // for it.
    QTest::newRow("no scode") << DISP_E_EXCEPTION << "" << S_OK << DISP_E_EXCEPTION << "Exception occurred.";
    // Here the call failed before the member could, so both the description and the scode in the
    // record are disregarded.
    QTest::newRow("dispatch failure") << DISP_E_BADPARAMCOUNT << "ignored" << E_FAIL << DISP_E_BADPARAMCOUNT
                                      << "Invalid number of parameters.";
}

void TestOleErrors::dispatchInvokeError()
{
    QFETCH(HRESULT, hr);
    QFETCH(QString, description);
    QFETCH(HRESULT, scode);
    QFETCH(HRESULT, code);
    QFETCH(QString, message);
    ExcepInfo info;
    info.description = description.toStdString();
    info.scode = scode;
    info.source = "Src";
    try {
        DispatchInvokeError(hr, info);
    } catch (const EOleException& e) {
        QCOMPARE(e.ErrorCode, code);
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

QTEST_GUILESS_MAIN(TestOleErrors)
#include "tst_oleerrors.moc"
