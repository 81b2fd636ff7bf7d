#include "RenderProcess.h"

#include "DeepView.h"
#include "PlainCount.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <set>

namespace {

constexpr bool Sanitized = sizeof(FERNOL_SANITIZER) > 1;

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A .npy file of int32 counts: its shape from the header, its counts after it.
struct CountsArray {
    bool valid = false;
    int rows = 0, columns = 0;
    std::vector<std::int32_t> counts;
};

CountsArray ReadCounts(const QString& path)
{
    const QByteArray bytes = FileBytes(path);
    CountsArray array;
    if (bytes.size() < 10 || !bytes.startsWith(QByteArray("\x93NUMPY\x01\x00", 8)))
        return array;
    const int length = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
    if ((10 + length) % 64 != 0 || bytes.size() < 10 + length)
        return array;
    const QByteArray header = bytes.mid(10, length);
    if (!header.startsWith("{'descr': '<i4', 'fortran_order': False, 'shape': (") || !header.endsWith("\n"))
        return array;
    const QList<QByteArray> shape = header.mid(header.indexOf('(') + 1, header.indexOf(')') - header.indexOf('(') - 1).split(',');
    array.rows = shape.value(0).trimmed().toInt();
    array.columns = shape.value(1).trimmed().toInt();
    const qsizetype data = bytes.size() - 10 - length;
    if (data != qsizetype(sizeof(std::int32_t)) * array.rows * array.columns)
        return array;
    array.counts.resize(std::size_t(array.rows) * std::size_t(array.columns));
    std::memcpy(array.counts.data(), bytes.constData() + 10 + length, std::size_t(data));
    array.valid = true;
    return array;
}

// The window's colour of a count, as the picture holds it.
QRgb PaintedColour(std::int32_t count, std::int32_t limit)
{
    const auto colour = static_cast<std::uint32_t>(count) * static_cast<std::uint32_t>(16777216 / limit);
    if ((colour >> 24) == 1)
        return qRgb(0, 0, 0);
    return qRgb(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

QString Size()
{
    return Sanitized ? QStringLiteral("48x27") : QStringLiteral("96x54");
}

} // namespace

class TestDeepRender : public QObject {
    Q_OBJECT
private slots:
    void badArgumentsAreRefusedBeforeAnyWork_data();
    void badArgumentsAreRefusedBeforeAnyWork();
    void theSameBytesOnAnyThreadsAndRun();
    void theCountsFileHoldsThePicturesCounts_data();
    void theCountsFileHoldsThePicturesCounts();
    void atTheSurfacePlainIterationSidesWithDeep();
    void ctrlCStopsADeepRunAndLeavesNoFile();
    void ctrlCStopsTheSearchForAReference();
};

void TestDeepRender::badArgumentsAreRefusedBeforeAnyWork_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QStringList out{"--out", "picture.png"};
    const QStringList deep = QStringList{"--deep", "--center", "0,1", "--width", "1e-100"} + out;
    QTest::newRow("no view") << QStringList{"--deep"} + out << "--deep needs --center RE,IM and --width W";
    QTest::newRow("no width") << QStringList{"--deep", "--center", "0,1"} + out << "--deep needs --center";
    QTest::newRow("with servers") << deep + QStringList{"--servers", "localhost"}
                                  << "--deep computes on this machine's threads only";
    QTest::newRow("with a region") << QStringList{"--deep", "--region", "-2,1,-1"} + out
                                   << "--deep takes the view as --center RE,IM --width W";
    QTest::newRow("print region") << deep + QStringList{"--print-region"} << "--print-region is not for --deep";
    QTest::newRow("one number for the centre") << QStringList{"--deep", "--center", "0", "--width", "1"} + out
                                               << R"(--center "0": give 2 numbers, RE,IM)";
    QTest::newRow("malformed centre") << QStringList{"--deep", "--center=0.1.2,0", "--width", "1e-9"} + out
                                      << R"(--deep: RE "0.1.2" is not a number)";
    QTest::newRow("malformed width") << QStringList{"--deep", "--center", "0,0", "--width", "1e-9e"} + out
                                     << R"(--deep: W "1e-9e" is not a number)";
    QTest::newRow("width zero") << QStringList{"--deep", "--center", "0,0", "--width", "0.0"} + out
                                << R"(--deep: W "0.0": the width must be above 0)";
    QTest::newRow("width negative") << QStringList{"--width", "-1e-9", "--deep", "--center", "0,0"} + out
                                    << R"(--deep: W "-1e-9": the width must be above 0)";
    QTest::newRow("width past the cap") << QStringList{"--deep", "--center", "0,0", "--width", "1e-6000"} + out
                                        << R"(--deep: W "1e-6000" is too narrow: its grid needs more than 16384 bits)";
    QTest::newRow("width without --deep") << QStringList{"--center", "0,0", "--width", "1e-400"} + out
                                          << R"(--width: W "1e-400" is not a finite double)";
    QTest::newRow("counts without a name") << QStringList{"--counts", ""} + out << "--counts needs a value";
    QTest::newRow("counts with colours of 0") << QStringList{"--counts", "c.npy", "--limit", "16777217"} + out
                                              << "--counts needs --limit 16777216 or less, or --deep";
    QTest::newRow("counts in a missing folder") << deep + QStringList{"--counts", "missing/c.npy"}
                                                << R"(--counts "missing/c.npy": cannot write it)";
    QTest::newRow("counts into a folder") << deep + QStringList{"--counts", "."}
                                          << R"(--counts ".": cannot write it: not a regular file)";
    QTest::newRow("counts in a missing folder, normal mode") << QStringList{"--counts", "missing/c.npy"} + out
                                                             << R"(--counts "missing/c.npy": cannot write it)";
}

void TestDeepRender::badArgumentsAreRefusedBeforeAnyWork()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const RenderRun run = RunRender(folder.path(), arguments);
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(QStringLiteral("fernol-render: ") + message), qPrintable(run.err));
    QCOMPARE(run.err.count(u'\n'), 1);
    QCOMPARE(FolderEntries(folder.path()), QStringList{});
}

void TestDeepRender::theSameBytesOnAnyThreadsAndRun()
{
    QTemporaryDir folder;
    const QStringList view{"--deep", "--center", "0,1", "--width", "1e-300", "--size", Size(), "--limit", "3000", "-q"};
    QByteArray picture, counts;
    for (const char* threads : {"1", "4", "4"}) {
        const RenderRun run =
            RunRender(folder.path(), view + QStringList{"--threads", threads, "--out", "p.png", "--counts", "c.npy"});
        QVERIFY(run.ended);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        if (picture.isNull()) {
            picture = FileBytes(folder.filePath("p.png"));
            counts = FileBytes(folder.filePath("c.npy"));
            QVERIFY(!picture.isEmpty() && !counts.isEmpty());
        } else {
            QVERIFY2(FileBytes(folder.filePath("p.png")) == picture, threads);
            QVERIFY2(FileBytes(folder.filePath("c.npy")) == counts, threads);
        }
    }
}

void TestDeepRender::theCountsFileHoldsThePicturesCounts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("limit");
    // 256 divides 2^24: the interior's colour is the palette's black, its count the limit.
    QTest::newRow("normal mode, limit 256") << QStringList{"--size", "64x46", "--limit", "256"} << 256;
    QTest::newRow("normal mode, limit 1000, 3 threads")
        << QStringList{"--size", "61x43", "--limit", "1000", "--threads", "3"} << 1000;
    QTest::newRow("deep") << QStringList{"--deep", "--center", "-2,0", "--width", "1e-1000", "--size", "40x23",
                                         "--limit", "2500"}
                          << 2500;
}

void TestDeepRender::theCountsFileHoldsThePicturesCounts()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, limit);
    QTemporaryDir folder;
    const RenderRun run = RunRender(folder.path(), arguments + QStringList{"-q", "--out", "p.png", "--counts", "c.npy"});
    QCOMPARE(run.exitCode, 0);
    const QImage picture(folder.filePath("p.png"));
    const CountsArray array = ReadCounts(folder.filePath("c.npy"));
    QVERIFY(array.valid);
    QCOMPARE(array.columns, picture.width());
    QCOMPARE(array.rows, picture.height());
    std::set<std::int32_t> seen;
    for (int y = 0; y < array.rows; ++y)
        for (int x = 0; x < array.columns; ++x) {
            const std::int32_t count = array.counts[std::size_t(y) * std::size_t(array.columns) + std::size_t(x)];
            QVERIFY(count >= 1 && count <= limit);
            QCOMPARE(picture.pixel(x, y), PaintedColour(count, limit));
            seen.insert(count);
        }
    QVERIFY(seen.size() > 5);
    QVERIFY(seen.count(limit) || !arguments.contains("256"));
}

void TestDeepRender::atTheSurfacePlainIterationSidesWithDeep()
{
    // 1e-10 wide: the normal mode's doubles still resolve the pixels, and their rounding
    // along the orbits is what may part the two.
    const QString re = "-0.10109636384562", im = "0.95628651080914";
    const int columns = Sanitized ? 80 : 160, rows = Sanitized ? 45 : 90, limit = 3000;
    const QStringList view{"--center", re + "," + im, "--width", "1e-10", "--size", QString("%1x%2").arg(columns).arg(rows),
                           "--limit", QString::number(limit), "-q"};
    QTemporaryDir folder;
    QCOMPARE(RunRender(folder.path(), view + QStringList{"--out", "n.png", "--counts", "n.npy"}).exitCode, 0);
    QCOMPARE(RunRender(folder.path(), view + QStringList{"--deep", "--out", "d.png", "--counts", "d.npy"}).exitCode, 0);
    const CountsArray normal = ReadCounts(folder.filePath("n.npy")), deep = ReadCounts(folder.filePath("d.npy"));
    QVERIFY(normal.valid && deep.valid);
    std::vector<std::size_t> differing;
    for (std::size_t k = 0; k < normal.counts.size(); ++k)
        if (normal.counts[k] != deep.counts[k])
            differing.push_back(k);
    qInfo("%zu of %zu pixels differ between the normal mode and --deep", differing.size(), normal.counts.size());
    const DeepView deepView = DeepView::make(re.toStdString(), im.toStdString(), "1e-10", columns, rows);
    int sided = 0, asked = 0;
    for (std::size_t i = 0; i < differing.size() && asked < 8; i += std::max<std::size_t>(1, differing.size() / 8), ++asked) {
        const std::size_t k = differing[i];
        const std::int32_t plain = PlainMpfrCount(deepView, std::int32_t(k % std::size_t(columns)),
                                                  std::int32_t(k / std::size_t(columns)), limit, 2 * deepView.Precision);
        sided += plain == deep.counts[k];
    }
    QCOMPARE(sided, asked);
}

void TestDeepRender::ctrlCStopsADeepRunAndLeavesNoFile()
{
    // At the cusp 0.25 the orbits creep through the gate: about 3e15 iterations 1e-30
    // from it, so every pixel runs to the highest limit, and past the reference's end
    // (2^20) nothing skips. No pixel ends before the signal.
    QTemporaryDir folder;
    QProcess process;
    process.setReadChannel(QProcess::StandardError);
    StartRender(process, folder.path(),
                {"--deep", "--center", "0.25,0", "--width", "1e-30", "--size", "16x9", "--limit", "2147483647",
                 "--threads", "2", "--out", "p.png", "--counts", "c.npy"});
    QString err;
    while (!err.contains("reference orbit: ") && process.waitForReadyRead(120000))
        err += QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.contains("reference orbit: "), qPrintable(err));
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(process.processId()), SIGINT);
    const RenderRun run = EndedRender(process, 20000);
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 130);
    QVERIFY2((err + run.err).endsWith("fernol-render: interrupted; no file written\n"), qPrintable(err + run.err));
    QCOMPARE(FolderEntries(folder.path()), QStringList{});
}

void TestDeepRender::ctrlCStopsTheSearchForAReference()
{
    // The centre 0.5 escapes at once, so a longer-living reference is looked for among
    // pixels that include the interior left of the cusp: at the highest limit none of
    // those ends before the signal.
    QTemporaryDir folder;
    QProcess process;
    StartRender(process, folder.path(),
                {"--deep", "--center", "0.5,0", "--width", "1", "--size", "64x36", "--limit", "2147483647",
                 "--threads", "2", "--out", "p.png"});
    // The search runs on two threads of its own.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(process.processId());
    QVERIFY(WaitUntil([&] { return FolderEntries(tasks).size() >= 3; }, 120000));
    ::kill(pid_t(process.processId()), SIGINT);
    const RenderRun run = EndedRender(process, 20000);
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 130);
    QCOMPARE(run.err, QStringLiteral("fernol-render: interrupted; no file written\n"));
    QCOMPARE(FolderEntries(folder.path()), QStringList{});
}

QTEST_APPLESS_MAIN(TestDeepRender)
#include "tst_deeprender.moc"
