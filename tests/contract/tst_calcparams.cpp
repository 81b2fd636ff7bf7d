/*
 * Pins down the 52-byte parameter block that carries a calculation job: five 32-bit integers, then
 * four doubles, packed without gaps and little-endian. The tests go through WriteCalcParams and
 * ReadCalcParams, first checking the written bytes field by field, then both directions together,
 * then what the reader accepts and refuses. In a round trip, reader and writer could agree on a
 * wrong layout, so the literal bytes are what fixes the format. Several tests also check that no
 * array lock is left behind.
 */
#include "CalcParams.h"

#include "VarArray.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Copies the raw bytes out of the array, so the result outlives the variant; v must hold an array.
QByteArray bytesOf(const ole::Variant& v)
{
    const auto& data = v.array().bytes();
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

// The bounds are the lower bound and the element count, not the upper bound: 51 bytes give {0,
// 51}, with indexes 0 to 50.
ole::Variant byteArray(const QByteArray& bytes)
{
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    return ole::SafeArray(ole::VT_UI1, {{0, static_cast<std::int32_t>(data.size())}}, data);
}

// Stricter than == or QCOMPARE's tolerant comparison of doubles: -0.0 and 0.0 differ here, and so
// do values one last bit apart.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

CalcParams exampleJob()
{
    CalcParams p;
    p.ColStart = 0;
    p.Cols = 100;
    p.Lines = 300;
    p.CurLine = 0;
    p.IterMax = 250;
    p.ReStart = -2.267;
    p.ImStart = -1.125;
    p.ReStep = 0.01;
    p.ImStep = 0.01;
    return p;
}

} // namespace

// QTest keeps table cells as QVariant, so types used as columns are declared to Qt's metatype
// system, outside the unnamed namespace.
Q_DECLARE_METATYPE(CalcParams)
Q_DECLARE_METATYPE(ole::Variant)

class TestCalcParams : public QObject {
    Q_OBJECT
private slots:
    void writesTheExampleBytes();
    void writesAOneDimensionalByteArrayFromZero();
    void fieldsSitAtTheirOffsets_data();
    void fieldsSitAtTheirOffsets();
    void roundTrips_data();
    void roundTrips();
    void readsTheFirst52BytesOfAnyArray_data();
    void readsTheFirst52BytesOfAnyArray();
    void refusesWhatIsNoBlock_data();
    void refusesWhatIsNoBlock();
};

void TestCalcParams::writesTheExampleBytes()
{
    const QByteArray bytes = bytesOf(WriteCalcParams(exampleJob()));
    QCOMPARE(bytes.size(), 52);
    // Five little-endian integers: Lines is 300, or 0x012c, hence 2c 01 00 00 at offset 8, and
    // IterMax is 250, hence fa at offset 16.
    QCOMPARE(bytes.left(20).toHex(' '), QByteArray("00 00 00 00 64 00 00 00 2c 01 00 00 00 00 00 00 fa 00 00 00"));
    QCOMPARE(bytes.mid(20, 8).toHex(' '), QByteArray("89 41 60 e5 d0 22 02 c0"));
    QCOMPARE(bytes.mid(28, 8).toHex(' '), QByteArray("00 00 00 00 00 00 f2 bf"));
}

void TestCalcParams::writesAOneDimensionalByteArrayFromZero()
{
    const ole::Variant block = WriteCalcParams(exampleJob());
    QCOMPARE(block.vt(), static_cast<ole::VARTYPE>(ole::VT_ARRAY | ole::VT_UI1));
    QCOMPARE(ole::VarArrayDimCount(block), 1);
    QCOMPARE(ole::VarArrayLowBound(block, 1), 0);
    // The bound is inclusive: 52 elements counted from 0 end at 51.
    QCOMPARE(ole::VarArrayHighBound(block, 1), 51);
    QCOMPARE(block.array().lockCount(), 0);
}

// Each field alone: its bytes and nowhere else, so a swapped or shifted field shows.
void TestCalcParams::fieldsSitAtTheirOffsets_data()
{
    QTest::addColumn<CalcParams>("params");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes");

    CalcParams p;
    // Each row starts again from an empty job, so the field of the row before is zero again.
    p = {}; p.ColStart = -2;
    QTest::newRow("ColStart") << p << 0 << QByteArray("feffffff");
    p = {}; p.Cols = 0x01020304;
    QTest::newRow("Cols") << p << 4 << QByteArray("04030201");
    p = {}; p.Lines = 305;
    QTest::newRow("Lines") << p << 8 << QByteArray("31010000");
    p = {}; p.CurLine = std::numeric_limits<std::int32_t>::min();
    QTest::newRow("CurLine") << p << 12 << QByteArray("00000080");
    p = {}; p.IterMax = 250;
    QTest::newRow("IterMax is the fifth field") << p << 16 << QByteArray("fa000000");
    p = {}; p.ReStart = 1.0;
    QTest::newRow("ReStart at 20") << p << 20 << QByteArray("000000000000f03f");
    p = {}; p.ImStart = -1.125;
    QTest::newRow("ImStart at 28") << p << 28 << QByteArray("000000000000f2bf");
    p = {}; p.ReStep = 2.0;
    QTest::newRow("ReStep at 36") << p << 36 << QByteArray("0000000000000040");
    p = {}; p.ImStep = 0.5;
    QTest::newRow("ImStep at 44") << p << 44 << QByteArray("000000000000e03f");
}

void TestCalcParams::fieldsSitAtTheirOffsets()
{
    QFETCH(CalcParams, params);
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);

    const QByteArray written = bytesOf(WriteCalcParams(params));
    QByteArray expected(52, '\0');
    // The table holds hex text, two characters a byte, so half its length is the number of bytes
    // to replace: 8 characters cover an integer's 4 bytes, 16 cover a double's 8.
    expected.replace(offset, bytes.size() / 2, QByteArray::fromHex(bytes));
    QCOMPARE(written.toHex(), expected.toHex());
}

void TestCalcParams::roundTrips_data()
{
    QTest::addColumn<CalcParams>("params");

    QTest::newRow("all zero") << CalcParams{};
    QTest::newRow("example job") << exampleJob();
    // These are values that a detour through another type would spoil: both ends of the integer
    // range, the smallest denormal, a negative zero and infinity.
    CalcParams extremes{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), -1,
                        305, -250, -std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                        -0.0, std::numeric_limits<double>::infinity()};
    QTest::newRow("extremes") << extremes;
    // Every double of the block straddles an 8-byte boundary (20..27, 28..35 ...):
    // values whose every byte differs show a shifted or torn read.
    CalcParams straddling{7, 13, 17, 19, 23, 0.1234567890123456789, -987654.3219876543, 1.0 / 3.0, -2.0 / 7.0};
    QTest::newRow("straddling doubles") << straddling;
}

void TestCalcParams::roundTrips()
{
    QFETCH(CalcParams, params);
    const CalcParams read = ReadCalcParams(WriteCalcParams(params));
    QCOMPARE(read.ColStart, params.ColStart);
    QCOMPARE(read.Cols, params.Cols);
    QCOMPARE(read.Lines, params.Lines);
    QCOMPARE(read.CurLine, params.CurLine);
    QCOMPARE(read.IterMax, params.IterMax);
    // Bits are compared because the -0.0 of the extremes row would equal a 0.0 read back.
    QVERIFY(sameBits(read.ReStart, params.ReStart));
    QVERIFY(sameBits(read.ImStart, params.ImStart));
    QVERIFY(sameBits(read.ReStep, params.ReStep));
    QVERIFY(sameBits(read.ImStep, params.ImStep));
}

void TestCalcParams::readsTheFirst52BytesOfAnyArray_data()
{
    QTest::addColumn<ole::Variant>("block");

    const QByteArray example = bytesOf(WriteCalcParams(exampleJob()));
    QTest::newRow("exactly 52 bytes") << byteArray(example);
    QTest::newRow("longer array") << byteArray(example + QByteArray(48, '\x7f'));
    std::vector<std::uint8_t> data(example.begin(), example.end());
    // 13 elements of 4 bytes, indexed from 5, are the same 52 bytes: the reader goes by bytes, not
    // by elements, and the lower bound does not matter.
    QTest::newRow("other element type and bounds")
        << ole::Variant(ole::SafeArray(ole::VT_I4, {{5, 13}}, data));
}

void TestCalcParams::readsTheFirst52BytesOfAnyArray()
{
    QFETCH(ole::Variant, block);
    QCOMPARE(ReadCalcParams(block), exampleJob());
    QCOMPARE(block.array().lockCount(), 0);
}

void TestCalcParams::refusesWhatIsNoBlock_data()
{
    QTest::addColumn<ole::Variant>("block");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty variant") << ole::Variant() << "Variant is not an array";
    // The number equals the block's size, yet its type alone decides.
    QTest::newRow("a number") << ole::Variant(std::int32_t{52}) << "Variant is not an array";
    QTest::newRow("a string") << ole::Variant(QStringLiteral("block")) << "Variant is not an array";
    QTest::newRow("51 bytes") << byteArray(QByteArray(51, '\1'))
                              << "Parameter block too short: 51 bytes, 52 needed";
    QTest::newRow("no bytes") << byteArray(QByteArray()) << "Parameter block too short: 0 bytes, 52 needed";
}

void TestCalcParams::refusesWhatIsNoBlock()
{
    QFETCH(ole::Variant, block);
    QFETCH(QString, message);
    try {
        ReadCalcParams(block);
        QFAIL("no error raised");
    } catch (const ole::EVariantError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    // The lock must be gone after a refusal too; the first three rows hold no array to ask.
    if (block.isArray())
        QCOMPARE(block.array().lockCount(), 0);
}

QTEST_GUILESS_MAIN(TestCalcParams)
#include "tst_calcparams.moc"
