/*
 * Starts the client and the benchmark as child processes and checks what a user at a shell would
 * see: exit code, standard output and standard error. commandLines makes one program call per data
 * row, in an environment shaped for that row, and looks for a piece of text in each stream. The
 * kernel test walks the variants linked into the test itself and compares them with what the
 * benchmark says of each. Both go through RunProgram, which turns a failed start, a crash or a
 * hang into an exit code no row expects.
 */
#include "KernelChoice.h"

#include <QProcess>
#include <QTest>

namespace {

// exitCode stays -1 unless the program ended by itself, and out and err then stay empty with it.
struct Run {
    int exitCode = -1;
    QString out, err;
};

Run RunProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    // A program that cannot start, runs longer than 30 seconds or crashes ends here. The exit code
    // means something only after a normal exit, so it is read after this check.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestPrograms : public QObject {
    Q_OBJECT
private slots:
    void commandLines_data();
    void commandLines();
    void kernelEnvironmentForcesEachVariant();
};

// Qt Test calls this first and then runs commandLines once for each row. Column names and types
// have to match the QFETCH lines there, and a row gives its values in the order of the columns.
void TestPrograms::commandLines_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");
    // Environment variables removed for the run, and NAME=VALUE set for it.
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<QStringList>("set");

    const QString client = QStringLiteral(FERNOLCLT_PATH);
    const QString bench = QStringLiteral(FERNOL_BENCH_PATH);
    QTest::newRow("client help") << client << QStringList{"--help"} << 0 << "Usage: FernolClt" << ""
        << QStringList{} << QStringList{};
    QTest::newRow("client help names servers")
        << client << QStringList{"--help"} << 0 << "host:port" << "" << QStringList{} << QStringList{};
    QTest::newRow("client help gives the key option")
        << client << QStringList{"--help"} << 0 << "--key-file PATH" << "" << QStringList{} << QStringList{};
    QTest::newRow("client help lists the keys")
        << client << QStringList{"--help"} << 0 << "  Ctrl+Shift+C  copy" << "" << QStringList{} << QStringList{};
    QTest::newRow("client help lists the steps")
        << client << QStringList{"--help"} << 0 << "  Alt+Right     forward" << "" << QStringList{} << QStringList{};
    QTest::newRow("client key option without a file")
        << client << QStringList{"--key-file"} << 2 << "" << "FernolClt: --key-file needs a file name"
        << QStringList{} << QStringList{};
    // The spaces around the name tie the match to an entry of the list; the bare word could also
    // turn up in running text.
    QTest::newRow("bench help lists direct") << bench << QStringList{"--help"} << 0 << "  direct " << ""
        << QStringList{} << QStringList{};
    QTest::newRow("bench help lists render") << bench << QStringList{"--help"} << 0 << "  render " << ""
        << QStringList{} << QStringList{};
    QTest::newRow("bench direct help")
        << bench << QStringList{"direct", "--help"} << 0 << "Usage: fernol-bench direct" << ""
        << QStringList{} << QStringList{};
    QTest::newRow("bench without a benchmark") << bench << QStringList{} << 2 << "" << "Usage: fernol-bench"
        << QStringList{} << QStringList{};
    QTest::newRow("bench unknown benchmark")
        << bench << QStringList{"nosuch"} << 2 << "" << "fernol-bench: unknown benchmark 'nosuch'"
        << QStringList{} << QStringList{};
    QTest::newRow("bench direct bad repeat")
        << bench << QStringList{"direct", "--repeat", "0"} << 2 << ""
        << "fernol-bench direct: --repeat takes a whole number from 1 to 1000" << QStringList{} << QStringList{};
    // All three names have to go: one of them left over from the caller's session could still give
    // the client a platform or a display to open.
    QTest::newRow("client without a display")
        << client << QStringList{} << 1 << "" << "FernolClt: no display"
        << QStringList{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"} << QStringList{};
    QTest::newRow("client help names the kernel")
        << client << QStringList{"--help"} << 0 << "Escape-time kernel: x87" << "" << QStringList{}
        << QStringList{"FERNOL_KERNEL=x87"};
    // A refused kernel ends the client with 1 but the benchmark, in the last row, with 2.
    QTest::newRow("client refuses an unknown kernel")
        << client << QStringList{} << 1 << "" << "FernolClt: FERNOL_KERNEL=sse9 names no kernel" << QStringList{}
        << QStringList{"FERNOL_KERNEL=sse9"};
    QTest::newRow("bench help names the kernel")
        << bench << QStringList{"--help"} << 0 << "Escape-time kernel: plain" << "" << QStringList{}
        << QStringList{"FERNOL_KERNEL=plain"};
    QTest::newRow("bench kernel help")
        << bench << QStringList{"kernel", "--help"} << 0 << "Usage: fernol-bench kernel" << "" << QStringList{}
        << QStringList{};
    QTest::newRow("bench refuses an unknown kernel")
        << bench << QStringList{"kernel"} << 2 << "" << "fernol-bench: FERNOL_KERNEL=sse9 names no kernel"
        << QStringList{} << QStringList{"FERNOL_KERNEL=sse9"};
}

void TestPrograms::commandLines()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);
    QFETCH(QStringList, unset);
    QFETCH(QStringList, set);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value set in the caller's shell would otherwise pick the kernel for rows that name none.
    // Removing comes before setting, so that a row's own FERNOL_KERNEL survives.
    environment.remove(QStringLiteral("FERNOL_KERNEL"));
    for (const QString& name : unset)
        environment.remove(name);
    // Splits at the first '=' only: "FERNOL_KERNEL=x87" gives the name "FERNOL_KERNEL" and the
    // value "x87", and a value may itself contain '='.
    for (const QString& assignment : set)
        environment.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    const Run run = RunProgram(program, arguments, environment);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(run.out.contains(stdoutHas));
    QVERIFY(run.err.contains(stderrHas));
}

// FERNOL_KERNEL picks each variant this processor runs and is refused, at start, for
// one it does not run: the benchmark runs the choice the programs make.
void TestPrograms::kernelEnvironmentForcesEachVariant()
{
    const QString bench = QStringLiteral(FERNOL_BENCH_PATH);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const KernelVariant* v : KernelVariants()) {
        environment.insert(QStringLiteral("FERNOL_KERNEL"), QString::fromLatin1(v->name));
        const Run help = RunProgram(bench, {"--help"}, environment);
        QCOMPARE(help.exitCode, 0);
        // A repeat count of 0 is out of range, so the run ends at the option check at the latest
        // and no benchmark is timed.
        const Run start = RunProgram(bench, {"kernel", "--repeat", "0"}, environment);
        if (v->runnable()) {
            QVERIFY2(help.out.contains(QStringLiteral("Escape-time kernel: %1 (").arg(v->name)), qPrintable(help.out));
            // Past the choice, to the option check.
            QVERIFY2(start.err.contains(QStringLiteral("--repeat takes")), qPrintable(start.err));
        } else {
            // Help still exits with 0 for a kernel the processor lacks and says so in its text;
            // the real command exits with 2 and complains of the kernel, not of the repeat count.
            QVERIFY2(help.out.contains(QStringLiteral("this processor cannot run that kernel")), qPrintable(help.out));
            QCOMPARE(start.exitCode, 2);
            QVERIFY2(start.err.contains(QStringLiteral("FERNOL_KERNEL=%1: this processor cannot run").arg(v->name)),
                     qPrintable(start.err));
        }
    }
}

// No application object is made. QProcess manages without one here because RunProgram blocks in
// waitForFinished instead of waiting for signals.
QTEST_APPLESS_MAIN(TestPrograms)
#include "tst_programs.moc"
