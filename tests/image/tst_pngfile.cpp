/*
 * Tests writing PNG files in one go and row by row, reading each result back through Qt to compare
 * the pixels. A second concern is that the target appears only when the whole picture has been
 * written: after a file is opened but not written, or abandoned midway, the folder must stay
 * empty. Each test works in its own temporary folder, so its listing shows stray files too.
 */
#include "image/PngFile.h"
#include "image/PngRowWriter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Wider than 256, so the red channel wraps, and opaque at each pixel, so a conversion between the
// tested formats loses nothing.
QImage Picture(QImage::Format format = QImage::Format_RGB32)
{
    QImage image(300, 200, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x * y) & 0xFF));
    return image;
}

// Hidden entries are included so that a leftover temporary file would be noticed.
QStringList Entries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestPngFile : public QObject {
    Q_OBJECT
private slots:
    void writesTheWholeImage_data();
    void writesTheWholeImage();
    void leavesNothingUnlessCompleted_data();
    void leavesNothingUnlessCompleted();
    void anUnwritableTargetIsKnownAtOpen();
    void rowsAndWholeGiveTheSamePixels_data();
    void rowsAndWholeGiveTheSamePixels();
};

void TestPngFile::writesTheWholeImage_data()
{
    QTest::addColumn<QImage::Format>("format");
    // Opaque RGB32 pictures are packed here, others by the image library.
    QTest::newRow("RGB32") << QImage::Format_RGB32;
    QTest::newRow("ARGB32") << QImage::Format_ARGB32;
    QTest::newRow("RGB888") << QImage::Format_RGB888;
}

void TestPngFile::writesTheWholeImage()
{
    QFETCH(QImage::Format, format);
    QTemporaryDir dir;
    // Two rounds to the same path: the second must replace the finished file of the first and give
    // identical bytes.
    QByteArray bytes[2];
    for (QByteArray& written : bytes) {
        image::PngFile file(dir.filePath(QStringLiteral("a.png")));
        QVERIFY(file.open());
        QVERIFY2(file.write(Picture(format)), qPrintable(file.errorString()));
        // Checked while the PngFile still exists, so the finished file must already carry its
        // final name, with no temporary file beside it.
        QCOMPARE(Entries(dir), QStringList{"a.png"});
        QFile back(dir.filePath(QStringLiteral("a.png")));
        QVERIFY(back.open(QIODevice::ReadOnly));
        written = back.readAll();
    }
    // The same picture gives the same file.
    QCOMPARE(bytes[0], bytes[1]);
    QImage read;
    QVERIFY(read.loadFromData(bytes[0], "png"));
    QCOMPARE(read.size(), Picture().size());
    // The picture read back may have another format, so both sides are compared as RGB32.
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), Picture());
}

void TestPngFile::leavesNothingUnlessCompleted_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("abandonAfter"); // writes allowed before abandoning; -1 never
    QTest::newRow("opened, never written") << false << -1;
    QTest::newRow("abandoned before the first write") << true << 0;
    QTest::newRow("abandoned in the middle") << true << 3;
}

void TestPngFile::leavesNothingUnlessCompleted()
{
    QFETCH(bool, write);
    QFETCH(int, abandonAfter);
    QTemporaryDir dir;
    int writes = 0;
    {
        // Counts its calls only when a limit is set. With 3, the calls that see 0, 1 and 2 return
        // false and the fourth asks to stop; with 0, the first one does.
        const auto abandon = [&] { return abandonAfter >= 0 && writes++ >= abandonAfter; };
        image::PngFile file(dir.filePath(QStringLiteral("a.png")), abandon);
        QVERIFY(file.open());
        if (write)
            QVERIFY(!file.write(Picture()));
        // Holds even while the file object is open. The same check after the block covers what the
        // destructor leaves behind.
        QCOMPARE(Entries(dir), QStringList{});
    }
    QCOMPARE(Entries(dir), QStringList{});
}

void TestPngFile::anUnwritableTargetIsKnownAtOpen()
{
    QTemporaryDir dir;
    // The folder nosuch does not exist, so open must fail with a text to show, before any picture
    // is written.
    image::PngFile file(dir.filePath(QStringLiteral("nosuch/a.png")));
    QVERIFY(!file.open());
    QVERIFY(!file.errorString().isEmpty());
    // An existing folder as the target, which must be refused at open as well.
    image::PngFile folder(dir.path());
    QVERIFY(!folder.open());
    QCOMPARE(folder.errorString(), QStringLiteral("Filename refers to a directory"));
}

void TestPngFile::rowsAndWholeGiveTheSamePixels_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("one pixel") << QSize(1, 1);
    QTest::newRow("one column") << QSize(1, 300);
    // Noise packs to more than one chunk of compressed rows.
    QTest::newRow("noise over several chunks") << QSize(257, 190);
}

void TestPngFile::rowsAndWholeGiveTheSamePixels()
{
    QFETCH(QSize, size);
    QImage picture(size, QImage::Format_RGB32);
    // A fixed seed gives the same noise in each run. The alpha byte is forced to 255 below, as the
    // pictures are opaque.
    QRandomGenerator noise(7);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, noise.generate() | 0xFF000000u);
    QTemporaryDir dir;
    image::PngFile whole(dir.filePath(QStringLiteral("whole.png")));
    // write is called without open here, so it has to open the target itself.
    QVERIFY2(whole.write(picture), qPrintable(whole.errorString()));
    image::PngRowWriter rows(dir.filePath(QStringLiteral("rows.png")));
    // The row writer needs its calls in order: open with the size and texts, one writeRow per line
    // from the top, then finish.
    QVERIFY2(rows.open(size.width(), size.height(), {{"fernol-test", "a text"}}), qPrintable(rows.errorString()));
    // The cast holds because an RGB32 scan line stores one 32-bit QRgb per pixel.
    for (int y = 0; y < size.height(); ++y)
        QVERIFY(rows.writeRow(reinterpret_cast<const QRgb*>(picture.constScanLine(y))));
    QVERIFY2(rows.finish(), qPrintable(rows.errorString()));
    QImageReader reader(dir.filePath(QStringLiteral("rows.png")));
    // The key and value given to open must come back as text stored in the PNG.
    QCOMPARE(reader.text(QStringLiteral("fernol-test")), QStringLiteral("a text"));
    QCOMPARE(reader.read().convertToFormat(QImage::Format_RGB32), picture);
    QCOMPARE(QImage(dir.filePath(QStringLiteral("whole.png"))).convertToFormat(QImage::Format_RGB32), picture);
}

// No application object is created; these tests use images and files only, with no widgets and no
// event loop.
QTEST_APPLESS_MAIN(TestPngFile)
#include "tst_pngfile.moc"
