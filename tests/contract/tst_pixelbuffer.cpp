/*
 * Checks the pixel buffer, a Variant holding a byte array with four bytes per pixel, line after
 * line. Creation, storing, reading and size calculation are tested apart and in round trips:
 * numberedBuffer writes through StorePixelValue and ReadPixelBuffer has to return the same
 * numbers. The byte layout is also compared directly, because a round trip alone would hide an
 * error made the same way in writing and reading. Refused input must raise ole::EVariantError with
 * the exact message, and array locks must be released afterwards.
 */
#include "PixelBuffer.h"

#include "VarArray.h"

#include <QTest>

// Needed by addColumn and QFETCH to carry a Variant in a data row. The macro has to stand outside
// any namespace and before the first use.
Q_DECLARE_METATYPE(ole::Variant)

namespace {

ole::Variant byteArray(std::vector<std::uint8_t> data)
{
    // The count is taken before data is moved from, since the vector's size cannot be relied on
    // afterwards.
    const auto count = static_cast<std::int32_t>(data.size());
    return ole::SafeArray(ole::VT_UI1, {{0, count}}, std::move(data));
}

// A buffer whose pixel (c, r) holds r * 1000 + c, written the way the server does.
ole::Variant numberedBuffer(std::int32_t cols, std::int32_t lines)
{
    ole::Variant buffer = CreatePixelBuffer(cols, lines);
    ole::VarArrayLockGuard access(buffer);
    for (std::int32_t r = 0; r < lines; ++r)
        for (std::int32_t c = 0; c < cols; ++c)
            StorePixelValue(access.data(), cols, c, r, r * 1000 + c);
    return buffer;
}

} // namespace

class TestPixelBuffer : public QObject {
    Q_OBJECT
private slots:
    void createsAZeroFilledByteArray_data();
    void createsAZeroFilledByteArray();
    void storesValuesLittleEndianInRowOrder();
    void readsValuesInRowOrder();
    void readsOnlyTheNeededBytesOfALongerBuffer();
    void computesTheSize_data();
    void computesTheSize();
    void refusesSizesThatDoNotFit_data();
    void refusesSizesThatDoNotFit();
    void refusesWhatCannotBeRead_data();
    void refusesWhatCannotBeRead();
};

void TestPixelBuffer::createsAZeroFilledByteArray_data()
{
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("bytes");

    QTest::newRow("3 x 2") << 3 << 2 << 24;
    // 25 * 305 pixels of four bytes make 30500.
    QTest::newRow("one strip of the window") << 25 << 305 << 30500;
    QTest::newRow("no columns") << 0 << 305 << 0;
    QTest::newRow("no lines") << 25 << 0 << 0;
}

void TestPixelBuffer::createsAZeroFilledByteArray()
{
    QFETCH(int, cols);
    QFETCH(int, lines);
    QFETCH(int, bytes);

    const ole::Variant buffer = CreatePixelBuffer(cols, lines);
    QCOMPARE(buffer.vt(), static_cast<ole::VARTYPE>(ole::VT_ARRAY | ole::VT_UI1));
    QCOMPARE(ole::VarArrayDimCount(buffer), 1);
    QCOMPARE(ole::VarArrayLowBound(buffer, 1), 0);
    // The high bound is inclusive: 23 for 24 bytes, and -1 for an empty array, which still has its
    // one dimension.
    QCOMPARE(ole::VarArrayHighBound(buffer, 1), bytes - 1);
    QCOMPARE(buffer.array().elementCount(), std::size_t(bytes));
    QCOMPARE(buffer.array().bytes(), std::vector<std::uint8_t>(std::size_t(bytes), 0));
}

void TestPixelBuffer::storesValuesLittleEndianInRowOrder()
{
    ole::Variant buffer = CreatePixelBuffer(3, 2);
    {
        // The inner block ends the lock before the bytes are examined and the lock count is
        // checked.
        ole::VarArrayLockGuard access(buffer);
        StorePixelValue(access.data(), 3, 2, 1, 0x00C0FFEE);
        // Pixel (1, 0) is value 1, bytes 4 to 7. As a two's complement number -2 is 0xFFFFFFFE, so
        // its low byte FE comes first.
        StorePixelValue(access.data(), 3, 1, 0, -2);
    }
    const auto& bytes = buffer.array().bytes();
    // Pixel (2, 1) is value 5 of the row-ordered buffer: bytes 20 to 23.
    QCOMPARE(std::vector<std::uint8_t>(bytes.begin() + 20, bytes.end()),
             (std::vector<std::uint8_t>{0xEE, 0xFF, 0xC0, 0x00}));
    QCOMPARE(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 8),
             (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    // Of 24 bytes 8 were written, and one of those is itself zero, the top byte of 0x00C0FFEE.
    // That leaves 17 zeros and shows that no neighbouring pixel was touched.
    QCOMPARE(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(24 - 8 + 1));
    QCOMPARE(buffer.array().lockCount(), 0);
}

void TestPixelBuffer::readsValuesInRowOrder()
{
    const ole::Variant buffer = numberedBuffer(3, 2);
    QCOMPARE(ReadPixelBuffer(buffer, 3, 2), (std::vector<std::int32_t>{0, 1, 2, 1000, 1001, 1002}));
    QCOMPARE(buffer.array().lockCount(), 0);
    // A size of zero is valid and gives an empty result, not an error.
    QVERIFY(ReadPixelBuffer(CreatePixelBuffer(0, 5), 0, 5).empty());
}

void TestPixelBuffer::readsOnlyTheNeededBytesOfALongerBuffer()
{
    std::vector<std::uint8_t> data = numberedBuffer(2, 2).array().bytes();
    // Four pixels need 16 bytes. The five extra ones make 21, not even a multiple of four, and
    // must be ignored.
    data.insert(data.end(), {0x11, 0x22, 0x33, 0x44, 0x55});
    QCOMPARE(ReadPixelBuffer(byteArray(data), 2, 2), (std::vector<std::int32_t>{0, 1, 1000, 1001}));
}

void TestPixelBuffer::computesTheSize_data()
{
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("bytes");

    QTest::newRow("3 x 2") << 3 << 2 << 24;
    QTest::newRow("whole window") << 425 << 305 << 518500;
    // Four times 536870911 is 2147483644, three below the 32-bit maximum; one more column would
    // exceed it.
    QTest::newRow("largest that fits") << 536870911 << 1 << 2147483644;
    QTest::newRow("largest square-ish") << 23170 << 23170 << 2147395600;
    // Four times the line count alone would overflow, yet with no columns the answer is 0.
    QTest::newRow("zero times huge") << 0 << 2147483647 << 0;
}

void TestPixelBuffer::computesTheSize()
{
    QFETCH(int, cols);
    QFETCH(int, lines);
    QFETCH(int, bytes);
    QCOMPARE(PixelBufferSize(cols, lines), bytes);
}

void TestPixelBuffer::refusesSizesThatDoNotFit_data()
{
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("message");

    // Four times 536870912 is 2147483648, one more than the largest allowed size.
    QTest::newRow("4 x cols overflows") << 536870912 << 1
        << "Pixel buffer too large: Cols 536870912, Lines 1 need more than 2147483647 bytes";
    // The true size is 4295229440 bytes. Cut to 32 bits it would be 262144, so a check for a
    // negative result would miss it.
    QTest::newRow("product wraps to a small positive size") << 65536 << 16385
        << "Pixel buffer too large: Cols 65536, Lines 16385 need more than 2147483647 bytes";
    // Four times this product exceeds even a signed 64-bit integer, so widening the operands to 64
    // bits is not enough by itself.
    QTest::newRow("both at their maximum") << 2147483647 << 2147483647
        << "Pixel buffer too large: Cols 2147483647, Lines 2147483647 need more than 2147483647 bytes";
    QTest::newRow("negative cols") << -1 << 305 << "Invalid pixel buffer size: Cols -1, Lines 305";
    QTest::newRow("negative lines") << 25 << -305 << "Invalid pixel buffer size: Cols 25, Lines -305";
    // The product is a plausible 6 pixels, so the signs have to be checked one by one before
    // multiplying.
    QTest::newRow("two negatives make no positive") << -2 << -3 << "Invalid pixel buffer size: Cols -2, Lines -3";
}

void TestPixelBuffer::refusesSizesThatDoNotFit()
{
    QFETCH(int, cols);
    QFETCH(int, lines);
    QFETCH(QString, message);

    // The three entry points must refuse a size with the same message. The read gets a buffer of
    // only 4 bytes, so the expected text also proves that the size is checked before the buffer's
    // length.
    for (const char* what : {"size", "create", "read"}) {
        try {
            if (qstrcmp(what, "size") == 0)
                PixelBufferSize(cols, lines);
            else if (qstrcmp(what, "create") == 0)
                CreatePixelBuffer(cols, lines);
            else
                ReadPixelBuffer(CreatePixelBuffer(1, 1), cols, lines);
            QFAIL(qPrintable(QStringLiteral("%1: no error raised").arg(what)));
        } catch (const ole::EVariantError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }
}

void TestPixelBuffer::refusesWhatCannotBeRead_data()
{
    QTest::addColumn<ole::Variant>("pixels");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing completed yet") << ole::Variant() << 3 << 2 << "Variant is not an array";
    QTest::newRow("a number") << ole::Variant(24.0) << 3 << 2 << "Variant is not an array";
    // 3 x 2 pixels need 24 bytes, so 23 is the longest buffer that must still be refused.
    QTest::newRow("one byte short") << byteArray(std::vector<std::uint8_t>(23)) << 3 << 2
                                    << "Pixel buffer too short: 23 bytes, 24 needed";
    QTest::newRow("buffer of a smaller job") << numberedBuffer(2, 2) << 3 << 2
                                             << "Pixel buffer too short: 16 bytes, 24 needed";
}

void TestPixelBuffer::refusesWhatCannotBeRead()
{
    QFETCH(ole::Variant, pixels);
    QFETCH(int, cols);
    QFETCH(int, lines);
    QFETCH(QString, message);
    try {
        ReadPixelBuffer(pixels, cols, lines);
        QFAIL("no error raised");
    } catch (const ole::EVariantError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    // A refused read must not leave the array locked. The rows without an array have no lock count
    // to ask for.
    if (pixels.isArray())
        QCOMPARE(pixels.array().lockCount(), 0);
}

QTEST_GUILESS_MAIN(TestPixelBuffer)
#include "tst_pixelbuffer.moc"
