/*
 * Checks the JSON type library loader from three sides: the model built from a good document, the
 * message for each kind of broken document, and the report for a file that cannot be read. Broken
 * documents are mostly made by swapping one piece of text in the gadgets.json fixture, so
 * everything around the fault stays valid and the message can be compared word for word. Errors
 * arrive as ETypeLibError, whose text leads from the interface or class to the member and
 * parameter at fault. The tests share no state, as each loads its own document.
 */
#include "OleErrors.h"
#include "TypeLibraryLoader.h"

#include <QFile>
#include <QTest>

using namespace ole;

class TestTypeLibrary : public QObject {
    Q_OBJECT
private slots:
    void loadsTheModel();
    void invalidDescriptions_data();
    void invalidDescriptions();
    void unreadableDocuments_data();
    void unreadableDocuments();
    void fileErrorsNameTheFile();

private:
    static QByteArray fixture();
};

QByteArray TestTypeLibrary::fixture()
{
    QFile f(QStringLiteral(":/fixtures/gadgets.json"));
    // QVERIFY returns without a value and so cannot be used in a function that returns one; qFatal
    // ends the run instead.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture missing");
    return f.readAll();
}

void TestTypeLibrary::loadsTheModel()
{
    TypeLibrary lib = LoadTypeLibraryFile(QStringLiteral(":/fixtures/gadgets.json"));
    QCOMPARE(lib.name, QStringLiteral("Gadgets"));
    QCOMPARE(lib.libid.toString(), QStringLiteral("{D1C0A000-1111-4222-8333-000000000001}"));
    QCOMPARE(lib.helpString, QStringLiteral("Gadgets Library"));
    QCOMPARE(lib.version, (TypeVersion{1, 0}));
    QCOMPARE(lib.lcid, 0u);
    QCOMPARE(lib.targetPlatform, QStringLiteral("win32"));
    QCOMPARE(lib.imports.size(), std::size_t(1));
    QCOMPARE(lib.imports[0].libid, LIBID_STDOLE);
    QCOMPARE(lib.imports[0].version, (TypeVersion{2, 0}));

    QCOMPARE(lib.types.size(), std::size_t(2));
    QVERIFY(std::holds_alternative<std::shared_ptr<const InterfaceInfo>>(lib.types[0]));
    QVERIFY(std::holds_alternative<std::shared_ptr<const CoClassInfo>>(lib.types[1]));

    auto gadget = lib.findInterface(QStringLiteral("IGadget"));
    QVERIFY(gadget);
    // Lookup by name and by IID must lead to the same object, not to equal copies.
    QCOMPARE(lib.findInterface(gadget->iid), gadget);
    QCOMPARE(gadget->flags, std::uint16_t(TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION
                                          | TYPEFLAG_FDISPATCHABLE));
    QCOMPARE(gadget->parent, QStringLiteral("IDispatch"));
    // Slots 0 to 2 belong to IUnknown and 3 to 6 to IDispatch, so the first own slot is 7; ten
    // functions then fill 7 to 16.
    QCOMPARE(gadget->firstSlot, 7);
    QCOMPARE(gadget->functions.size(), std::size_t(10));
    QCOMPARE(gadget->functionAtSlot(7)->helpString, QStringLiteral("Zurücksetzen"));

    // Get and put share id 2, so the kind is needed to tell them apart.
    const FuncInfo* get = gadget->findFunction(2, InvokeKind::PropertyGet);
    const FuncInfo* put = gadget->findFunction(2, InvokeKind::PropertyPut);
    QVERIFY(get && put);
    QCOMPARE(get->slot, 8);
    QCOMPARE(put->slot, 9);
    // A get hands its value back through an out retval parameter; a put takes it in a last
    // parameter, nameless here.
    QCOMPARE(get->params[0].name, QStringLiteral("Size"));
    QCOMPARE(get->params[0].flags, std::uint16_t(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL));
    QCOMPARE(put->params[0].name, QString());
    QCOMPARE(put->params[0].type, VT_I4);
    QVERIFY(!gadget->findFunction(4, InvokeKind::PropertyPut));

    const FuncInfo* add = gadget->findFunction(7, InvokeKind::Method);
    // Three parameters are declared, but the retval is the result and not an input.
    QCOMPARE(add->inputCount(), 2);
    QCOMPARE(add->retval()->type, VT_R8);

    auto coclass = lib.findCoClass(QStringLiteral("Gadget"));
    QVERIFY(coclass);
    QCOMPARE(coclass->flags, TYPEFLAG_FCANCREATE);
    QCOMPARE(coclass->helpString, QStringLiteral("GadgetObject"));
    QCOMPARE(coclass->defaultInterface()->iid, gadget->iid);
    QVERIFY(coclass->defaultInterface()->isDefault);
}

// A row replaces the first occurrence of find and expects the whole message. The find text must
// hold enough context to hit the intended place, and the change should break one rule alone, or
// another message could come first.
void TestTypeLibrary::invalidDescriptions_data()
{
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replace");
    QTest::addColumn<QString>("message");
    const QString p = QStringLiteral("type library: ");
    QTest::newRow("slot twice") << R"("slot": 9,)" << R"("slot": 8,)"
                                << p + "IGadget.Size (propput): slot 8 is used twice";
    QTest::newRow("slot gap") << R"("slot": 16,)" << R"("slot": 17,)"
                              << p + "IGadget.Add (method): slot 17 where slot 16 comes next";
    // IUnknown alone fills slots 0 to 2, so 3 comes next while the fixture still says 7.
    QTest::newRow("below IUnknown the slots start at 3")
        << R"("parent": "IDispatch")" << R"("parent": "IUnknown")"
        << p + "IGadget.Reset (method): slot 7 where slot 3 comes next";
    // Id 9 is free, so the fault is not a clash but a put that has left its get.
    QTest::newRow("put with another id than its get")
        << R"("dispId": 2, "kind": "propput")" << R"("dispId": 9, "kind": "propput")"
        << p + "IGadget.Size (propput): dispatch id 9 differs from 2 given to the same name before";
    QTest::newRow("id of another member") << R"("dispId": 3, "kind": "propget")" << R"("dispId": 2, "kind": "propget")"
                                          << p + "IGadget.Scale (propget): dispatch id 2 is already used by Size";
    // Name and id both match Size, which gets past the two id checks above and leaves the
    // duplicate get.
    QTest::newRow("second get") << R"("name": "Busy", "dispId": 4)" << R"("name": "Size", "dispId": 2)"
                                << p + "IGadget.Size (propget): dispatch id 2 has a second propget";
    // Lower case size counts as the same name as Size, so the complaint is about mixing kinds and
    // not about a foreign id.
    QTest::newRow("method on a property's id")
        << R"("name": "Configure", "dispId": 6)" << R"("name": "size", "dispId": 2)"
        << p + "IGadget.size (method): dispatch id 2 is both a method and a property";
    QTest::newRow("get and put types differ")
        << R"("name": "", "type": "VT_R8")" << R"("name": "", "type": "VT_I4")"
        << p + "IGadget.Scale (propput): get and put disagree on the value's type (VT_R8, VT_I4)";
    QTest::newRow("unknown type") << R"("type": "VT_BOOL")" << R"("type": "VT_BOOLEAN")"
                                  << p + "IGadget.Busy (propget) parameter 1: unknown type \"VT_BOOLEAN\"";
    // A known type name, unlike the row above, but not one a parameter may have.
    QTest::newRow("interface pointer type") << R"("type": "VT_BOOL")" << R"("type": "VT_UNKNOWN")"
                                            << p + "IGadget.Busy (propget) parameter 1: type VT_UNKNOWN cannot be a parameter's";
    QTest::newRow("get without retval")
        << R"("name": "Busy", "type": "VT_BOOL", "flags": ["out", "retval"])"
        << R"("name": "Busy", "type": "VT_BOOL", "flags": ["in"])"
        << p + "IGadget.Busy (propget): a get must end in an out retval parameter";
    QTest::newRow("put of an out value") << R"("name": "", "type": "VT_I4", "flags": ["in"])"
                                         << R"("name": "", "type": "VT_I4", "flags": ["out"])"
                                         << p + "IGadget.Size (propput): a put must end in an in parameter";
    QTest::newRow("retval not last") << R"("name": "Left", "type": "VT_I4", "flags": ["in"])"
                                     << R"("name": "Left", "type": "VT_I4", "flags": ["out", "retval"])"
                                     << p + "IGadget.Add (method): only the last parameter can be the retval";
    // Parameters are numbered from 1 in messages, so Sum after Left and Right is parameter 3.
    QTest::newRow("retval not out") << R"("name": "Sum", "type": "VT_R8", "flags": ["out", "retval"])"
                                    << R"("name": "Sum", "type": "VT_R8", "flags": ["retval"])"
                                    << p + "IGadget.Add (method) parameter 3: a retval parameter must be out";
    // The member's label includes its kind, so with an unknown kind the message names the
    // interface alone.
    QTest::newRow("unknown invoke kind") << R"("kind": "method", "slot": 7)" << R"("kind": "function", "slot": 7)"
                                         << p + "IGadget: unknown kind \"function\" (method, propget or propput)";
    QTest::newRow("GUID without braces")
        << R"("iid": "{D1C0A000-1111-4222-8333-000000000002}")" << R"("iid": "D1C0A000-1111-4222-8333-000000000002")"
        << p + "IGadget: \"iid\" is not a braced GUID: \"D1C0A000-1111-4222-8333-000000000002\"";
    // The help text in front picks out the library's own version. The line break and indentation
    // are part of the raw string and must match the fixture exactly.
    QTest::newRow("version without minor")
        << R"("helpString": "Gadgets Library",
  "version": "1.0")" << R"("helpString": "Gadgets Library",
  "version": "1")" << p + "Gadgets: \"version\" must be \"major.minor\", not \"1\"";
    // Comma and space go too, so the JSON stays valid and the missing field is what gets reported.
    QTest::newRow("missing dispatch id") << R"("dispId": 1, )" << ""
                                         << p + "IGadget.Reset (method): \"dispId\" is missing";
    // Field names are case-sensitive, unlike member names, and the unknown field is reported ahead
    // of the dispId that is now missing.
    QTest::newRow("misspelt field") << R"("dispId": 1,)" << R"("dispid": 1,)"
                                    << p + "IGadget: unknown field \"dispid\"";
    QTest::newRow("fractional dispatch id")
        << R"("dispId": 1,)" << R"("dispId": 1.5,)"
        << p + "IGadget.Reset (method): \"dispId\" must be a whole number from -2147483648 to 2147483647";
    QTest::newRow("dispatch id as text") << R"("dispId": 1,)" << R"("dispId": "1",)"
                                         << p + "IGadget.Reset (method): \"dispId\" must be a whole number from -2147483648 to 2147483647";
    QTest::newRow("unknown parent")
        << R"("parent": "IDispatch")" << R"("parent": "IFoo")"
        << p + "IGadget: parent \"IFoo\" is neither IUnknown, IDispatch nor an interface before it";
    QTest::newRow("coclass names an unknown interface")
        << R"({ "name": "IGadget", "default": true })" << R"({ "name": "IWidget", "default": true })"
        << p + "Gadget interface 1: \"IWidget\" is no interface declared before it";
    QTest::newRow("two defaults")
        << R"({ "name": "IGadget", "default": true })"
        << R"({ "name": "IGadget", "default": true }, { "name": "IGadget", "default": true })"
        << p + "Gadget interface 2: a second default interface";
    QTest::newRow("unknown flag") << R"(["cancreate"])" << R"(["creatable"])"
                                  << p + "Gadget: unknown flag \"creatable\"";
    // Lower case digits in the row and upper case in the message: GUIDs are compared by value,
    // across classes and interfaces alike.
    QTest::newRow("GUID used twice")
        << R"("clsid": "{D1C0A000-1111-4222-8333-000000000003}")"
        << R"("clsid": "{d1c0a000-1111-4222-8333-000000000002}")"
        << p + "Gadget: GUID {D1C0A000-1111-4222-8333-000000000002} is already used";
    QTest::newRow("unknown type kind") << R"("kind": "coclass")" << R"("kind": "class")"
                                       << p + "Gadgets type 2: unknown kind \"class\" (interface or coclass)";
    // Type names ignore case, and an interface and a class cannot share one.
    QTest::newRow("two types of one name") << R"("name": "Gadget",)" << R"("name": "igadget",)"
                                           << p + "igadget: a second type of this name";
    QTest::newRow("empty member name") << R"("name": "Reset")" << R"("name": "")"
                                       << p + "IGadget: \"name\" is empty";
}

void TestTypeLibrary::invalidDescriptions()
{
    QFETCH(QString, find);
    QFETCH(QString, replace);
    QFETCH(QString, message);
    QString text = QString::fromUtf8(fixture());
    const qsizetype at = text.indexOf(find);
    // A changed fixture would otherwise leave the document intact and the row would test nothing.
    QVERIFY2(at >= 0, "the row's text is not in the fixture");
    text.replace(at, find.size(), replace);
    try {
        LoadTypeLibrary(text.toUtf8());
        QFAIL("no error raised");
    } catch (const ETypeLibError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

void TestTypeLibrary::unreadableDocuments_data()
{
    QTest::addColumn<QByteArray>("json");
    // Only the start is compared, since the JSON parser's own wording follows in the first row.
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("not JSON") << QByteArray("{ \"name\": ") << "type library: not valid JSON: ";
    QTest::newRow("an array") << QByteArray("[]") << "type library: the document must be a JSON object";
    // The name is the first thing asked for; until it is known, messages have no library name to
    // lead with.
    QTest::newRow("empty object") << QByteArray("{}") << "type library: \"name\" is missing";
    QTest::newRow("types missing")
        << QByteArray(R"({"name": "L", "libid": "{D1C0A000-1111-4222-8333-000000000001}", "version": "1.0"})")
        << "type library: L: \"types\" is missing";
    QTest::newRow("type not an object")
        << QByteArray(R"({"name": "L", "libid": "{D1C0A000-1111-4222-8333-000000000001}", "version": "1.0", "types": [1]})")
        << "type library: L type 1: must be an object";
}

void TestTypeLibrary::unreadableDocuments()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, messageStart);
    try {
        LoadTypeLibrary(json);
        QFAIL("no error raised");
    } catch (const ETypeLibError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(messageStart), e.what());
    }
}

void TestTypeLibrary::fileErrorsNameTheFile()
{
    try {
        LoadTypeLibraryFile(QStringLiteral("/nonexistent/lib.json"));
        QFAIL("no error raised");
    } catch (const ETypeLibError& e) {
        // The path takes the place of the usual prefix, and the reason is the system's own text.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("/nonexistent/lib.json: cannot be read: No such file or directory"));
    }
}

QTEST_GUILESS_MAIN(TestTypeLibrary)
#include "tst_typelibrary.moc"
