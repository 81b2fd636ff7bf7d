/*
 * Runs the real fernol-render as a child and checks its work in shares: frames of a zoom, bands of
 * one picture, and the joining of bands with --assemble. A test gets a temporary folder of its
 * own, runs the program there through RunRender(), and judges by exit code, output and the files
 * left behind. Manifest() reads the table of frames back, so frames can be rendered again one at a
 * time and the zoom can be measured. Environment plays the scheduler: it changes this process's
 * variables, which the children inherit, so it must live across the run.
 */
#include "RenderProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// The variables by which schedulers give an array task its index.
const char* const SchedulerVariables[] = {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_MIN",
                                          "SLURM_ARRAY_TASK_STEP", "SLURM_CPUS_PER_TASK", "JOB_COMPLETION_INDEX"};

// Sets "NAME=VALUE" entries in this process's environment, which the runs inherit,
// until it ends.
class Environment {
public:
    // The scheduler variables are cleared first, so a test run inside a real array job does not
    // see that job's index, and an empty list stands for no scheduler.
    explicit Environment(const QStringList& entries)
    {
        for (const char* name : SchedulerVariables)
            qunsetenv(name);
        for (const QString& entry : entries)
            qputenv(entry.section(u'=', 0, 0).toLatin1().constData(), entry.section(u'=', 1).toLatin1());
    }
    // The variables are removed, not put back to earlier values, so the next data row starts
    // without an index.
    ~Environment()
    {
        for (const char* name : SchedulerVariables)
            qunsetenv(name);
    }
};

// One row of frames.tsv. `region` stays the text as written, to be handed to --region again;
// `width` and `centreRe` are worked out from it.
struct ManifestLine {
    QString file;
    QString region;
    double width = 0;
    double centreRe = 0;
};

// An unreadable or empty file gives an empty list, so callers check the size.
QList<ManifestLine> Manifest(const QString& path)
{
    QList<ManifestLine> lines;
    const QStringList text = QString::fromLatin1(FileContents(path)).split(u'\n', Qt::SkipEmptyParts);
    // The first line is the heading and is skipped.
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QStringList fields = text[i].split(u'\t');
        // A region is left, right and bottom edge: "-2.267,1,-1.125" gives a width of 3.267 and a
        // centre of -0.6335. value() returns an empty string for a missing field, so a short line
        // gives zeros instead of an index out of range.
        const QStringList region = fields.value(2).split(u',');
        lines.append({fields.value(1), fields.value(2), region.value(1).toDouble() - region.value(0).toDouble(),
                      (region.value(1).toDouble() + region.value(0).toDouble()) / 2});
    }
    return lines;
}

} // namespace

// Qt Test runs the slots in the order declared here, and takes the rows of a test from the slot of
// the same name with _data added.
class TestRenderBatch : public QObject {
    Q_OBJECT
private slots:
    void helpNamesTheBatchOptions();
    void framesEqualTheSameFramesRenderedAlone();
    void theZoomGoesStraightByOneFactor();
    void bandsJoinIntoTheWholePicture_data();
    void bandsJoinIntoTheWholePicture();
    void aBandIsWeighedAgainstTheCapAlone();
    void thePartComesFromTheScheduler_data();
    void thePartComesFromTheScheduler();
    void badInputIsRefusedAndWritesNothing_data();
    void badInputIsRefusedAndWritesNothing();
};

void TestRenderBatch::helpNamesTheBatchOptions()
{
    QTemporaryDir folder;
    const RenderRun run = RunRender(folder.path(), {"--help"});
    QCOMPARE(run.exitCode, 0);
    for (const char* option : {"--frames N", "--to-region", "--to-center", "--to-width", "--part K/N", "--part env",
                               "--assemble FILE.png", "SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX"})
        QVERIFY2(run.out.contains(QLatin1String(option)), option);
}

void TestRenderBatch::framesEqualTheSameFramesRenderedAlone()
{
    QTemporaryDir folder;
    // 7 frames do not divide evenly by 3, so the shares differ in length. The options here are
    // common to the shared and the whole run; --part and --out are added per run.
    const QStringList movie{"--frames", "7", "--region", "-2.267,1,-1.125", "--to-center", "-0.743643887037151,0.13182590420533",
                            "--to-width", "1e-7", "--size", "40x30", "--limit", "400", "--quiet"};
    // Three shares, dealt round-robin, then one process writing them all.
    for (const char* part : {"0/3", "1/3", "2/3"})
        QCOMPARE(RunRender(folder.path(), QStringList(movie) << "--part" << part << "--out" << "shared/").exitCode, 0);
    QCOMPARE(RunRender(folder.path(), QStringList(movie) << "--out" << "whole/").exitCode, 0);
    // Three processes wrote to the folder, yet one frames.tsv stands there and, as FolderEntries()
    // lists hidden files too, no leftover of any kind.
    const QStringList expected{"frame_00000.png", "frame_00001.png", "frame_00002.png", "frame_00003.png",
                               "frame_00004.png", "frame_00005.png", "frame_00006.png", "frames.tsv"};
    QCOMPARE(FolderEntries(folder.filePath("shared")), expected);
    QCOMPARE(FileContents(folder.filePath("shared/frames.tsv")), FileContents(folder.filePath("whole/frames.tsv")));

    const QList<ManifestLine> manifest = Manifest(folder.filePath("shared/frames.tsv"));
    QCOMPARE(manifest.size(), 7);
    // The first frame keeps the --region text of the command line unchanged.
    QCOMPARE(manifest.front().region, QStringLiteral("-2.267,1,-1.125"));
    for (const ManifestLine& line : manifest) {
        const QByteArray frame = FileContents(folder.filePath("shared/" + line.file));
        // FileContents() gives nothing for a missing file, and two missing files would compare
        // equal below.
        QVERIFY(!frame.isEmpty());
        QCOMPARE(FileContents(folder.filePath("whole/" + line.file)), frame);
        const QString alone = "alone-" + line.file;
        // The region text in the manifest must carry enough digits to give the same file byte for
        // byte when rendered alone, even at a width of 1e-7.
        QCOMPARE(RunRender(folder.path(), {"--region", line.region, "--size", "40x30", "--limit", "400", "--quiet",
                                           "--out", alone}).exitCode, 0);
        QVERIFY2(FileContents(folder.filePath(alone)) == frame, qPrintable(line.file));
    }
}

void TestRenderBatch::theZoomGoesStraightByOneFactor()
{
    QTemporaryDir folder;
    // 9 frames make 8 steps from width 4 to 0.0004, a factor of 10000, so one step is 10000^(1/8)
    // = sqrt(10), about 3.162.
    const RenderRun run = RunRender(folder.path(), {"--frames", "9", "--center", "0.25,0", "--width", "4",
                                                    "--to-center", "-1.25,0.5", "--to-width", "0.0004", "--size",
                                                    "64x64", "--print-region"});
    QCOMPARE(run.exitCode, 0);
    // --print-region puts the table on stdout and writes no file.
    QVERIFY(FolderEntries(folder.path()).isEmpty());
    QFile manifest(folder.filePath("frames.tsv"));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write(run.out.toLatin1());
    manifest.close();
    const QList<ManifestLine> lines = Manifest(manifest.fileName());
    QCOMPARE(lines.size(), 9);
    // The last view is 0.0004 wide round -1.25 and, the size being square, just as high: the edges
    // are -1.25 -+ 0.0002 and 0.5 - 0.0002.
    QCOMPARE(lines.back().region, QStringLiteral("-1.2502,-1.2498,0.4998"));
    // The width falls by the square root of 10 each frame; the centre moves by as much of its way as the
    // width has shrunk of its whole change, which keeps one point fixed on the screen.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QVERIFY2(std::abs(lines[i - 1].width / lines[i].width - std::sqrt(10.0)) < 1e-9, qPrintable(lines[i].region));
        // `moved` runs from 0 at width 4 to 1 at 0.0004. Frame 1 is about 1.265 wide, so 0.684 of
        // the way is done and the real part is near -0.776.
        const double moved = (4 - lines[i].width) / (4 - 0.0004);
        QVERIFY2(std::abs(lines[i].centreRe - (0.25 - 1.5 * moved)) < 1e-12, qPrintable(lines[i].region));
    }
}

void TestRenderBatch::bandsJoinIntoTheWholePicture_data()
{
    QTest::addColumn<int>("bands");
    QTest::addColumn<QString>("size");
    QTest::newRow("one band") << 1 << "37x23";
    // 23 rows over 5 bands leave 3 over, so the bands cannot be equally high.
    QTest::newRow("uneven bands") << 5 << "37x23";
    QTest::newRow("a band a row") << 23 << "37x23";
}

void TestRenderBatch::bandsJoinIntoTheWholePicture()
{
    QFETCH(int, bands);
    QFETCH(QString, size);
    QTemporaryDir folder;
    const QStringList view{"--center", "-0.75,0.1", "--width", "0.5", "--size", size, "--limit", "300", "--quiet"};
    QCOMPARE(RunRender(folder.path(), QStringList(view) << "--out" << "whole.png").exitCode, 0);
    QStringList names{"whole.png"};
    // Backwards, so the joining goes by the bands' indices, not by their age.
    for (int k = bands - 1; k >= 0; --k) {
        const QString part = QStringLiteral("%1/%2").arg(k).arg(bands);
        QCOMPARE(RunRender(folder.path(), QStringList(view) << "--part" << part << "--out" << "poster.png").exitCode, 0);
        // --out names the whole picture; a band's file gets its index and the count put in before
        // the extension.
        names << QStringLiteral("poster.%1-of-%2.png").arg(k).arg(bands);
    }
    const QString band = folder.filePath(QStringLiteral("poster.0-of-%1.png").arg(bands));
    // Band 0 is rendered a second time over the first: it must replace it without complaint and
    // give the same bytes.
    const QByteArray first = FileContents(band);
    QCOMPARE(RunRender(folder.path(), QStringList(view) << "--part" << QStringLiteral("0/%1").arg(bands) << "--out"
                                                        << "poster.png").exitCode, 0);
    QCOMPARE(FileContents(band), first);
    // A band carries its view, size, limit and rows as text inside the PNG; --assemble takes the
    // picture's view from there.
    QImageReader label(band);
    // Centre -0.75 and width 0.5 give the edges -1 and -0.5.
    QVERIFY2(label.text("fernol-band").startsWith(QStringLiteral("region=-1,-0.5,")), qPrintable(label.text("fernol-band")));
    QVERIFY(label.text("fernol-band").contains(QStringLiteral(" size=%1 limit=300 band=0/%2 rows=0-").arg(size).arg(bands)));

    const RenderRun joined = RunRender(folder.path(), {"--assemble", "poster.png"});
    QCOMPARE(joined.exitCode, 0);
    QVERIFY2(joined.err.startsWith(QStringLiteral("fernol-render: assembled poster.png: %1 from %2 bands").arg(size).arg(bands)),
             qPrintable(joined.err));
    names << "poster.png";
    // FolderEntries() comes sorted by name. The bands are expected still to be there after the
    // joining.
    names.sort();
    QCOMPARE(FolderEntries(folder.path()), names);
    const QImage whole(folder.filePath("whole.png"));
    const QImage poster(folder.filePath("poster.png"));
    QCOMPARE(poster.size(), whole.size());
    QCOMPARE(FirstDifference(poster, whole), -1);
}

void TestRenderBatch::aBandIsWeighedAgainstTheCapAlone()
{
    // 1000 x 600 needs 2.3 MiB; a quarter of its rows, 0.6 MiB.
    QTemporaryDir folder;
    // At 4 bytes a pixel the whole is 2,400,000 bytes and a quarter, 150 rows, is 600,000; the cap
    // of 1 MiB lies between them.
    const QStringList picture{"--size", "1000x600", "--limit", "20", "--max-mb", "1", "--quiet", "--out", "big.png"};
    const RenderRun whole = RunRender(folder.path(), picture);
    QCOMPARE(whole.exitCode, 2);
    QVERIFY(FolderEntries(folder.path()).isEmpty());
    for (const char* part : {"0/4", "1/4", "2/4", "3/4"})
        QCOMPARE(RunRender(folder.path(), QStringList(picture) << "--part" << part).exitCode, 0);
    // The cap is given here too, and the joining must manage under it although the whole picture
    // is larger.
    QCOMPARE(RunRender(folder.path(), {"--assemble", "big.png", "--max-mb", "1", "--quiet"}).exitCode, 0);
    QCOMPARE(QImageReader(folder.filePath("big.png")).size(), QSize(1000, 600));
}

// The part expected is the task id less the lowest id, divided by the step.
void TestRenderBatch::thePartComesFromTheScheduler_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("file");
    // Without a minimum and a step the id is the part itself.
    QTest::newRow("Slurm array 0-3") << QStringList{"SLURM_ARRAY_TASK_ID=2", "SLURM_ARRAY_TASK_COUNT=4"} << "env"
                                     << "p.2-of-4.png";
    // The array starts at 5, so task 6 is the second: 6 - 5 = 1.
    QTest::newRow("Slurm array 5-8") << QStringList{"SLURM_ARRAY_TASK_ID=6", "SLURM_ARRAY_TASK_COUNT=4",
                                                    "SLURM_ARRAY_TASK_MIN=5", "SLURM_ARRAY_TASK_MAX=8"}
                                     << "env" << "p.1-of-4.png";
    // Tasks 0, 3, 6 and 9: (9 - 0) / 3 = 3.
    QTest::newRow("Slurm array 0-9:3") << QStringList{"SLURM_ARRAY_TASK_ID=9", "SLURM_ARRAY_TASK_COUNT=4",
                                                      "SLURM_ARRAY_TASK_MIN=0", "SLURM_ARRAY_TASK_STEP=3"}
                                       << "env" << "p.3-of-4.png";
    // JOB_COMPLETION_INDEX comes without a count, so N is given after env.
    QTest::newRow("Kubernetes indexed job") << QStringList{"JOB_COMPLETION_INDEX=4"} << "env/5" << "p.4-of-5.png";
}

void TestRenderBatch::thePartComesFromTheScheduler()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, part);
    QFETCH(QString, file);
    QTemporaryDir folder;
    // A named object, for it must last beyond the run; a temporary would clear the variables
    // before the child starts.
    const Environment scheduler(environment);
    const RenderRun run = RunRender(folder.path(), {"--size", "8x8", "--part", part, "--out", "p.png", "--quiet"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(FolderEntries(folder.path()), QStringList{file});
}

// A row gives the files to make first, the variables, the command line, and the exit code and
// message expected. Here 2 goes with a command line that is refused, and 1 with work that fails on
// the bands or on a pixel. Messages are matched from their start, so several rows give just the
// beginning.
void TestRenderBatch::badInputIsRefusedAndWritesNothing_data()
{
    QTest::addColumn<QList<QStringList>>("before"); // runs that make the folder's files; {"=cp", A, B} copies
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QStringList movie{"--out", "movie/", "--to-center", "0,0", "--to-width", "0.1"};
    // Arguments for one band of a 20x10 picture; another `view` gives a band that does not belong
    // with the rest.
    const auto band = [](const char* part, const char* view = "-2,1,-1") {
        return QStringList{"--region", view, "--size", "20x10", "--part", part, "--out", "p.png", "--quiet"};
    };

    QTest::newRow("part out of range") << QList<QStringList>{} << QStringList{} << QStringList{"--part", "3/3", "--out", "p.png"} << 2
                                       << R"(--part "3/3": part 3 is out of range: parts count from 0 to 2)";
    // -1 is a readable number and so fails on its range; "a/b" further down fails on its form.
    QTest::newRow("part negative") << QList<QStringList>{} << QStringList{} << QStringList{"--part", "-1/3", "--out", "p.png"} << 2
                                   << R"(--part "-1/3": part -1 is out of range: parts count from 0 to 2)";
    QTest::newRow("part without its count") << QList<QStringList>{} << QStringList{} << QStringList{"--part", "1", "--out", "p.png"}
                                            << 2 << R"(--part "1": give K/N (part K of N, K from 0 to N-1), env or env/N)";
    QTest::newRow("part as a range") << QList<QStringList>{} << QStringList{} << QStringList{"--part", "1-3", "--out", "p.png"} << 2
                                     << R"(--part "1-3": give K/N)";
    QTest::newRow("part of three numbers") << QList<QStringList>{} << QStringList{} << QStringList{"--part", "1/2/3", "--out", "p.png"}
                                           << 2 << R"(--part "1/2/3": give K/N)";
    QTest::newRow("part of words") << QList<QStringList>{} << QStringList{} << QStringList{"--part", "a/b", "--out", "p.png"} << 2
                                   << R"(--part "a/b": give K/N)";
    QTest::newRow("a count of 0 parts") << QList<QStringList>{} << QStringList{} << QStringList{"--part", "0/0", "--out", "p.png"}
                                        << 2 << R"(--part "0/0": the count of parts must be at least 1)";
    // A band needs at least one row: 11 bands cannot be cut from 10 rows.
    QTest::newRow("more bands than rows") << QList<QStringList>{} << QStringList{}
                                          << QStringList{"--part", "0/11", "--size", "20x10", "--out", "p.png"} << 2
                                          << R"(--part 0/11: the picture has only 10 rows to cut into bands)";
    // Environment still clears the scheduler variables for an empty list, which this row needs.
    QTest::newRow("part env outside an array") << QList<QStringList>{} << QStringList{}
                                               << QStringList{"--part", "env", "--out", "p.png"} << 2
                                               << "--part env: neither SLURM_ARRAY_TASK_ID nor JOB_COMPLETION_INDEX is set";
    QTest::newRow("Slurm task beyond its count")
        << QList<QStringList>{} << QStringList{"SLURM_ARRAY_TASK_ID=4", "SLURM_ARRAY_TASK_COUNT=4"}
        << QStringList{"--part", "env", "--out", "p.png"} << 2
        << "--part env (SLURM_ARRAY_TASK_ID): part 4 is out of range: parts count from 0 to 3";
    QTest::newRow("Slurm count against the one given")
        << QList<QStringList>{} << QStringList{"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_COUNT=4"}
        << QStringList{"--part", "env/5", "--out", "p.png"} << 2 << "--part env/5: the array has 4 tasks";
    QTest::newRow("Kubernetes index without a count")
        << QList<QStringList>{} << QStringList{"JOB_COMPLETION_INDEX=1"} << QStringList{"--part", "env", "--out", "p.png"}
        << 2 << "--part env: JOB_COMPLETION_INDEX gives no count of parts: give --part env/N";
    QTest::newRow("a count of 0 frames") << QList<QStringList>{} << QStringList{} << (QStringList(movie) << "--frames" << "0")
                                         << 2 << R"(--frames "0": out of range 1 to 100000)";
    // --frames and the last view need each other, and a last centre needs its width; this row and
    // the next two each leave one of them out.
    QTest::newRow("frames without the last view") << QList<QStringList>{} << QStringList{}
                                                  << QStringList{"--frames", "4", "--out", "movie/"} << 2
                                                  << "--frames needs the last frame's view";
    QTest::newRow("last view without frames") << QList<QStringList>{} << QStringList{}
                                              << QStringList{"--to-region", "-1,1,0", "--out", "movie/"} << 2
                                              << "--to-region and --to-center give the last frame's view: they need --frames";
    QTest::newRow("last centre without width") << QList<QStringList>{} << QStringList{}
                                               << QStringList{"--frames", "4", "--to-center", "0,0", "--out", "movie/"}
                                               << 2 << "--to-center needs --to-width";
    QTest::newRow("frames on servers") << QList<QStringList>{} << QStringList{}
                                       << (QStringList(movie) << "--frames" << "4" << "--servers" << "localhost") << 2
                                       << "--frames renders on this machine's threads: give it without --servers";
    // 1e-17 wide over 64 columns: steps of about 1.6e-19, below half an ulp of 0.3.
    QTest::newRow("frames too deep") << QList<QStringList>{} << QStringList{}
                                     << QStringList{"--frames", "12", "--to-center", "0.3,0.01", "--to-width", "1e-17",
                                                    "--size", "64x48", "--out", "movie/"}
                                     << 2 << "frame 10 of 12 is too deep: region ";
    // Bands 0 and 2 of 4 exist. The message must name the files of 1 and 3, and no partial picture
    // may appear.
    QTest::newRow("bands missing") << QList<QStringList>{band("0/4"), band("2/4")} << QStringList{}
                                   << QStringList{"--assemble", "p.png"} << 1
                                   << R"(--assemble "p.png": bands are missing: p.1-of-4.png, p.3-of-4.png; nothing written)";
    QTest::newRow("no band at all") << QList<QStringList>{} << QStringList{} << QStringList{"--assemble", "p.png"} << 1
                                    << R"(--assemble "p.png": no band is there)";
    // The copy has the name of band 1 but the text of band 0 inside: the text decides, not the
    // name.
    QTest::newRow("band doubled") << QList<QStringList>{band("0/2"), {"=cp", "p.0-of-2.png", "p.1-of-2.png"}}
                                  << QStringList{} << QStringList{"--assemble", "p.png"} << 1
                                  << R"(--assemble: band 0 of 2 is there twice, in "p.0-of-2.png" and "p.1-of-2.png"; nothing written)";
    // Just the lower edge differs, -0.5 against -1, which shows in no file name or size.
    QTest::newRow("band of another view") << QList<QStringList>{band("0/2"), band("1/2", "-2,1,-0.5")} << QStringList{}
                                          << QStringList{"--assemble", "p.png"} << 1
                                          << R"(--assemble: "p.1-of-2.png" belongs to another view (region=-2,1,-0.5 size=20x10 limit=250 band=1/2 rows=5-9) than "p.0-of-2.png")";
    // The two halves make a whole, yet a band of another cutting beside them stops the joining.
    QTest::newRow("bands of two cuttings") << QList<QStringList>{band("0/2"), band("1/2"), band("0/3")} << QStringList{}
                                           << QStringList{"--assemble", "p.png"} << 1
                                           << R"(--assemble: "p.0-of-3.png" is one of 3 bands and "p.0-of-2.png" one of 2)";
    // 20x5 is just what band 1 of 2 would measure, and the name fits, so the missing text inside
    // is what gives it away.
    QTest::newRow("a picture that is no band")
        << QList<QStringList>{band("0/2"), {"--size", "20x5", "--out", "p.1-of-2.png", "--quiet"}} << QStringList{}
        << QStringList{"--assemble", "p.png"} << 1 << R"(--assemble: "p.1-of-2.png" is no band written by fernol-render --part)";
    // The squares of -1e300 overflow in the first pass of every pixel; the band's
    // first is row 5 of the picture.
    QTest::newRow("a fault in a band") << QList<QStringList>{} << QStringList{}
                                       << QStringList{"--region", "-1e300,1e300,0", "--size", "4x10", "--part", "1/2", "--out", "p.png"}
                                       << 1 << "Floating point overflow at pixel (0, 5) in band 1 of 2 (rows 5 to 9); no file written";
    QTest::newRow("assemble with other work") << QList<QStringList>{} << QStringList{}
                                              << QStringList{"--assemble", "p.png", "--part", "0/2"} << 2
                                              << "--assemble joins the bands of the picture it names: give it without --out";
    QTest::newRow("assemble with a size of its own") << QList<QStringList>{band("0/1")} << QStringList{}
                                                     << QStringList{"--assemble", "p.png", "--size", "40x20"} << 2
                                                     << "--assemble takes the view, size and limit from the bands: give it without --size";
    // The order matters to deepBand(), which puts its width in at index 4. At a width of 1e-20 the
    // rows near Im 1 lie far closer together than doubles can tell apart there, about 2e-16, hence
    // --deep.
    const QStringList deep{"--deep", "--center", "0,1", "--width", "1e-20", "--size", "20x10", "--limit", "200"};
    const auto deepBand = [&](const char* part, const char* width = "1e-20") {
        QStringList arguments = deep;
        arguments[4] = width;
        return arguments + QStringList{"--part", part, "--out", "p.png", "--quiet"};
    };
    QTest::newRow("deep frames to a region") << QList<QStringList>{} << QStringList{}
                                             << (QStringList(deep) << "--frames" << "4" << "--to-region" << "-1,1,0" << "--out" << "movie/")
                                             << 2 << "--deep takes the last frame's view as --to-center RE,IM --to-width W, not --to-region";
    QTest::newRow("deep last centre without width") << QList<QStringList>{} << QStringList{}
                                                    << (QStringList(deep) << "--frames" << "4" << "--to-center" << "0,1" << "--out" << "movie/")
                                                    << 2 << "--to-center needs --to-width";
    QTest::newRow("deep last centre malformed") << QList<QStringList>{} << QStringList{}
                                                << (QStringList(deep) << "--frames" << "4" << "--to-center" << "0,1e-9e"
                                                                      << "--to-width" << "1e-30" << "--out" << "movie/")
                                                << 2 << R"(--deep: the last frame's view: IM "1e-9e" is not a number)";
    QTest::newRow("deep last width 0") << QList<QStringList>{} << QStringList{}
                                       << (QStringList(deep) << "--frames" << "4" << "--to-center" << "0,1" << "--to-width"
                                                             << "0" << "--out" << "movie/")
                                       << 2 << R"(--deep: the last frame's view: W "0": the width must be above 0)";
    // 1e-6000 is below the smallest double, about 4.9e-324, so reading it as a double would give
    // 0. The message has to say too narrow, not the one for a width of 0 above.
    QTest::newRow("deep frames too deep") << QList<QStringList>{} << QStringList{}
                                          << (QStringList(deep) << "--frames" << "4" << "--to-center" << "0,1" << "--to-width"
                                                                << "1e-6000" << "--out" << "movie/")
                                          << 2 << R"(--deep: the last frame's view: W "1e-6000" is too narrow)";
    QTest::newRow("deep frames on servers") << QList<QStringList>{} << QStringList{}
                                            << (QStringList(deep) << "--frames" << "4" << "--to-center" << "0,1" << "--to-width"
                                                                  << "1e-30" << "--out" << "movie/" << "--servers" << "localhost")
                                            << 2 << "--deep computes on this machine's threads only";
    QTest::newRow("assemble in the deep mode") << QList<QStringList>{} << QStringList{}
                                               << (QStringList(deep) << "--assemble" << "p.png") << 2
                                               << "--assemble reads the view from the bands: give it without --deep";
    // Both have the centre 0,1; the widths 1e-20 and 1e-21 alone tell the views apart.
    QTest::newRow("deep band of another deep view")
        << QList<QStringList>{deepBand("0/2"), deepBand("1/2", "1e-21")} << QStringList{} << QStringList{"--assemble", "p.png"} << 1
        << R"(--assemble: "p.1-of-2.png" belongs to another view (deep=0,1,1e-21 size=20x10 limit=200 band=1/2 rows=5-9) than "p.0-of-2.png")";
    // A deep band's text starts with deep= and a normal one's with region=, so the two kinds do
    // not mix.
    QTest::newRow("deep band among normal ones")
        << QList<QStringList>{band("0/2"), deepBand("1/2")} << QStringList{} << QStringList{"--assemble", "p.png"} << 1
        << R"(--assemble: "p.1-of-2.png" belongs to another view (deep=0,1,1e-20 size=20x10 limit=200 band=1/2 rows=5-9))";
    QTest::newRow("counts of joined bands") << QList<QStringList>{band("0/2"), band("1/2")} << QStringList{}
                                           << QStringList{"--assemble", "p.png", "--counts", "p.npy"} << 2
                                           << "--counts is written by the runs that compute the bands, not by --assemble";
}

void TestRenderBatch::badInputIsRefusedAndWritesNothing()
{
    QFETCH(QList<QStringList>, before);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir folder;
    // These runs must succeed, or the row would test another case than it names. They come before
    // the scheduler variables are set, so these do not reach them.
    for (const QStringList& run : before) {
        if (run.front() == u"=cp")
            QVERIFY(QFile::copy(folder.filePath(run[1]), folder.filePath(run[2])));
        else
            QCOMPARE(RunRender(folder.path(), run).exitCode, 0);
    }
    // Taken after the preparation, so the last comparison finds a file the refused run added or
    // removed.
    const QStringList files = FolderEntries(folder.path());
    const Environment scheduler(environment);
    const RenderRun run = RunRender(folder.path(), arguments);
    // A crash or timeout must not pass for a refusal.
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, status);
    QVERIFY2(run.err.startsWith(QStringLiteral("fernol-render: ") + message), qPrintable(run.err));
    // One newline means one line of message, with no usage text or second error after it.
    QCOMPARE(run.err.count(u'\n'), 1);
    QCOMPARE(FolderEntries(folder.path()), files);
}

// No application object is made: the runs are waited for with QProcess's blocking calls, which
// need no event loop.
QTEST_APPLESS_MAIN(TestRenderBatch)
#include "tst_renderbatch.moc"
