/*
 * Compares the description built by LoadFernolServTypeLibrary with literal expectations and with
 * the FernolCalcMembers table. initTestCase, which Qt Test runs first, fills library_ and calc_,
 * and the later tests only read them. The per-member test gets a slot and an expected value type
 * from its data function, then looks that slot up both in the table and in the description. The
 * expected type comes from the member's name and kind instead of the table's valueType, so the
 * table is checked as well.
 */
#include "FernolServTypeLibrary.h"
#include "FernolServ_TLB.h"

#include <QTest>

namespace {

// Kinds are compared as text so that a failed comparison prints a readable word and a list of
// kinds can be held in a QStringList. A value outside the three cases gives an empty string.
QString kindName(ole::InvokeKind kind)
{
    switch (kind) {
    case ole::InvokeKind::Method: return QStringLiteral("method");
    case ole::InvokeKind::PropertyGet: return QStringLiteral("propget");
    case ole::InvokeKind::PropertyPut: return QStringLiteral("propput");
    }
    return {};
}

} // namespace

class TestFernolServTypeLibrary : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void describesTheLibrary();
    void describesTheInterface();
    void membersAgreeWithTheDeclaration_data();
    void membersAgreeWithTheDeclaration();
    void describesTheClass();
    void memberTableFollowsTheSlots();

private:
    ole::TypeLibrary library_;
    // Stays null until initTestCase has found the interface. The interface tests dereference it
    // without a check of their own.
    std::shared_ptr<const ole::InterfaceInfo> calc_;
};

void TestFernolServTypeLibrary::initTestCase()
{
    library_ = LoadFernolServTypeLibrary();
    calc_ = library_.findInterface(IID_IFernolCalc);
    // A failure here makes Qt Test skip the test functions, so none of them runs with a null
    // calc_.
    QVERIFY(calc_);
    QCOMPARE(FernolCalcTypeInfo()->iid, IID_IFernolCalc);
}

void TestFernolServTypeLibrary::describesTheLibrary()
{
    QCOMPARE(library_.libid, LIBID_FernolServ);
    QCOMPARE(library_.name, QStringLiteral("FernolServ"));
    QCOMPARE(library_.helpString, QStringLiteral("FernolServ Library"));
    QCOMPARE(library_.version.toString(), QStringLiteral("1.0"));
    QCOMPARE(library_.lcid, 0u);
    QCOMPARE(library_.targetPlatform, QStringLiteral("win32"));
    QCOMPARE(library_.helpFile, QString());
    QCOMPARE(library_.helpContext, 0u);
    // A failed QCOMPARE returns from the function, so the size has to be checked before element 0
    // is touched. The same holds for the two types below.
    QCOMPARE(library_.imports.size(), std::size_t(1));
    QCOMPARE(library_.imports[0].libid, ole::LIBID_STDOLE);
    QCOMPARE(library_.imports[0].version.toString(), QStringLiteral("1.0"));

    // The interface first, then the class.
    QCOMPARE(library_.types.size(), std::size_t(2));
    QVERIFY(std::holds_alternative<std::shared_ptr<const ole::InterfaceInfo>>(library_.types[0]));
    QVERIFY(std::holds_alternative<std::shared_ptr<const ole::CoClassInfo>>(library_.types[1]));
}

void TestFernolServTypeLibrary::describesTheInterface()
{
    QCOMPARE(calc_->name, QStringLiteral("IFernolCalc"));
    QCOMPARE(calc_->version.toString(), QStringLiteral("1.0"));
    QCOMPARE(calc_->parent, QStringLiteral("IDispatch"));
    // The seven methods of IDispatch, three of them inherited from IUnknown, take slots 0 to 6, so
    // the interface's own members start at 7.
    QCOMPARE(calc_->firstSlot, 7);
    QCOMPARE(calc_->flags, std::uint16_t(ole::TYPEFLAG_FHIDDEN | ole::TYPEFLAG_FDUAL | ole::TYPEFLAG_FOLEAUTOMATION
                                         | ole::TYPEFLAG_FDISPATCHABLE));
    QCOMPARE(calc_->helpString, QStringLiteral("Dispatch interface for FernolCalc Object"));
    // Equal counts close a gap in the per-member test, which starts from the table and would not
    // notice an extra described function.
    QCOMPARE(calc_->functions.size(), FernolCalcMembers.size());
}

void TestFernolServTypeLibrary::membersAgreeWithTheDeclaration_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("valueType");
    for (const FernolCalcMember& m : FernolCalcMembers) {
        // The order of these tests matters: the names come first, and only what is left is decided
        // by kind. A method that matches no name keeps the empty string, which the test reads as
        // "takes no parameter".
        QString type;
        const QString name = QString::fromLatin1(m.name);
        if (name == "Calculating")
            type = "VT_BOOL";
        else if (name.startsWith("Re") || name.startsWith("Im"))
            type = "VT_R8";
        else if (name == "VPixels" || name == "SetAll")
            type = "VT_VARIANT";
        else if (m.kind != ole::InvokeKind::Method)
            type = "VT_I4";
        // A get and its put share a name, so slot and kind in the tag tell their rows apart. Only
        // the slot and type are passed on; the test finds the rest by slot.
        QTest::addRow("%d %s %s", m.slot, qPrintable(kindName(m.kind)), m.name) << m.slot << type;
    }
}

void TestFernolServTypeLibrary::membersAgreeWithTheDeclaration()
{
    QFETCH(int, slot);
    QFETCH(QString, valueType);

    const FernolCalcMember* declared = FernolCalcMemberAt(slot);
    QVERIFY(declared);
    const ole::FuncInfo* described = calc_->functionAtSlot(slot);
    QVERIFY(described);
    QCOMPARE(described->slot, declared->slot);
    QCOMPARE(described->name, QString::fromLatin1(declared->name));
    QCOMPARE(described->dispId, declared->dispId);
    QCOMPARE(kindName(described->kind), kindName(declared->kind));
    // Shutdown is the one member with a help string; for the others an empty one is required.
    QCOMPARE(described->helpString,
             described->name == "Shutdown" ? QStringLiteral("Server hart beenden") : QString());
    // The table marks a member without a value as VT_EMPTY, while the data row uses an empty
    // string, so the two are matched here.
    QCOMPARE(QString::fromStdString(ole::varTypeText(declared->valueType)),
             valueType.isEmpty() ? QStringLiteral("VT_EMPTY") : valueType);

    switch (declared->kind) {
    case ole::InvokeKind::PropertyGet:
        // A get is described with its result as the single parameter, an out/retval one named
        // after the member. A put has a single unnamed in parameter instead.
        QCOMPARE(described->params.size(), std::size_t(1));
        QCOMPARE(described->params[0].name, described->name);
        QCOMPARE(described->params[0].flags, std::uint16_t(ole::PARAMFLAG_FOUT | ole::PARAMFLAG_FRETVAL));
        break;
    case ole::InvokeKind::PropertyPut:
        QCOMPARE(described->params.size(), std::size_t(1));
        QCOMPARE(described->params[0].name, QString());
        QCOMPARE(described->params[0].flags, ole::PARAMFLAG_FIN);
        break;
    case ole::InvokeKind::Method:
        if (valueType.isEmpty()) {
            QVERIFY(described->params.empty());
            // Leaves before the type check after the switch, which would index params[0] of an
            // empty list.
            return;
        }
        QCOMPARE(described->params.size(), std::size_t(1));
        QCOMPARE(described->params[0].name, QStringLiteral("Params"));
        QCOMPARE(described->params[0].flags, ole::PARAMFLAG_FIN);
        break;
    }
    // Reached by gets, puts and methods with an argument, which by now are known to have exactly
    // one parameter.
    QCOMPARE(QString::fromStdString(ole::varTypeText(described->params[0].type)), valueType);
}

void TestFernolServTypeLibrary::describesTheClass()
{
    const auto calcClass = library_.findCoClass(CLASS_FernolCalc);
    QVERIFY(calcClass);
    QCOMPARE(calcClass->name, QStringLiteral("FernolCalc"));
    QCOMPARE(calcClass->version.toString(), QStringLiteral("1.0"));
    QCOMPARE(calcClass->flags, ole::TYPEFLAG_FCANCREATE);
    QCOMPARE(calcClass->helpString, QStringLiteral("FernolCalcObject"));
    QCOMPARE(calcClass->interfaces.size(), std::size_t(1));
    QVERIFY(calcClass->defaultInterface());
    QCOMPARE(calcClass->defaultInterface()->iid, IID_IFernolCalc);
}

// Slots run 7 to 31 without gaps; a get and its put share one id; Calculating has no put.
void TestFernolServTypeLibrary::memberTableFollowsTheSlots()
{
    int slot = FernolCalcFirstSlot;
    for (const FernolCalcMember& m : FernolCalcMembers)
        QCOMPARE(m.slot, slot++);
    // After the loop the counter is one past the last row: 32 for a last slot of 31.
    QCOMPARE(slot - 1, FernolCalcLastSlot);
    // One slot below and one above the range must both give null.
    QVERIFY(!FernolCalcMemberAt(6));
    QVERIFY(!FernolCalcMemberAt(32));

    for (ole::DISPID id = 1; id <= 15; ++id) {
        QStringList kinds;
        QString name;
        for (const FernolCalcMember& m : FernolCalcMembers) {
            if (m.dispId != id)
                continue;
            kinds << kindName(m.kind);
            // Rows that share an id must also share a name; the first row found sets it.
            QVERIFY(name.isEmpty() || name == QLatin1String(m.name));
            name = QString::fromLatin1(m.name);
        }
        // The lists are compared in table order, so a get must also stand before its put.
        const QStringList expected = name == "Calculating" ? QStringList{"propget"}
            : kinds.first() == "method"                    ? QStringList{"method"}
                                                           : QStringList{"propget", "propput"};
        QCOMPARE(kinds, expected);
    }
}

QTEST_GUILESS_MAIN(TestFernolServTypeLibrary)
#include "tst_fernolservtypelibrary.moc"
