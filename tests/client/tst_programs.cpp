#include <QProcess>
#include <QTest>

class TestPrograms : public QObject {
    Q_OBJECT
private slots:
    void commandLines_data();
    void commandLines();
};

void TestPrograms::commandLines_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");
    // Environment variables removed for the run.
    QTest::addColumn<QStringList>("unset");

    const QString client = QStringLiteral(FERNOLCLT_PATH);
    const QString bench = QStringLiteral(FERNOL_BENCH_PATH);
    QTest::newRow("client help") << client << QStringList{"--help"} << 0 << "Usage: FernolClt" << "" << QStringList{};
    QTest::newRow("client help names servers")
        << client << QStringList{"--help"} << 0 << "host:port" << "" << QStringList{};
    QTest::newRow("client help gives the key option")
        << client << QStringList{"--help"} << 0 << "--key-file PATH" << "" << QStringList{};
    QTest::newRow("client help lists the keys")
        << client << QStringList{"--help"} << 0 << "  Ctrl+Shift+C  copy" << "" << QStringList{};
    QTest::newRow("client help lists the steps")
        << client << QStringList{"--help"} << 0 << "  Alt+Right     forward" << "" << QStringList{};
    QTest::newRow("client key option without a file")
        << client << QStringList{"--key-file"} << 2 << "" << "FernolClt: --key-file needs a file name" << QStringList{};
    QTest::newRow("bench help lists direct") << bench << QStringList{"--help"} << 0 << "  direct " << "" << QStringList{};
    QTest::newRow("bench help lists render") << bench << QStringList{"--help"} << 0 << "  render " << "" << QStringList{};
    QTest::newRow("bench direct help")
        << bench << QStringList{"direct", "--help"} << 0 << "Usage: fernol-bench direct" << "" << QStringList{};
    QTest::newRow("bench without a benchmark") << bench << QStringList{} << 2 << "" << "Usage: fernol-bench" << QStringList{};
    QTest::newRow("bench unknown benchmark")
        << bench << QStringList{"nosuch"} << 2 << "" << "fernol-bench: unknown benchmark 'nosuch'" << QStringList{};
    QTest::newRow("bench direct bad repeat")
        << bench << QStringList{"direct", "--repeat", "0"} << 2 << ""
        << "fernol-bench direct: --repeat takes a count from 1 to 1000" << QStringList{};
    QTest::newRow("client without a display")
        << client << QStringList{} << 1 << "" << "FernolClt: no display"
        << QStringList{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
}

void TestPrograms::commandLines()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);
    QFETCH(QStringList, unset);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : unset)
        environment.remove(name);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).contains(stdoutHas));
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(stderrHas));
}

QTEST_APPLESS_MAIN(TestPrograms)
#include "tst_programs.moc"
