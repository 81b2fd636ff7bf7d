// Connecting servers, the local calculator and Stop's calculator step, on the real form.
#include "FakeCalculator.h"
#include "FormFixture.h"
#include "ServerNames.h"

#include "HResult.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// No remote name below reaches a network or a server: they are malformed, and no key is given.
class NoServers {
public:
    // Saves both variables before the body changes them. The registry path names a file in a new,
    // empty directory, so no class is registered there.
    NoServers() : savedKey_(qgetenv("FERNOL_KEY_FILE")), savedRegistry_(qgetenv("FERNOL_REGISTRY"))
    {
        qunsetenv("FERNOL_KEY_FILE");
        qputenv("FERNOL_REGISTRY", dir_.filePath("registry.ini").toLocal8Bit());
    }
    ~NoServers()
    {
        // This runs before dir_ is destroyed, so the variable no longer names the directory when
        // it is removed.
        restore("FERNOL_KEY_FILE", savedKey_);
        restore("FERNOL_REGISTRY", savedRegistry_);
    }

private:
    static void restore(const char* name, const QByteArray& value)
    {
        // qgetenv returns a null array for an unset variable; putting that back with qputenv would
        // leave it set but empty.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QTemporaryDir dir_;
    QByteArray savedKey_, savedRegistry_;
};

} // namespace

// Each slot builds its own FormFixture, so no calculators or recorded boxes carry over. Tests that
// let the form try a real connection or creation also hold a NoServers, declared first so that it
// outlives the form.
class TestConnect : public QObject {
    Q_OBJECT
private slots:
    void hintLinesFailOneByOne();
    void linesBeforeConnecting_data();
    void linesBeforeConnecting();
    void stopStopsEveryCalculator();
    void lostCalculator_data();
    void lostCalculator();
    void lostLastCalculatorAllowsConnectAgain();
    void failedLocalCreationLeavesNothingBehind();
    void uncheckingLocalRemovesItsEntryAndLine();
};

// Clicks Connect on the untouched memo, whose two hint lines are then taken as server names. Both
// must fail with a box of their own, and the window must be ready for another try.
void TestConnect::hintLinesFailOneByOne()
{
    NoServers none;
    FormFixture f;
    TForm1& form = f.form();
    form.bConnectClick();
    QCOMPARE(f.shown(), QStringList({"Hier die Servernamen einsetzen: Invalid machine name \"Hier die Servernamen einsetzen\"",
                                     "(ein Name pro Zeile): Invalid machine name \"(ein Name pro Zeile)\""}));
    // Failed names are taken out of the memo, which is why the second click below finds it empty.
    QCOMPARE(form.ServerBox->lineCount(), 0);
    QVERIFY(form.CalcObjects.isEmpty());
    QCOMPARE(form.bConnect->text(), QStringLiteral("Connect"));
    QVERIFY(form.bConnect->isEnabled());
    QVERIFY(!form.bConnect->isHidden());
    QVERIFY(!form.bStart->isEnabled());
    QVERIFY(!form.cLocal->isEnabled());
    QVERIFY(!form.BarServersUsed->isEnabled());
    QCOMPARE(form.cursorValue(), forms::crDefault);

    // The memo is empty now: the next click only asks for names.
    form.bConnectClick();
    QCOMPARE(f.shown().last(), QStringLiteral("Bitte erst Servernamen in die Box eintragen..."));
    // Two failures from the first click and one request for names from the second.
    QCOMPARE(f.shown().size(), 3);
}

void TestConnect::linesBeforeConnecting_data()
{
    // "boxes" lists the expected message texts in order, and "caption" is the button's text after
    // the click. With no text at all the button keeps its initial "bConnect"; once lines were
    // processed it reads "Connect".
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("caption");

    const QString askForNames = QStringLiteral("Bitte erst Servernamen in die Box eintragen...");
    QTest::newRow("no text") << "" << QStringList{askForNames} << "bConnect";
    // A line holding just the control character \x01 counts as blank too. Blank lines are dropped
    // without a box, unlike an empty memo, which asks for names.
    QTest::newRow("blanks only") << " \t \n\x01\n   " << QStringList{} << "Connect";
    QTest::newRow("blank lines between names")
        << " \na b\n\n \nc d\n\t"
        << QStringList{"a b: Invalid machine name \"a b\"", "c d: Invalid machine name \"c d\""} << "Connect";
    // Blanks decide only whether a line is skipped; the name itself is passed on untrimmed.
    QTest::newRow("leading and trailing blanks kept")
        << " e f " << QStringList{" e f : Invalid machine name \" e f \""} << "Connect";
}

void TestConnect::linesBeforeConnecting()
{
    QFETCH(QString, text);
    QFETCH(QStringList, boxes);
    QFETCH(QString, caption);
    NoServers none;
    FormFixture f;
    TForm1& form = f.form();
    form.ServerBox->setPlainText(text);
    form.bConnectClick();
    QCOMPARE(f.shown(), boxes);
    QCOMPARE(form.bConnect->text(), caption);
    QVERIFY(form.bConnect->isEnabled());
    QCOMPARE(form.cursorValue(), forms::crDefault);
    QVERIFY(form.CalcObjects.isEmpty());
    // Holds for every row: no name here can connect, so neither a line nor an entry may remain.
    QCOMPARE(form.ServerBox->lineCount(), 0);
}

void TestConnect::stopStopsEveryCalculator()
{
    FormFixture f;
    TForm1& form = f.form();
    const QList<FakeCalculator*> fakes = ConnectFakes(form, {"A", "B", "C"});
    // Set beforehand, so the check after the click shows that StopCalc really ended a calculation.
    for (FakeCalculator* fake : fakes)
        fake->calculating = true;
    // Any text other than "---" will do, so that the reset by Stop is visible.
    form.lTime->setCaption("0:00:01");
    form.bStopClick();
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    for (FakeCalculator* fake : fakes) {
        // The whole call list is compared: a second StopCalc or any other call would fail the
        // test.
        QCOMPARE(fake->calls, QStringList{"StopCalc"});
        QVERIFY(!fake->calculating);
    }
    QCOMPARE(namesOf(form), QStringList({"A", "B", "C"}));
    QVERIFY(f.shown().isEmpty());
}

void TestConnect::lostCalculator_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("reason");

    QTest::newRow("server unavailable") << int(ole::RPC_S_SERVER_UNAVAILABLE) << "The RPC server is unavailable.";
    QTest::newRow("call failed") << int(ole::RPC_S_CALL_FAILED) << "The remote procedure call failed.";
    QTest::newRow("disconnected") << int(ole::RPC_E_DISCONNECTED)
                                  << "The object invoked has disconnected from its clients.";
}

// Told once, dropped with its line, and the others are still stopped.
void TestConnect::lostCalculator()
{
    QFETCH(int, failure);
    QFETCH(QString, reason);
    FormFixture f;
    TForm1& form = f.form();
    const QList<FakeCalculator*> fakes = ConnectFakes(form, {"A", "B", "C"});
    // The middle one fails, so the loop over the calculators has a neighbour before and after the
    // entry it drops. From here on fakes[1] must not be used, since the form's entry that held it
    // goes away.
    fakes[1]->failure = failure;
    form.bStopClick();
    QCOMPARE(f.shown(), QStringList{"B: " + reason});
    QCOMPARE(namesOf(form), QStringList({"A", "C"}));
    QCOMPARE(form.ServerBox->lines(), QStringList({"A", "C"}));
    // C moves into B's place when B is removed; a loop that stepped on regardless would skip it.
    QCOMPARE(fakes[2]->calls, QStringList{"StopCalc"});
    QCOMPARE(form.BarServersUsed->max(), 2);
    // All three were in use, so the number used must come down with the maximum.
    QCOMPARE(form.ServersUsed, 2);
    QCOMPARE(form.lServersUsed->text(), QStringLiteral("2"));

    // With B gone, neither Stop nor Reset has anything left to report, so the count of boxes stays
    // at one.
    form.bStopClick();
    form.bResetClick();
    QCOMPARE(f.shown().size(), 1);
}

void TestConnect::lostLastCalculatorAllowsConnectAgain()
{
    FormFixture f;
    TForm1& form = f.form();
    // The pointer is used at once and not kept, as the fake goes with its entry.
    ConnectFakes(form, {"A"})[0]->failure = ole::RPC_S_CALL_FAILED;
    form.bStopClick();
    QCOMPARE(f.shown(), QStringList{"A: The remote procedure call failed."});
    QVERIFY(form.CalcObjects.isEmpty());
    QCOMPARE(form.ServerBox->lineCount(), 0);
    // ConnectFakes hid this button; losing the last entry must bring it back, or the user could
    // not connect again.
    QVERIFY(!form.bConnect->isHidden());
    QVERIFY(form.bConnect->isEnabled());
    QCOMPARE(form.bConnect->text(), QStringLiteral("Connect"));
    QVERIFY(!form.bStart->isEnabled());
    QVERIFY(!form.cLocal->isEnabled());
    QVERIFY(!form.BarServersUsed->isEnabled());
    QCOMPARE(form.ServersUsed, 0);
}

void TestConnect::failedLocalCreationLeavesNothingBehind()
{
    NoServers none;
    FormFixture f;
    TForm1& form = f.form();
    ConnectFakes(form, {"A"});
    // A real click, so the form's own handler tries to create the local calculator and finds no
    // class in the empty registry.
    QTest::mouseClick(form.cLocal, Qt::LeftButton);
    QCOMPARE(f.shown(), QStringList{"Class not registered"});
    QCOMPARE(namesOf(form), QStringList{"A"});
    QCOMPARE(form.ServerBox->lines(), QStringList{"A"});
    // The box must fall back to unchecked; otherwise it would claim a local calculator that is not
    // in the list.
    QVERIFY(!form.cLocal->isChecked());
}

void TestConnect::uncheckingLocalRemovesItsEntryAndLine()
{
    FormFixture f;
    TForm1& form = f.form();
    ConnectFakes(form, {"A", "B"});
    FakeCalculator* local = AddLocalFake(form);
    // A reference of the test's own keeps the fake alive after the form lets go, so its calls and
    // count can still be read.
    const ole::ComPtr<IFernolCalc> held(local);
    QCOMPARE(form.ServerBox->lines(), QStringList({"A", "B", "\"LOCAL\""}));
    QTest::mouseClick(form.cLocal, Qt::LeftButton);
    QCOMPARE(namesOf(form), QStringList({"A", "B"}));
    QCOMPARE(form.ServerBox->lines(), QStringList({"A", "B"}));
    // Only the reference goes: no StopCalc is sent.
    QVERIFY(local->calls.isEmpty());
    // The one reference left is `held`; a higher count would mean the form still keeps one.
    QCOMPARE(local->refCount(), 1u);
    QCOMPARE(form.BarServersUsed->max(), 2);
    // Two calculators remain, so Connect stays hidden, unlike after the loss of the last one.
    QVERIFY(!form.bConnect->isVisible());
}

QTEST_MAIN(TestConnect)
#include "tst_connect.moc"
