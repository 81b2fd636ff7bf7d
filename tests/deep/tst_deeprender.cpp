/*
 * Runs the fernol-render command as a separate process and judges it by its exit code, its
 * standard error and the files it leaves. Each test works in its own temporary folder, so relative
 * names in the arguments land there and a stray file shows up. Pictures and .npy count arrays are
 * read back and compared with each other, with runs split into bands, frames or threads, and, for
 * a few pixels, with a count made in this process. The last two tests send SIGINT to a running
 * render and expect a fixed exit code and an empty folder.
 */
#include "RenderProcess.h"

#include "DeepView.h"
#include "PlainCount.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <cstring>
#include <set>

namespace {

// The macro is a string literal: an empty one has size 1 for its terminator, so any text in it
// makes this true. The tests then use smaller pictures.
constexpr bool Sanitized = sizeof(FERNOL_SANITIZER) > 1;

// A .npy file of int32 counts: its shape from the header, its counts after it.
struct CountsArray {
    // Stays false until every check in ReadCounts has passed. The shape may already be filled in
    // while this is false, so test it before using the other fields.
    bool valid = false;
    int rows = 0, columns = 0;
    std::vector<std::int32_t> counts;
};

// Accepts one exact layout of the file and returns an array with valid false at the first
// mismatch, so a caller sees a missing, cut or differently typed file as the same failure.
CountsArray ReadCounts(const QString& path)
{
    const QByteArray bytes = FileContents(path);
    CountsArray array;
    // Ten bytes are the 8 compared here and the 2 of the header length, so the size test must come
    // before bytes[8] and bytes[9] are read. The explicit 8 keeps the zero byte inside the prefix,
    // where a plain C string would end.
    if (bytes.size() < 10 || !bytes.startsWith(QByteArray("\x93NUMPY\x01\x00", 8)))
        return array;
    // The length is little-endian, and the casts keep a byte above 127 from turning negative. For
    // example, bytes 118 and 0 give 118, and 10 + 118 = 128 passes the multiple-of-64 test below.
    const int length = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
    if ((10 + length) % 64 != 0 || bytes.size() < 10 + length)
        return array;
    const QByteArray header = bytes.mid(10, length);
    // The spelling must match to the letter: little-endian 32-bit integers, row by row. The first
    // '(' in the header is therefore the one that opens the shape, which the next step relies on.
    if (!header.startsWith("{'descr': '<i4', 'fortran_order': False, 'shape': (") || !header.endsWith("\n"))
        return array;
    // Takes the text between the brackets: "(46, 64)" becomes "46" and " 64", hence the trimming
    // below. A missing or malformed number becomes 0 rather than an error.
    const QList<QByteArray> shape = header.mid(header.indexOf('(') + 1, header.indexOf(')') - header.indexOf('(') - 1).split(',');
    array.rows = shape.value(0).trimmed().toInt();
    array.columns = shape.value(1).trimmed().toInt();
    const qsizetype data = bytes.size() - 10 - length;
    // The data must fill the shape exactly, with no byte missing or left over: 46 rows of 64
    // columns need 46 * 64 * 4 = 11776 bytes. Starting the product with qsizetype keeps it from
    // being computed in int.
    if (data != qsizetype(sizeof(std::int32_t)) * array.rows * array.columns)
        return array;
    array.counts.resize(std::size_t(array.rows) * std::size_t(array.columns));
    // The bytes are copied without swapping, so the counts come out right only on a little-endian
    // machine.
    std::memcpy(array.counts.data(), bytes.constData() + 10 + length, std::size_t(data));
    array.valid = true;
    return array;
}

// The window's colour of a count, as the picture holds it.
QRgb PaintedColour(std::int32_t count, std::int32_t limit)
{
    // The division rounds down, so the step is 65536 for limit 256 and 16777 for limit 1000. The
    // limit must not be 0, and one above 16777216 would make the step 0 and all colours alike.
    const auto colour = static_cast<std::uint32_t>(count) * static_cast<std::uint32_t>(16777216 / limit);
    // For counts up to the limit, bit 24 is reached only when the limit divides 2^24 and the count
    // equals it: 256 * 65536 = 2^24. With limit 1000 the top count gives 16777000, which stays
    // below and keeps a colour of its own.
    if ((colour >> 24) == 1)
        return qRgb(0, 0, 0);
    // The low byte is red and the third byte blue, the reverse of QRgb's own order: 16777000 is
    // 0xFFFF28, so red is 40 while green and blue are 255.
    return qRgb(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

// The value for --size. Both choices have the same proportions; the sanitized one has a quarter of
// the pixels.
QString Size()
{
    return Sanitized ? QStringLiteral("48x27") : QStringLiteral("96x54");
}

} // namespace

// Qt Test finds the private slots through the meta-object and calls them in turn. A slot with a
// _data partner runs once for each row that partner adds, and the column names there must match
// the QFETCH names.
class TestDeepRender : public QObject {
    Q_OBJECT
private slots:
    void badArgumentsAreRefusedBeforeAnyWork_data();
    void badArgumentsAreRefusedBeforeAnyWork();
    void theSameBytesOnAnyThreadsAndRun();
    void theCountsFileHoldsThePicturesCounts_data();
    void theCountsFileHoldsThePicturesCounts();
    void atTheSurfacePlainIterationSidesWithDeep();
    void bandsJoinIntoTheWholePicture_data();
    void bandsJoinIntoTheWholePicture();
    void framesEqualTheSameFramesRenderedAlone();
    void ctrlCStopsADeepRunAndLeavesNoFile();
    void ctrlCStopsTheSearchForAReference();
};

// Each row pairs a faulty command line with the start of the complaint it must cause. The text is
// matched as a prefix, so a row may leave off the end of a long message.
void TestDeepRender::badArgumentsAreRefusedBeforeAnyWork_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QStringList out{"--out", "picture.png"};
    // A complete deep command: rows that append to it differ from a valid call only in what they
    // add, so the refusal must come from that.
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
    // Here --width stands before --deep and the deep message is still expected, so the width
    // cannot be judged until the whole command line has been read.
    QTest::newRow("width negative") << QStringList{"--width", "-1e-9", "--deep", "--center", "0,0"} + out
                                    << R"(--deep: W "-1e-9": the width must be above 0)";
    // A decimal digit takes about 3.32 bits, so 1e-6000 needs roughly 19900 bits, past the 16384
    // named in the message.
    QTest::newRow("width past the cap") << QStringList{"--deep", "--center", "0,0", "--width", "1e-6000"} + out
                                        << R"(--deep: W "1e-6000" is too narrow: its grid needs more than 16384 bits)";
    // The smallest positive double is about 4.9e-324, so 1e-400 has no double other than 0. Deep
    // mode takes far narrower widths, as the 1e-1000 rows further down show.
    QTest::newRow("width without --deep") << QStringList{"--center", "0,0", "--width", "1e-400"} + out
                                          << R"(--width: W "1e-400" is not a finite double)";
    QTest::newRow("counts without a name") << QStringList{"--counts", ""} + out << "--counts needs a value";
    // One past the last usable limit: 16777216 / 16777217 is 0 in integers, so every count would
    // be painted alike.
    QTest::newRow("counts with colours of 0") << QStringList{"--counts", "c.npy", "--limit", "16777217"} + out
                                              << "--counts needs --limit 16777216 or less, or --deep";
    QTest::newRow("counts in a missing folder") << deep + QStringList{"--counts", "missing/c.npy"}
                                                << R"(--counts "missing/c.npy": cannot write it)";
    QTest::newRow("counts into a folder") << deep + QStringList{"--counts", "."}
                                          << R"(--counts ".": cannot write it: not a regular file)";
    QTest::newRow("counts in a missing folder, normal mode") << QStringList{"--counts", "missing/c.npy"} + out
                                                             << R"(--counts "missing/c.npy": cannot write it)";
    // A band's counts are named as its picture is; the band's PNG is not left behind.
    QTest::newRow("a band's counts in a missing folder")
        << deep + QStringList{"--part", "1/3", "--counts", "missing/c.npy"}
        << R"(--counts "missing/c.1-of-3.npy": cannot write it)";
    // /dev/null is a device and not a folder, so nothing can be created beneath it, whatever
    // rights the test runs with. The movie folder must not be left behind either.
    QTest::newRow("frames' counts where no folder can be")
        << QStringList{"--frames", "2", "--center", "0,0", "--width", "4", "--to-center", "0,0", "--to-width", "1",
                       "--out", "movie", "--counts", "/dev/null/counts"}
        << R"(--counts "/dev/null/counts": cannot make the folder)";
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
    // Exactly one line end: the complaint is a single line, with no usage text or progress after
    // it.
    QCOMPARE(run.err.count(u'\n'), 1);
    // Nothing may remain, neither an empty picture nor a temporary file, even where the fault lies
    // in the counts name and the picture's name is fine.
    QCOMPARE(FolderEntries(folder.path()), QStringList{});
}

void TestDeepRender::theSameBytesOnAnyThreadsAndRun()
{
    QTemporaryDir folder;
    const QStringList view{"--deep", "--center", "0,1", "--width", "1e-300", "--size", Size(), "--limit", "3000", "-q"};
    QByteArray picture, counts;
    // The first run sets the bytes to match. The second changes the thread count, and the third
    // repeats it, so two runs with equal settings are held to the same bytes as well.
    for (const char* threads : {"1", "4", "4"}) {
        const RenderRun run =
            RunRender(folder.path(), view + QStringList{"--threads", threads, "--out", "p.png", "--counts", "c.npy"});
        QVERIFY(run.ended);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        if (picture.isNull()) {
            picture = FileContents(folder.filePath("p.png"));
            counts = FileContents(folder.filePath("c.npy"));
            // Empty contents must fail here: they would make the later comparisons meaningless,
            // and a null picture would send the next run into this branch again.
            QVERIFY(!picture.isEmpty() && !counts.isEmpty());
        } else {
            QVERIFY2(FileContents(folder.filePath("p.png")) == picture, threads);
            QVERIFY2(FileContents(folder.filePath("c.npy")) == counts, threads);
        }
    }
}

void TestDeepRender::theCountsFileHoldsThePicturesCounts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("picture"); // the files written, named as --out and --counts ask
    QTest::addColumn<QString>("counts");
    // 256 divides 2^24: the interior's colour is the palette's black, its count the limit.
    QTest::newRow("normal mode, limit 256") << QStringList{"--size", "64x46", "--limit", "256"} << 256 << "p.png"
                                            << "c.npy";
    // With 1000, which does not divide 2^24, the interior is not black, so this row covers the
    // other branch of PaintedColour.
    QTest::newRow("normal mode, limit 1000, 3 threads")
        << QStringList{"--size", "61x43", "--limit", "1000", "--threads", "3"} << 1000 << "p.png" << "c.npy";
    QTest::newRow("deep") << QStringList{"--deep", "--center", "-2,0", "--width", "1e-1000", "--size", "40x23",
                                         "--limit", "2500"}
                          << 2500 << "p.png" << "c.npy";
    // Band numbers start at 0, so 1/3 is the middle band. The band's place goes before the
    // extension in both names.
    QTest::newRow("normal band") << QStringList{"--size", "64x46", "--limit", "1000", "--part", "1/3"} << 1000
                                 << "p.1-of-3.png" << "c.1-of-3.npy";
    // --out and --counts name folders: the last frame of two.
    QTest::newRow("normal frame") << QStringList{"--size", "64x46", "--limit", "1000", "--frames", "2", "--center",
                                                 "0,0", "--width", "4", "--to-center", "-0.75,0.1", "--to-width", "0.5"}
                                  << 1000 << "p.png/frame_00001.png" << "c.npy/frame_00001.npy";
    QTest::newRow("deep band") << QStringList{"--deep", "--center", "-2,0", "--width", "1e-1000", "--size", "40x23",
                                              "--limit", "2500", "--part", "0/2"}
                               << 2500 << "p.0-of-2.png" << "c.0-of-2.npy";
}

void TestDeepRender::theCountsFileHoldsThePicturesCounts()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, limit);
    QFETCH(QString, picture);
    QFETCH(QString, counts);
    QTemporaryDir folder;
    const RenderRun run = RunRender(folder.path(), arguments + QStringList{"-q", "--out", "p.png", "--counts", "c.npy"});
    QCOMPARE(run.exitCode, 0);
    const QImage image(folder.filePath(picture));
    QVERIFY(!image.isNull());
    const CountsArray array = ReadCounts(folder.filePath(counts));
    QVERIFY(array.valid);
    // The array's shape is rows first, so its second number is the picture's width. Both must
    // agree before the loops index the picture by the array's shape.
    QCOMPARE(array.columns, image.width());
    QCOMPARE(array.rows, image.height());
    std::set<std::int32_t> seen;
    for (int y = 0; y < array.rows; ++y)
        for (int x = 0; x < array.columns; ++x) {
            const std::int32_t count = array.counts[std::size_t(y) * std::size_t(array.columns) + std::size_t(x)];
            // Counts start at 1 and the limit itself is allowed. The check precedes PaintedColour,
            // whose arithmetic holds only in this range.
            QVERIFY(count >= 1 && count <= limit);
            QCOMPARE(image.pixel(x, y), PaintedColour(count, limit));
            seen.insert(count);
        }
    // A picture of one flat colour could match its counts perfectly, so more than five different
    // counts are required.
    QVERIFY(seen.size() > 5);
    // contains looks for a whole argument, so only the row with limit 256 must show a pixel at the
    // limit. That is the row where such a pixel takes the black branch.
    QVERIFY(seen.count(limit) || !arguments.contains("256"));
}

void TestDeepRender::atTheSurfacePlainIterationSidesWithDeep()
{
    // 1e-10 wide: the normal mode's doubles still resolve the pixels, and their rounding
    // along the orbits is what may part the two.
    const QString re = "-0.10109636384562", im = "0.95628651080914";
    // At 160 columns neighbouring pixels are 6.25e-13 apart, over 5000 steps of a double near
    // 0.956.
    const int columns = Sanitized ? 80 : 160, rows = Sanitized ? 45 : 90, limit = 3000;
    const QStringList view{"--center", re + "," + im, "--width", "1e-10", "--size", QString("%1x%2").arg(columns).arg(rows),
                           "--limit", QString::number(limit), "-q"};
    QTemporaryDir folder;
    QCOMPARE(RunRender(folder.path(), view + QStringList{"--out", "n.png", "--counts", "n.npy"}).exitCode, 0);
    QCOMPARE(RunRender(folder.path(), view + QStringList{"--deep", "--out", "d.png", "--counts", "d.npy"}).exitCode, 0);
    const CountsArray normal = ReadCounts(folder.filePath("n.npy")), deep = ReadCounts(folder.filePath("d.npy"));
    QVERIFY(normal.valid && deep.valid);
    std::vector<std::size_t> differing;
    // Both runs were given the same size, so one index means the same pixel in both arrays.
    for (std::size_t k = 0; k < normal.counts.size(); ++k)
        if (normal.counts[k] != deep.counts[k])
            differing.push_back(k);
    qInfo("%zu of %zu pixels differ between the normal mode and --deep", differing.size(), normal.counts.size());
    // The centre and width go in as the same decimal text the program was given, with no double in
    // between, so both describe the same view.
    const DeepView deepView = DeepView::make(re.toStdString(), im.toStdString(), "1e-10", columns, rows);
    int sided = 0, asked = 0;
    // Spreads at most eight samples over the differing pixels: 20 of them give a step of 2 and
    // indices 0 to 14, while 5 give a step of 1 and all are asked. The max keeps the step from
    // being 0, which would ask the same pixel again and again.
    for (std::size_t i = 0; i < differing.size() && asked < 8; i += std::max<std::size_t>(1, differing.size() / 8), ++asked) {
        const std::size_t k = differing[i];
        // The arrays run row by row, so the remainder is the column and the quotient the row: with
        // 160 columns, index 325 is column 5 of row 2. The count is made at twice the view's
        // precision to act as the judge.
        const std::int32_t plain = PlainMpfrCount(deepView, std::int32_t(k % std::size_t(columns)),
                                                  std::int32_t(k / std::size_t(columns)), limit, 2 * deepView.Precision);
        sided += plain == deep.counts[k];
    }
    // Each sampled pixel must agree with the deep count. When the two modes do not differ at all,
    // both numbers stay 0 and the test passes.
    QCOMPARE(sided, asked);
}

void TestDeepRender::bandsJoinIntoTheWholePicture_data()
{
    QTest::addColumn<QStringList>("view");
    QTest::addColumn<int>("bands");
    QTest::addColumn<QString>("reference"); // what the notice of the reference orbit says of it
    // The centre 0.5 escapes at once: the reference is a pixel of the whole picture's
    // lattice, which no band alone would pick.
    QTest::newRow("a reference from a pixel")
        << QStringList{"--center", "0.5,0", "--width", "1", "--size", "37x23", "--limit", "300"} << 5
        << "from pixel (";
    // The orbit of i runs i, -1+i, -i, -1+i and so on without escaping, so the centre itself
    // serves as the reference for all 3000 iterations.
    QTest::newRow("1e-300 near i") << QStringList{"--center", "0,1", "--width", "1e-300", "--size", Size(), "--limit",
                                                  "3000"}
                                   << 3 << "3000 iterations at ";
}

void TestDeepRender::bandsJoinIntoTheWholePicture()
{
    QFETCH(QStringList, view);
    QFETCH(int, bands);
    QFETCH(QString, reference);
    view << "--deep";
    QTemporaryDir folder;
    const RenderRun whole =
        RunRender(folder.path(), view + QStringList{"--threads", "3", "--out", "whole.png", "--counts", "whole.npy"});
    QCOMPARE(whole.exitCode, 0);
    // The notice is the first line of standard error, which is why these runs leave out -q.
    QVERIFY2(whole.err.section(u'\n', 0, 0).contains(reference), qPrintable(whole.err));
    // Bands are rendered last to first and on one thread, against three for the whole picture, so
    // neither order nor threads may affect the result.
    for (int k = bands - 1; k >= 0; --k) {
        const RenderRun band = RunRender(folder.path(), view + QStringList{"--threads", "1", "--part",
                                                                         QStringLiteral("%1/%2").arg(k).arg(bands),
                                                                         "--out", "poster.png", "--counts", "poster.npy"});
        QCOMPARE(band.exitCode, 0);
        // Each band says which reference it took (before the time it took): the whole picture's.
        const auto notice = [](const QString& err) { return err.section(u'\n', 0, 0).section(" in ", 0, 0); };
        QCOMPARE(notice(band.err), notice(whole.err));
    }
    QImageReader label(folder.filePath("poster.0-of-" + QString::number(bands) + ".png"));
    const QString center = view[view.indexOf("--center") + 1], width = view[view.indexOf("--width") + 1];
    // The band's PNG carries its view as text, with the centre and width spelled as they were
    // typed, so no digit is lost to a conversion.
    QVERIFY2(label.text("fernol-band").startsWith("deep=" + center + "," + width + " size="),
             qPrintable(label.text("fernol-band")));
    // Assembly is given the name that was passed to --out, not the names of the band files, and
    // writes the joined picture under it.
    const RenderRun joined = RunRender(folder.path(), {"--assemble", "poster.png"});
    QCOMPARE(joined.exitCode, 0);
    QVERIFY2(joined.err.contains("deep view " + center + " width " + width), qPrintable(joined.err));
    const QImage expected(folder.filePath("whole.png")), poster(folder.filePath("poster.png"));
    QCOMPARE(poster.size(), expected.size());
    QCOMPARE(FirstDifference(poster, expected), -1);
    // The bands' counts, named as their pictures, are the picture's rows in turn.
    const CountsArray all = ReadCounts(folder.filePath("whole.npy"));
    QVERIFY(all.valid);
    std::vector<std::int32_t> rows;
    for (int k = 0; k < bands; ++k) {
        const CountsArray band = ReadCounts(folder.filePath(QStringLiteral("poster.%1-of-%2.npy").arg(k).arg(bands)));
        QVERIFY(band.valid);
        // The rows are joined into one flat list below, where a wrong column count could go
        // unnoticed, so it is checked for each band.
        QCOMPARE(band.columns, all.columns);
        rows.insert(rows.end(), band.counts.begin(), band.counts.end());
    }
    // Comparing whole vectors also compares their lengths, so a row missing from a band or held by
    // two of them fails.
    QCOMPARE(rows, all.counts);
}

void TestDeepRender::framesEqualTheSameFramesRenderedAlone()
{
    // From 1e-3 to 1e-310 wide: the frames cross the doubles' range, where the offsets
    // take the wide form, and their centres need far more digits than a double's.
    const QString size = Sanitized ? QStringLiteral("24x14") : QStringLiteral("40x22");
    const QStringList picture{"--size", size, "--limit", "1500", "--quiet"};
    const QStringList movie = picture + QStringList{"--deep", "--frames", "6", "--center", "-0.75,0.1", "--width", "1e-3",
                                                    "--to-center", "-0.743643887037158704752191506114774,0.131825904205311970493132056385139",
                                                    "--to-width", "1e-310"};
    QTemporaryDir folder;
    // The counts of every frame beside its picture, in a folder of their own.
    for (const char* part : {"1/2", "0/2"})
        QCOMPARE(RunRender(folder.path(), movie + QStringList{"--part", part, "--out", "shared/", "--counts", "counts"})
                     .exitCode,
                 0);
    // The same movie in one run, on three threads and without counts: neither may change the
    // pictures or the manifest.
    QCOMPARE(RunRender(folder.path(), movie + QStringList{"--threads", "3", "--out", "whole/"}).exitCode, 0);
    const QByteArray manifest = FileContents(folder.filePath("whole/frames.tsv"));
    QCOMPARE(FileContents(folder.filePath("shared/frames.tsv")), manifest);
    const QList<QByteArray> lines = manifest.split('\n');
    QCOMPARE(lines.front(), QByteArray("index\tfile\tcenter\twidth\tsize\tlimit"));
    QCOMPARE(lines.size(), 8); // six frames, the header and the final line's end
    std::vector<double> widths, centres;
    for (int i = 1; i <= 6; ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        QCOMPARE(fields.size(), 6);
        // The centre and width are passed on as the manifest's own text. The frame rendered alone
        // can match byte for byte only if that text holds all the digits the movie used.
        const QString file = fields[1], center = fields[2], width = fields[3];
        const QByteArray frame = FileContents(folder.filePath("shared/" + file));
        QVERIFY(!frame.isEmpty());
        QCOMPARE(FileContents(folder.filePath("whole/" + file)), frame);
        QCOMPARE(RunRender(folder.path(), picture + QStringList{"--deep", "--center", center, "--width", width, "--out",
                                                                "alone.png", "--counts", "alone.npy"}).exitCode, 0);
        QVERIFY2(FileContents(folder.filePath("alone.png")) == frame, qPrintable(file));
        QVERIFY(ReadCounts(folder.filePath("alone.npy")).valid);
        QVERIFY2(FileContents(folder.filePath("counts/" + QString(file).replace(".png", ".npy")))
                     == FileContents(folder.filePath("alone.npy")),
                 qPrintable(file));
        // 1e-310 is below the normal range of a double but not 0. It keeps enough digits for the
        // logarithms below to hold to 1e-9.
        widths.push_back(width.toDouble());
        centres.push_back(center.section(u',', 0, 0).toDouble());
        // The first and last frames are left out because their centres were typed in; those
        // between are computed and must be written with many digits.
        if (i > 1 && i < 6)
            QVERIFY2(center.size() > 40, qPrintable(center));
    }
    QCOMPARE(lines[1].split('\t')[2], QByteArray("-0.75,0.1"));
    QCOMPARE(lines[6].split('\t')[3], QByteArray("1e-310"));
    // The width falls by 10^61.4 a frame; the centre has moved as much of its way as the width
    // has shrunk of its whole change, so one point stays where it is on the screen.
    for (std::size_t i = 1; i < widths.size(); ++i) {
        // From 1e-3 to 1e-310 is 307 powers of ten over 5 steps, which is 61.4 a step.
        QVERIFY(std::abs(std::log10(widths[i - 1]) - std::log10(widths[i]) - 61.4) < 1e-9);
        // By the second frame the width is about 10^-64.4, so this share is already 1 in a double,
        // and the centre must be at its end to within the tolerance.
        const double moved = (widths.front() - widths[i]) / (widths.front() - widths.back());
        QVERIFY(std::abs((centres[i] - centres.front()) / (centres.back() - centres.front()) - moved) < 1e-9);
    }
}

void TestDeepRender::ctrlCStopsADeepRunAndLeavesNoFile()
{
    // At the cusp 0.25 the orbits creep through the gate: about 3e15 iterations 1e-30
    // from it, so every pixel runs to the highest limit, and past the reference's end
    // (2^20) nothing skips. No pixel ends before the signal.
    QTemporaryDir folder;
    QProcess process;
    // waitForReadyRead watches the current read channel, so without this it would wait on standard
    // output and miss the notice.
    process.setReadChannel(QProcess::StandardError);
    StartRender(process, folder.path(),
                {"--deep", "--center", "0.25,0", "--width", "1e-30", "--size", "16x9", "--limit", "2147483647",
                 "--threads", "2", "--out", "p.png", "--counts", "c.npy"});
    QString err;
    // Waits until the reference is finished, so that the signal arrives while pixels are being
    // computed. The loop also ends when the process exits or stays silent for two minutes, which
    // the next check reports.
    while (!err.contains("reference orbit: ") && process.waitForReadyRead(120000))
        err += QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.contains("reference orbit: "), qPrintable(err));
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(process.processId()), SIGINT);
    const RenderRun run = EndedRender(process, 20000);
    QVERIFY(run.ended);
    // 130 is 128 plus 2, the number of SIGINT, as shells report an interrupted command.
    QCOMPARE(run.exitCode, 130);
    // Part of standard error was already taken by the loop above, so the two pieces are joined
    // before the ending is checked.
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
    // Linux lists one entry per thread in this folder, so three means the main thread and the two
    // searchers. Signalling earlier could hit the program before the search began.
    QVERIFY(WaitUntil([&] { return FolderEntries(tasks).size() >= 3; }, 120000));
    ::kill(pid_t(process.processId()), SIGINT);
    const RenderRun run = EndedRender(process, 20000);
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 130);
    // The whole output must be this one line: a notice of the reference orbit before it would mean
    // that the search had already ended.
    QCOMPARE(run.err, QStringLiteral("fernol-render: interrupted; no file written\n"));
    QCOMPARE(FolderEntries(folder.path()), QStringList{});
}

// This main creates no application object, so the tests wait on processes with blocking calls and
// not with an event loop. The include after it is needed because a Q_OBJECT class defined in a
// .cpp file has its meta-object code in that .moc file.
QTEST_APPLESS_MAIN(TestDeepRender)
#include "tst_deeprender.moc"
