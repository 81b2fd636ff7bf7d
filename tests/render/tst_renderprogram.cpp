/*
 * Runs the fernol-render program as a child process and judges it by what it leaves outside: exit
 * code, standard output, standard error and the entries of its working folder. The codes expected
 * are 0 for success, 2 for arguments or settings refused before any work, 1 for a run that fails,
 * and 128 plus the number for a signal. Data slots supply rows of arguments with the expected
 * text, and each row runs in a temporary folder of its own. Tests that must change the child
 * before it starts, or signal it while it runs, drive a QProcess themselves; the others use
 * RunRender().
 */
#include "RenderProcess.h"

#include "KernelChoice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A folder with what the argument table refers to: a valid key, a key others may read,
// a servers file with a bad line, and a folder where a file should go.
class Fixtures {
public:
    // mknod() makes no node without the privilege; the row that needs the node looks for it and
    // skips.
    Fixtures()
    {
        QDir(dir.path()).mkdir(QStringLiteral("folder"));
        writeKey(QStringLiteral("good.key"), QFile::ReadOwner | QFile::WriteOwner);
        writeKey(QStringLiteral("open.key"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        // What --out must never replace: a FIFO, a link to a device, a device node
        // (made only where this process may, as root).
        ::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0600);
        QFile::link(QStringLiteral("/dev/null"), path(QStringLiteral("null-link")));
        ::mknod(QFile::encodeName(path(QStringLiteral("null-node"))).constData(), S_IFCHR | 0600, makedev(1, 3));
        // The empty and the blank line come before the bad one, so the expected complaint about
        // host:99999 also shows that both are passed over; 99999 is above the largest port, 65535.
        QFile servers(path(QStringLiteral("servers.txt")));
        if (servers.open(QIODevice::WriteOnly))
            servers.write("localhost\n\n   \nhost:99999\n");
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Each entry's name and kind, so that a FIFO replaced by a file shows.
    QStringList kinds() const
    {
        // An entry reads like "fifo 10000": the name, then the file type bits in octal (100000 is
        // a regular file, 120000 a symbolic link, 20000 a character device). The test of bad
        // arguments compares this list before and after a run.
        QStringList result;
        for (const QString& name : FolderEntries(dir.path())) {
            // The zeros give kind 0 should lstat() fail. lstat() does not follow links, so a link
            // replaced by a file shows as well.
            struct stat info {};
            ::lstat(QFile::encodeName(path(name)).constData(), &info);
            result << name + u' ' + QString::number(info.st_mode & S_IFMT, 8);
        }
        return result;
    }

    QTemporaryDir dir;

private:
    // The mode is set after the file is made, so that it is exact whatever the umask: 0600 for
    // good.key, 0604 for open.key.
    void writeKey(const QString& name, QFile::Permissions permissions)
    {
        QFile key(path(name));
        if (key.open(QIODevice::WriteOnly))
            key.write(QByteArray(64, 'a') + '\n');
        key.close();
        key.setPermissions(permissions);
    }
};


} // namespace

class TestRenderProgram : public QObject {
    Q_OBJECT
private slots:
    void helpNamesEveryOption();
    void badArgumentsAreRefusedBeforeAnyWork_data();
    void badArgumentsAreRefusedBeforeAnyWork();
    void badSettingsAreRefusedBeforeAnyWork_data();
    void badSettingsAreRefusedBeforeAnyWork();
    void aFailedWriteSaysTheSystemsReason();
    void printRegionGivesItBackExactly_data();
    void printRegionGivesItBackExactly();
    void oneSummaryLineWhenStderrIsNoTerminal();
    void faultsFailTheRunAndLeaveNoFile_data();
    void faultsFailTheRunAndLeaveNoFile();
    void aSignalStopsTheRunAndLeavesNoFile_data();
    void aSignalStopsTheRunAndLeavesNoFile();
};

void TestRenderProgram::helpNamesEveryOption()
{
    QTemporaryDir folder;
    const RenderRun run = RunRender(folder.path(), {"--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith(QStringLiteral("Usage: fernol-render")));
    // The option must be followed by a space or a comma, so that "--servers-file" does not count
    // as naming "--servers".
    for (const char* option : {"--region", "--center", "--width", "--size", "--limit", "--out", "--print-region",
                               "--threads", "--quiet", "--max-mb", "--servers", "--servers-file", "--key-file",
                               "--jobs-per-server", "--help"})
        QVERIFY2(run.out.contains(QRegularExpression(QRegularExpression::escape(QLatin1String(option)) + "[ ,]")), option);
    // The same environment, so the same choice as this process makes.
    QVERIFY2(run.out.contains(QStringLiteral("Escape-time kernel: %1 (").arg(ActiveKernel().name)), qPrintable(run.out));
    QVERIFY(FolderEntries(folder.path()).isEmpty());
}

// Each message is matched as the start of the error line after the program's name, so a row can
// leave the rest open, as the one for open.key does after its colon.
void TestRenderProgram::badArgumentsAreRefusedBeforeAnyWork_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString out = QStringLiteral("--out=picture.png");

    // "0x305" must be read as width 0 and height 305, not as a hexadecimal number.
    QTest::newRow("size zero") << QStringList{"--size", "0x305", out}
                               << R"(--size "0x305": each side must be 1 to 65535 pixels)";
    QTest::newRow("size above 65535") << QStringList{"--size", "425x65536", out}
                                      << R"(--size "425x65536": each side must be 1 to 65535 pixels)";
    QTest::newRow("size not WxH") << QStringList{"--size", "425*305", out}
                                  << R"(--size "425*305": give WIDTHxHEIGHT in pixels)";
    // At 4 bytes a pixel, 65535 x 65535 x 4 = 17179344900 bytes, just over 16383.5 MiB, shown as
    // 16384.
    QTest::newRow("picture above the default cap")
        << QStringList{"--size", "65535x65535", out}
        << "--size 65535x65535: the picture needs 16384 MiB, above the cap of 4096 MiB (--max-mb)";
    // 2000 x 1500 x 4 = 12000000 bytes are 11.44 MiB, rounded up to 12. Rounded down, the picture
    // would seem to fit the cap of 11.
    QTest::newRow("picture above a given cap")
        << QStringList{"--size", "2000x1500", "--max-mb", "11", out}
        << "--size 2000x1500: the picture needs 12 MiB, above the cap of 11 MiB (--max-mb)";
    QTest::newRow("cap not a number") << QStringList{"--max-mb", "lots", out}
                                      << R"(--max-mb "lots": not a whole number from 1 to 1048576)";
    QTest::newRow("limit not a number") << QStringList{"--limit", "many", out}
                                        << R"(--limit "many": not a whole number from 1 to 2147483647)";
    QTest::newRow("limit a fraction") << QStringList{"--limit=2.5", out}
                                      << R"(--limit "2.5": not a whole number from 1 to 2147483647)";
    QTest::newRow("limit zero") << QStringList{"--limit", "0", out}
                                << R"(--limit "0": out of range 1 to 2147483647)";
    // 2147483648 is 2^31, one more than a signed 32-bit integer holds. The message must still be
    // the one for the range, so the overflow may not pass for text that is no number.
    QTest::newRow("limit above 32 bits") << QStringList{"--limit", "2147483648", out}
                                         << R"(--limit "2147483648": out of range 1 to 2147483647)";
    QTest::newRow("limit without a value") << QStringList{out, "--limit"} << "--limit needs a value";
    QTest::newRow("limit with an empty value") << QStringList{"--limit=", out} << "--limit needs a value";
    QTest::newRow("unknown option") << QStringList{"--colour", "red", out} << R"(unknown option "--colour")";
    QTest::newRow("stray argument") << QStringList{"picture.png"} << R"(unexpected argument "picture.png")";
    QTest::newRow("no output") << QStringList{"--limit", "500"} << "--out is missing: name the PNG file to write";
    QTest::newRow("output in a missing folder")
        << QStringList{"--out", "nosuch/picture.png"}
        << R"(--out "nosuch/picture.png": cannot write it: No such file or directory)";
    QTest::newRow("output is a folder") << QStringList{"--out", "folder"}
                                        << R"(--out "folder": cannot write it: Filename refers to a directory)";
    // Opening a FIFO to write blocks until a reader opens it, so a program that opened it without
    // looking would hang; the check of run.ended would catch that.
    QTest::newRow("output is a FIFO") << QStringList{"--out", "fifo"}
                                      << R"(--out "fifo": cannot write it: it is a FIFO, not a regular file)";
    // The link is followed to judge its target: the message tells of the device, not of the link.
    QTest::newRow("output is a link to a device")
        << QStringList{"--out", "null-link"}
        << R"(--out "null-link": cannot write it: it is a character device, not a regular file)";
    QTest::newRow("output is a device node")
        << QStringList{"--out", "null-node"}
        << R"(--out "null-node": cannot write it: it is a character device, not a regular file)";
    QTest::newRow("region of zero width")
        << QStringList{"--region", "1,1,0", out}
        << R"(--region "1,1,0": REEND must differ from RESTART (the width is 0))";
    QTest::newRow("region of two numbers")
        << QStringList{"--region", "-2,1", out} << R"(--region "-2,1": give 3 numbers, RESTART,REEND,IMSTART)";
    QTest::newRow("region with a word")
        << QStringList{"--region", "-2,1,abc", out} << R"(--region: IMSTART "abc" is not a number)";
    // Decimal commas split the text into six numbers: -2, 267, 1, 0, -1 and 125.
    QTest::newRow("region with a decimal comma")
        << QStringList{"--region", "-2,267,1,0,-1,125", out}
        << R"(--region "-2,267,1,0,-1,125": give 3 numbers, RESTART,REEND,IMSTART)";
    // 1e999 is a well-formed number, but beyond the largest double, about 1.8e308, so the message
    // differs from that for a word.
    QTest::newRow("region beyond a double")
        << QStringList{"--region", "-2,1e999,0", out} << R"(--region: REEND "1e999" is not a finite double)";
    QTest::newRow("region with a NaN") << QStringList{"--region", "nan,1,0", out}
                                       << R"(--region: RESTART "nan" is not a number)";
    // --center and --width come only as a pair, and never together with --region.
    QTest::newRow("center without width") << QStringList{"--center", "0,0", out} << "--center needs --width";
    QTest::newRow("width without center") << QStringList{"--width", "1", out} << "--width needs --center";
    QTest::newRow("width zero") << QStringList{"--center", "0,0", "--width", "0", out}
                                << R"(--width "0": the width must be above 0)";
    QTest::newRow("region and center")
        << QStringList{"--region", "-2,1,-1", "--center", "0,0", "--width", "1", out}
        << "give either --region or --center with --width, not both";
    QTest::newRow("threads zero") << QStringList{"--threads", "0", out}
                                  << R"(--threads "0": out of range 1 to 4096)";
    QTest::newRow("bad server name") << QStringList{"--servers", "localhost,host:99999", out}
                                     << R"(server "host:99999" is not a machine name)";
    QTest::newRow("bad line in the servers file") << QStringList{"--servers-file", "servers.txt", out}
                                                  << R"(server "host:99999" is not a machine name)";
    QTest::newRow("missing servers file")
        << QStringList{"--servers-file", "nosuch.txt", out} << R"(--servers-file "nosuch.txt": cannot read it)";
    QTest::newRow("remote server without a key")
        << QStringList{"--servers", "render1:7135", out}
        << "servers on other machines need the access key: give --key-file PATH or set FERNOL_KEY_FILE";
    QTest::newRow("key others may read") << QStringList{"--servers", "render1", "--key-file", "open.key", out}
                                         << R"(access key "open.key": )";
    QTest::newRow("key without servers") << QStringList{"--key-file", "good.key", out}
                                         << "--key-file needs --servers or --servers-file";
    QTest::newRow("jobs per server above 20")
        << QStringList{"--servers", "localhost", "--jobs-per-server", "21", out}
        << R"(--jobs-per-server "21": out of range 1 to 20)";
    QTest::newRow("jobs per server without servers")
        << QStringList{"--jobs-per-server", "2", out} << "--jobs-per-server needs --servers or --servers-file";
}

void TestRenderProgram::badArgumentsAreRefusedBeforeAnyWork()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    Fixtures fixtures;
    if (QString(QTest::currentDataTag()) == QLatin1String("output is a device node")
        && !QFile::exists(fixtures.path(QStringLiteral("null-node"))))
        QSKIP("this process may not make a device node");
    const QStringList before = fixtures.kinds();
    const RenderRun run = RunRender(fixtures.dir.path(), arguments);
    // First of all the run must have ended: the exit code of one that hangs tells nothing.
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(QStringLiteral("fernol-render: ") + message), qPrintable(run.err));
    QCOMPARE(run.err.count(u'\n'), 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(fixtures.kinds(), before);
}

void TestRenderProgram::badSettingsAreRefusedBeforeAnyWork_data()
{
    QTest::addColumn<QByteArray>("kernel");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such kernel") << QByteArray("bogus") << "FERNOL_KERNEL=bogus names no kernel; the kernels are";
}

void TestRenderProgram::badSettingsAreRefusedBeforeAnyWork()
{
    QFETCH(QByteArray, kernel);
    QFETCH(QString, message);
    QTemporaryDir folder;
    // A null array means the variable was not set, which is not the same as set but empty; the
    // restoring below keeps the two apart.
    const QByteArray saved = qgetenv("FERNOL_KERNEL");
    qputenv("FERNOL_KERNEL", kernel);
    const RenderRun run = RunRender(folder.path(), {"--size", "16x16", "--out", "picture.png"});
    // Restored before the first check, because a failing QCOMPARE returns at once and would leave
    // the bogus kernel to the tests after this one.
    if (saved.isNull())
        qunsetenv("FERNOL_KERNEL");
    else
        qputenv("FERNOL_KERNEL", saved);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(QStringLiteral("fernol-render: ") + message), qPrintable(run.err));
    QCOMPARE(run.err.count(u'\n'), 1);
    QCOMPARE(FolderEntries(folder.path()), QStringList{});
}

void TestRenderProgram::aFailedWriteSaysTheSystemsReason()
{
    // A file size limit stands in for a full disk: the write fails with EFBIG.
    QTemporaryDir folder;
    QProcess process;
    process.setWorkingDirectory(folder.path());
    // Runs in the child between fork and exec, so the limit binds only the child; both it and the
    // ignored signal outlast the exec. Without SIG_IGN, SIGXFSZ would kill the program at the
    // limit of 8192 bytes instead of letting the write fail with EFBIG.
    process.setChildProcessModifier([] {
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
    });
    // The PNG of 400x400 pixels has to come out above 8192 bytes, or nothing would fail.
    process.start(QStringLiteral(FERNOL_RENDER_PATH), {"--size", "400x400", "--out", "picture.png"});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
             QStringLiteral("fernol-render: --out \"picture.png\": writing failed: %1\n")
                 .arg(QString::fromLocal8Bit(std::strerror(EFBIG))));
    QCOMPARE(FolderEntries(folder.path()), QStringList{});
}

void TestRenderProgram::printRegionGivesItBackExactly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("region");
    QTest::newRow("home view by default") << QStringList{} << "-2.267,1,-1.125";
    // 0x1p-1074 is the smallest double above zero, written 5e-324; 0x1.8p+1 is 1.5 x 2 = 3; the
    // zero keeps its minus sign.
    QTest::newRow("hexadecimal, bit for bit")
        << QStringList{"--region", "0x1p-1074,0x1.8p+1,-0x0p+0"} << "5e-324,3,-0";
    // The output is the shortest decimal that reads back as the same double: 0.95628651077325753
    // comes back as 0.9562865107732575.
    QTest::newRow("17 digits come back as given")
        << QStringList{"--region=-0.10109636389562,-0.10109636379562,0.95628651077325753"}
        << "-0.10109636389562,-0.10109636379562,0.9562865107732575";
    // The second number lies just above 1 + 2^-53, the halfway point between 1 and the next
    // double, and so rounds up to 1.0000000000000002. Rounded first to an 80-bit long double, it
    // would land on the halfway point and then go to 1.
    QTest::newRow("long decimals are rounded once")
        << QStringList{"--region", "0.1000000000000000055511151231257827,1.000000000000000111022302462515655,0"}
        << "0.1,1.0000000000000002,0";
    // The step is 2 / 4 = 0.5, so two rows span 1 and start at 0 - 0.5 = -0.5.
    QTest::newRow("centre and width")
        << QStringList{"--center", "0,0", "--width", "2", "--size", "4x2"} << "-1,1,-0.5";
    // The step is 8 / 8 = 1, so three rows span 3 and start at 1 - 1.5 = -0.5: the half row
    // counts.
    QTest::newRow("centre and width, odd height")
        << QStringList{"--center", "1,1", "--width", "8", "--size", "8x3"} << "-3,5,-0.5";
}

void TestRenderProgram::printRegionGivesItBackExactly()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, region);
    QTemporaryDir folder;
    const RenderRun run = RunRender(folder.path(), arguments << "--print-region");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, region + u'\n');
    QCOMPARE(run.err, QString());
    QVERIFY(FolderEntries(folder.path()).isEmpty());
}

void TestRenderProgram::oneSummaryLineWhenStderrIsNoTerminal()
{
    QTemporaryDir folder;
    // Already in the shortest form, so the summary line repeats it letter for letter.
    const QString region = QStringLiteral("-0.10109636389562,-0.10109636379562,0.9562865107732575");
    const RenderRun run = RunRender(folder.path(), {"--region", region, "--size", "97x21", "--limit", "3000",
                                                    "--threads", "2", "--out", "small.png"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.startsWith(QStringLiteral("fernol-render: wrote small.png: 97x21, region ") + region
                                + QStringLiteral(", limit 3000, 2 threads, ")),
             qPrintable(run.err));
    QCOMPARE(run.err.count(u'\n'), 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(FolderEntries(folder.path()), QStringList{"small.png"});
    QCOMPARE(QImage(folder.filePath(QStringLiteral("small.png"))).size(), QSize(97, 21));

    // The second run writes over the small.png of the first, and one entry afterwards shows that
    // nothing else stays behind.
    const RenderRun quiet = RunRender(folder.path(), {"--size", "97x21", "--out", "small.png", "--quiet"});
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(quiet.err, QString());
    QCOMPARE(FolderEntries(folder.path()), QStringList{"small.png"});
}

// The arguments pass the checks and the overflow comes in the computing. The step is the width
// over the columns: 1e160 / 100 = 1e158 for the later pixel, whose square 1e316 is beyond the
// largest double, about 1.7977e308. For the row's coordinate the step is 1e306, and 1.79e308 +
// 1e306 = 1.8e308 is beyond it too.
void TestRenderProgram::faultsFailTheRunAndLeaveNoFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // The squares of -1e300 overflow in the first pass of pixel (0, 0), as in the window.
    QTest::newRow("in a pixel") << QStringList{"--region", "-1e300,1e300,0"}
                                << "Floating point overflow at pixel (0, 0); no file written";
    // Pixel 0 (c = 0) is final at once; the squares of 1e158 overflow in pixel 1.
    QTest::newRow("in a later pixel") << QStringList{"--region", "0,1e160,0", "--size", "100x1"}
                                      << "Floating point overflow at pixel (1, 0); no file written";
    // 1.7e308 - (-1.7e308) = 3.4e308 overflows before there is a pixel to name.
    QTest::newRow("in the step") << QStringList{"--region", "-1.7e308,1.7e308,0", "--size", "1x1"}
                                 << "Floating point overflow in the step";
    // Row 1 lies beyond the largest double; pixel (0, 0) would fault too, but later.
    QTest::newRow("in a row's coordinate")
        << QStringList{"--region", "0,1e306,1.79e308", "--size", "1x100"}
        << "Floating point overflow in the coordinate of row 1; no file written";
    // Half the width to the right of the centre gives 1.7e308 + 0.5e308 = 2.2e308, too large for a
    // double.
    QTest::newRow("in the region around the centre")
        << QStringList{"--center", "1.7e308,0", "--width", "1e308"}
        << "Floating point overflow in the region around the center";
}

void TestRenderProgram::faultsFailTheRunAndLeaveNoFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const RenderRun run = RunRender(folder.path(), arguments << "--out" << "fault.png");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(QStringLiteral("fernol-render: ") + message), qPrintable(run.err));
    QVERIFY(FolderEntries(folder.path()).isEmpty());
}

void TestRenderProgram::aSignalStopsTheRunAndLeavesNoFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signal");
    // Minutes of cheap pixels: the threads stop between two of them.
    QTest::newRow("Ctrl+C between pixels") << QStringList{"--size", "8000x6000", "--limit", "1000", "--threads", "2"}
                                           << SIGINT;
    // At the cusp at the highest limit each pixel takes from 1e5 passes to some 1e8:
    // the program ends without waiting for the pixels in flight.
    QTest::newRow("Ctrl+C deep in a pixel")
        << QStringList{"--region", SlowRegion(), "--size", "128x64", "--limit", "2147483647", "--threads", "2"}
        << SIGINT;
    QTest::newRow("SIGTERM") << QStringList{"--size", "8000x6000", "--limit", "1000", "--threads", "2"} << SIGTERM;
}

void TestRenderProgram::aSignalStopsTheRunAndLeavesNoFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, signal);
    QTemporaryDir folder;
    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.start(QStringLiteral(FERNOL_RENDER_PATH), arguments << "--out" << "picture.png");
    QVERIFY(process.waitForStarted());
    // The worker threads start once the arguments are checked and the output is open.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(process.processId());
    // One entry a thread: the main thread and the two of --threads 2 make 3. The number must
    // follow if a row asks for other threads.
    QVERIFY(WaitUntil([&] { return FolderEntries(tasks).size() >= 3; }, 20000));
    // Gives the threads time to get well into their pixels before the signal.
    QTest::qSleep(200);
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(process.processId()), signal);

    QElapsedTimer clock;
    clock.start();
    // Waits longer than the 5 s allowed, so that a slow end fails with its measured time.
    QVERIFY(process.waitForFinished(20000));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // NormalExit means the program caught the signal and exited by itself; one killed by it would
    // give CrashExit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // 130 for SIGINT (2), 143 for SIGTERM (15), as a shell reports them.
    QCOMPARE(process.exitCode(), 128 + signal);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
             QStringLiteral("fernol-render: interrupted; no file written\n"));
    QCOMPARE(FolderEntries(folder.path()), QStringList{});
}

QTEST_APPLESS_MAIN(TestRenderProgram)
#include "tst_renderprogram.moc"
