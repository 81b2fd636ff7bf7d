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

    const QString client = QStringLiteral(FERNOLCLT_PATH);
    const QString bench = QStringLiteral(FERNOL_BENCH_PATH);
    QTest::newRow("client help") << client << QStringList{"--help"} << 0 << "Usage: FernolClt" << "";
    QTest::newRow("bench help lists direct") << bench << QStringList{"--help"} << 0 << "  direct " << "";
    QTest::newRow("bench direct help")
        << bench << QStringList{"direct", "--help"} << 0 << "Usage: fernol-bench direct" << "";
    QTest::newRow("bench without a benchmark") << bench << QStringList{} << 2 << "" << "Usage: fernol-bench";
    QTest::newRow("bench unknown benchmark")
        << bench << QStringList{"nosuch"} << 2 << "" << "fernol-bench: unknown benchmark 'nosuch'";
    QTest::newRow("bench direct bad repeat")
        << bench << QStringList{"direct", "--repeat", "0"} << 2 << ""
        << "fernol-bench direct: --repeat takes a count from 1 to 1000";
}

void TestPrograms::commandLines()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);
    QProcess process;
    process.start(program, arguments);
    QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).contains(stdoutHas));
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(stderrHas));
}

QTEST_APPLESS_MAIN(TestPrograms)
#include "tst_programs.moc"
