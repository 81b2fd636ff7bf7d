/*
 * Checks the registry entries built for a COM local server against a fixed list, and the server
 * path's quoting against a table of sample paths.
 */
#include "ServerRegistryEntries.h"

#include <QTest>

class TestServerRegistryEntries : public QObject {
    Q_OBJECT
private slots:
    void entries();
    void localServerCommand_data();
    void localServerCommand();
};

void TestServerRegistryEntries::entries()
{
    const QString cls = "{11111111-2222-3333-4444-555555555555}";
    const QString lib = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
    const std::vector<RegistryEntry> expected = {
        {"CLSID\\" + cls, "FernolCalcObject"},
        {"CLSID\\" + cls + "\\LocalServer32", "/opt/fernol/FernolServ"},
        {"FernolServ.FernolCalc", "FernolCalcObject"},
        {"FernolServ.FernolCalc\\Clsid", cls},
        {"CLSID\\" + cls + "\\ProgID", "FernolServ.FernolCalc"},
        {"CLSID\\" + cls + "\\Version", "1.0"},
        {"CLSID\\" + cls + "\\TypeLib", lib},
    };
    // Vector equality compares size and position, so an added, missing or reordered entry fails
    // the test.
    QVERIFY(ServerRegistryEntries(cls, lib, "/opt/fernol/FernolServ") == expected);
}

void TestServerRegistryEntries::localServerCommand_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "/usr/bin/FernolServ" << "/usr/bin/FernolServ";
    QTest::newRow("blank in folder") << "/home/a b/FernolServ" << "\"/home/a b/FernolServ\"";
    // A trailing blank must survive inside the quotes; trimming the path first would fail this
    // row.
    QTest::newRow("blank at end") << "/x/FernolServ " << "\"/x/FernolServ \"";
}

void TestServerRegistryEntries::localServerCommand()
{
    QFETCH(QString, path);
    // QTEST fetches the "expected" column itself, so only path needs QFETCH.
    QTEST(LocalServerCommand(path), "expected");
}

// Runs under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestServerRegistryEntries)
#include "tst_serverregistryentries.moc"
