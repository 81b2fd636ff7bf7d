/*
 * Exercises the tagged value type and the byte arrays it can hold: copying, moving, locking,
 * creation, typed reads, equality and conversion. Every slot builds its own values, so none
 * depends on what an earlier one left behind. Slots that come with a partner ending in _data run
 * once per row of the table that partner fills, fetching the columns by name. Misuse of arrays and
 * tags is expected as an EVariantError whose whole text is compared, so a reworded message breaks
 * these tests, while VariantChangeType reports failure through its HRESULT.
 */
#include "VarArray.h"
#include "Variant.h"

#include <QTest>

#include <cmath>
#include <cstring>

using namespace ole;

// Columns of test data pass through Qt's meta-type system, so the types used with addColumn and
// QFETCH are declared to it. The macro specialises a template of Qt's and therefore stands outside
// any namespace.
Q_DECLARE_METATYPE(ole::Variant)
Q_DECLARE_METATYPE(ole::VARTYPE)
Q_DECLARE_METATYPE(ole::HRESULT)

namespace QTest {
// QCOMPARE picks up this specialisation to print both values when two Variants differ.
template <>
char* toString(const ole::Variant& v)
{
    // Qt Test releases the returned text with delete[], so it has to be a heap copy made by
    // qstrdup and not a pointer into the string from describe().
    return qstrdup(v.describe().c_str());
}
} // namespace QTest

// Qt Test runs the private slots in the order they are declared and treats a name ending in _data
// as the table for its partner, not as a test.
class TestVariant : public QObject {
    Q_OBJECT
private slots:
    void copiesAreIndependent();
    void arrayCopiesAreIndependent();
    void arrayCopiesShareUntilOneWrites();
    void lockedArrayCannotBeReplaced();
    void movingLockedArrayCopiesIt();
    void lockGuardUnlocks();
    void unlockWithoutLockFails();
    void notAnArray_data();
    void notAnArray();
    void arrayBounds_data();
    void arrayBounds();
    void arrayCreationErrors_data();
    void arrayCreationErrors();
    void arrayFromBytesChecksSize();
    void typedReadsCheckTheTag();
    void fromTaggedChecksStorage();
    void equality_data();
    void equality();
    void changeType_data();
    void changeType();
    void changeTypeFailures_data();
    void changeTypeFailures();
};

void TestVariant::copiesAreIndependent()
{
    Variant a = Variant::fromBstr(QStringLiteral("abc"));
    Variant b = a;
    // Changes both tag and value of b, so any storage still tied to a would show up as a lost
    // string.
    b = Variant(7);
    QCOMPARE(a.bstr(), QStringLiteral("abc"));
    QCOMPARE(b.i4(), 7);
    Variant moved = std::move(a);
    QCOMPARE(moved.bstr(), QStringLiteral("abc"));
}

void TestVariant::arrayCopiesAreIndependent()
{
    // Bounds are inclusive (low, high) pairs: {0, 3} gives 3 - 0 + 1 = 4 elements, one byte each
    // for VT_UI1.
    Variant original = VarArrayCreate({0, 3}, VT_UI1);
    {
        VarArrayLockGuard lock(original);
        // The count of 4 leaves out the literal's terminating zero, which would land past the end
        // of the array.
        std::memcpy(lock.data(), "\x01\x02\x03\x04", 4);
    }
    Variant copy = original;
    {
        VarArrayLockGuard lock(copy);
        // This write must give copy a buffer of its own first; otherwise original would read 0xFF
        // in its first byte too.
        lock.data()[0] = 0xFF;
    }
    QCOMPARE(original.array().bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    QCOMPARE(copy.array().bytes(), (std::vector<std::uint8_t>{0xFF, 2, 3, 4}));

    // A copy of a locked array is a separate array that starts unlocked.
    VarArrayLock(original);
    Variant lockedCopy = original;
    QCOMPARE(original.array().lockCount(), 1);
    QCOMPARE(lockedCopy.array().lockCount(), 0);
    lockedCopy = Variant(1); // not locked: may be replaced
    VarArrayUnlock(original);
}

// Copies share their bytes until one writes, so a buffer passed along is not copied;
// one taken while the array is locked must not see what the lock's holder writes later.
void TestVariant::arrayCopiesShareUntilOneWrites()
{
    Variant original = VarArrayCreate({0, 3}, VT_UI1);
    const Variant copy = original;
    // Equal pointers show that one buffer serves both. constData does not detach, so looking does
    // not end the sharing.
    QCOMPARE(copy.array().byteArray().constData(), std::as_const(original).array().byteArray().constData());
    {
        VarArrayLockGuard lock(original);
        // The buffers must part when the lock is taken, before any write: once the holder has a
        // raw pointer, the array cannot notice what is written through it.
        QVERIFY(lock.data() != copy.array().data());
        lock.data()[0] = 1;
        // Byte 0 is already 1 here and byte 1 becomes 2 afterwards, so this copy must stay {1, 0,
        // 0, 0} while the original ends as {1, 2, 0, 0}. Sharing the buffer of a locked array
        // would let the second write through.
        const Variant takenWhileLocked = original;
        lock.data()[1] = 2;
        QCOMPARE(takenWhileLocked.array().bytes(), (std::vector<std::uint8_t>{1, 0, 0, 0}));
    }
    QCOMPARE(original.array().bytes(), (std::vector<std::uint8_t>{1, 2, 0, 0}));
    QCOMPARE(copy.array().bytes(), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

void TestVariant::lockedArrayCannotBeReplaced()
{
    Variant v = VarArrayCreate({0, 51}, VT_UI1);
    std::uint8_t* data = VarArrayLock(v);
    // Qt Test's macros return from the function they stand in, here the lambda, so each attempt is
    // checked on its own.
    auto expectLocked = [](auto&& action) {
        try {
            action();
            QFAIL("no error raised");
        } catch (const EVariantError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Variant or safe array is locked"));
        }
    };
    // Assigning either kind of number and clearing would all free the bytes that data points to,
    // so each has to be refused while the lock is held.
    expectLocked([&] { v = Variant(1); });
    expectLocked([&] { v = Variant(2.5); });
    expectLocked([&] { v.clear(); });
    // The data in use is still there.
    QVERIFY(v.isArray());
    // Locks nest. This second one must return the same address, which proves the refused calls did
    // not replace the buffer, and it raises the count to 2, hence the two unlocks before clear()
    // is allowed.
    QCOMPARE(VarArrayLock(v), data);
    VarArrayUnlock(v);
    VarArrayUnlock(v);
    v.clear();
    QVERIFY(v.isEmpty());
}

void TestVariant::movingLockedArrayCopiesIt()
{
    Variant v = VarArrayCreate({0, 3}, VT_UI1);
    {
        VarArrayLockGuard lock(v);
        lock.data()[0] = 7;
        // A move out of a locked array falls back to a copy, because the lock holder's pointer has
        // to stay valid. That is why v still has its array and can be the source of a second move
        // below.
        Variant moved(std::move(v));
        Variant assigned;
        assigned = std::move(v);
        // The locked data is still v's; the others hold unlocked copies.
        QCOMPARE(v.array().data(), lock.data());
        QCOMPARE(moved.array().bytes(), (std::vector<std::uint8_t>{7, 0, 0, 0}));
        QCOMPARE(assigned.array().lockCount(), 0);
        QVERIFY(moved.array().data() != lock.data());
    }
    QCOMPARE(v.array().lockCount(), 0);
    Variant moved(std::move(v)); // unlocked: moved for real
    // An unlocked source is left empty by the move, a state callers can test for.
    QVERIFY(v.isEmpty());
    QVERIFY(moved.isArray());
}

void TestVariant::lockGuardUnlocks()
{
    Variant v = VarArrayCreate({0, 7}, VT_UI1);
    {
        VarArrayLockGuard lock(v);
        QCOMPARE(v.array().lockCount(), 1);
        QCOMPARE(lock.size(), std::size_t(8));
        const Variant& cv = v;
        // Locking through a const reference counts on the same counter, giving 2, and hands out
        // the same bytes without making a separate buffer.
        VarArrayConstLockGuard inner(cv);
        QCOMPARE(v.array().lockCount(), 2);
        QCOMPARE(inner.data(), lock.data());
    }
    QCOMPARE(v.array().lockCount(), 0);
    // The guard also unlocks when the work inside throws.
    try {
        // Unwinding destroys the guard before the handler is entered, so the count is back to 0
        // when it is checked below.
        VarArrayLockGuard lock(v);
        throw std::runtime_error("work failed");
    } catch (const std::runtime_error&) {
    }
    QCOMPARE(v.array().lockCount(), 0);
}

void TestVariant::unlockWithoutLockFails()
{
    Variant v = VarArrayCreate({0, 1}, VT_I4);
    try {
        // A new array has a lock count of 0, so the very first unlock is already one too many and
        // must raise an error instead of taking the count below zero.
        VarArrayUnlock(v);
        QFAIL("no error raised");
    } catch (const EVariantError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Variant or safe array is not locked"));
    }
}

void TestVariant::notAnArray_data()
{
    QTest::addColumn<Variant>("value");
    QTest::newRow("empty") << Variant();
    QTest::newRow("null") << Variant::null();
    QTest::newRow("number") << Variant(52);
    QTest::newRow("double") << Variant(1.5);
    // Text is a run of characters but carries its own tag, so it gets no array access either.
    QTest::newRow("string") << Variant::fromBstr(QStringLiteral("0123"));
}

void TestVariant::notAnArray()
{
    QFETCH(Variant, value);
    auto expectNotArray = [](auto&& action) {
        try {
            action();
            QFAIL("no error raised");
        } catch (const EVariantError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Variant is not an array"));
        }
    };
    expectNotArray([&] { VarArrayLock(value); });
    // The error leaves the guard's constructor, so its destructor does not run and no unlock
    // follows a lock that was never taken.
    expectNotArray([&] { VarArrayConstLockGuard lock(value); });
    expectNotArray([&] { VarArrayUnlock(value); });
    expectNotArray([&] { value.array(); });
    expectNotArray([&] { VarArrayHighBound(value, 1); });
    // Asking for the dimension count is the exception: it answers 0 for a value without an array,
    // so it can be used as a probe without a try block.
    QCOMPARE(VarArrayDimCount(value), 0);
}

void TestVariant::arrayBounds_data()
{
    // The expected byte count is the product of (high - low + 1) over the dimensions, times the
    // element size.
    QTest::addColumn<std::vector<std::int32_t>>("bounds");
    QTest::addColumn<VARTYPE>("elementType");
    QTest::addColumn<std::size_t>("bytes");
    QTest::newRow("parameter block") << std::vector<std::int32_t>{0, 51} << VT_UI1 << std::size_t(52);
    QTest::newRow("3x2 pixel buffer") << std::vector<std::int32_t>{0, 23} << VT_UI1 << std::size_t(24);
    // A high bound one below the low bound is the legal way to ask for an empty array: -1 - 0 + 1
    // = 0 elements.
    QTest::newRow("no elements") << std::vector<std::int32_t>{0, -1} << VT_UI1 << std::size_t(0);
    // 5 - (-5) + 1 = 11 elements of 4 bytes make 44.
    QTest::newRow("negative lower bound") << std::vector<std::int32_t>{-5, 5} << VT_I4 << std::size_t(44);
    // 3 elements by 2 elements of 8 bytes each make 48.
    QTest::newRow("two dimensions") << std::vector<std::int32_t>{1, 3, 0, 1} << VT_R8 << std::size_t(48);
    // One element at the largest index. Adding 1 to the high bound in 32 bits would overflow,
    // although the count itself is just 1.
    QTest::newRow("top of the range") << std::vector<std::int32_t>{2147483647, 2147483647} << VT_I2
                                      << std::size_t(2);
}

void TestVariant::arrayBounds()
{
    QFETCH(std::vector<std::int32_t>, bounds);
    QFETCH(VARTYPE, elementType);
    QFETCH(std::size_t, bytes);
    Variant v = VarArrayCreate(bounds, elementType);
    QCOMPARE(v.vt(), VARTYPE(VT_ARRAY | elementType));
    QCOMPARE(VarArrayDimCount(v), std::int32_t(bounds.size() / 2));
    // Dimensions are numbered from 1, while the bounds lie in a flat list: dimension 2 has its low
    // bound at index 2 and its high bound at index 3.
    for (std::int32_t d = 1; d <= VarArrayDimCount(v); ++d) {
        QCOMPARE(VarArrayLowBound(v, d), bounds[2 * (d - 1)]);
        QCOMPARE(VarArrayHighBound(v, d), bounds[2 * (d - 1) + 1]);
    }
    QCOMPARE(v.array().byteSize(), bytes);
    QCOMPARE(v.array().elementSize(), elementSizeOf(elementType));
    // New arrays start zero-filled, so no byte is left with an arbitrary value.
    for (std::uint8_t b : v.array().bytes())
        QCOMPARE(b, std::uint8_t(0));
    try {
        // One past the last dimension is the nearest invalid number, which catches a check that is
        // off by one.
        VarArrayLowBound(v, VarArrayDimCount(v) + 1);
        QFAIL("no error raised");
    } catch (const EVariantError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Variant or safe array index out of bounds"));
    }
}

void TestVariant::arrayCreationErrors_data()
{
    QTest::addColumn<std::vector<std::int32_t>>("bounds");
    QTest::addColumn<VARTYPE>("elementType");
    QTest::addColumn<QString>("message");
    const QString prefix = QStringLiteral("Error creating variant or safe array: ");
    // One step below the legal empty array: -2 - 0 + 1 = -1 elements.
    QTest::newRow("high below low - 1") << std::vector<std::int32_t>{0, -2} << VT_UI1
                                        << prefix + "negative element count";
    // The 2147483647 elements fit the limit as a count, but at 4 bytes each they need 8589934588
    // bytes, so the element size has to be part of the check.
    QTest::newRow("bytes overflow 32 bits") << std::vector<std::int32_t>{0, 2147483646} << VT_I4
                                            << prefix + "size above 2147483647 bytes";
    // Each dimension is modest, but 65536 * 65536 = 4294967296, which wraps to 0 in 32 bits. The
    // product has to be checked in a wider type.
    QTest::newRow("dimensions multiply past the limit")
        << std::vector<std::int32_t>{0, 65535, 0, 65535} << VT_UI1 << prefix + "size above 2147483647 bytes";
    // The lowest int is written as a subtraction because 2147483648 does not fit an int before the
    // minus sign is applied.
    QTest::newRow("whole int range") << std::vector<std::int32_t>{-2147483647 - 1, 2147483647} << VT_UI1
                                     << prefix + "size above 2147483647 bytes";
    QTest::newRow("odd bound count") << std::vector<std::int32_t>{0, 5, 1} << VT_UI1
                                     << prefix + "bounds must come in (low, high) pairs";
    QTest::newRow("no dimensions") << std::vector<std::int32_t>{} << VT_UI1 << prefix + "no dimensions";
    QTest::newRow("strings") << std::vector<std::int32_t>{0, 1} << VT_BSTR
                             << prefix + "element type VT_BSTR cannot be held in an array";
    QTest::newRow("variants") << std::vector<std::int32_t>{0, 1} << VT_VARIANT
                              << prefix + "element type VT_VARIANT cannot be held in an array";
}

void TestVariant::arrayCreationErrors()
{
    QFETCH(std::vector<std::int32_t>, bounds);
    QFETCH(VARTYPE, elementType);
    QFETCH(QString, message);
    try {
        VarArrayCreate(bounds, elementType);
        QFAIL("no error raised");
    } catch (const EVariantError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

void TestVariant::arrayFromBytesChecksSize()
{
    // SafeArray takes (low bound, element count), unlike the (low, high) pairs of VarArrayCreate:
    // {0, 2} is two elements of 4 bytes, matching the 8 bytes given.
    SafeArray ok(VT_I4, {{0, 2}}, {1, 0, 0, 0, 2, 0, 0, 0});
    QCOMPARE(ok.byteSize(), std::size_t(8));
    try {
        SafeArray bad(VT_I4, {{0, 2}}, {1, 0, 0, 0});
        QFAIL("no error raised");
    } catch (const EVariantError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Error creating variant or safe array: data of 4 bytes for 8 bytes of elements"));
    }
    try {
        // Here -1 is a count and so an error, whereas as a high bound after 0 it would describe an
        // empty array.
        SafeArray negative(VT_UI1, {{0, -1}});
        QFAIL("no error raised");
    } catch (const EVariantError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Error creating variant or safe array: negative element count"));
    }
    try {
        // The last index would be 2147483647 + 2 - 1 = 2147483648, one more than a signed 32-bit
        // bound can hold.
        SafeArray upper(VT_UI1, {{2147483647, 2}});
        QFAIL("no error raised");
    } catch (const EVariantError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Error creating variant or safe array: upper bound outside 32 bits"));
    }
}

void TestVariant::typedReadsCheckTheTag()
{
    QCOMPARE(Variant::fromBool(true).boolVal(), VARIANT_TRUE);
    QCOMPARE(Variant::fromBool(false).boolVal(), VARIANT_FALSE);
    QCOMPARE(Variant::fromCy(CY{12345}).cy(), CY{12345});
    QCOMPARE(Variant::fromError(E_FAIL).error(), E_FAIL);
    QCOMPARE(Variant::fromDate(45000.5).date(), 45000.5);
    // VT_INT shares VT_I4's storage but is another type.
    try {
        Variant::fromInt(5).i4();
        QFAIL("no error raised");
    } catch (const EVariantError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid variant type conversion"));
    }
    try {
        // Getters do not convert, even when the value would fit an int exactly. Conversion is left
        // to VariantChangeType.
        Variant(1.0).i4();
        QFAIL("no error raised");
    } catch (const EVariantError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid variant type conversion"));
    }
}

void TestVariant::fromTaggedChecksStorage()
{
    // fromTagged joins a tag with raw storage: a double for a date, a 32-bit integer for an error
    // code. Matching pairs must read back through the getter for that tag.
    QCOMPARE(Variant::fromTagged(VT_DATE, 3.25).date(), 3.25);
    QCOMPARE(Variant::fromTagged(VT_ERROR, std::int32_t(E_FAIL)).error(), E_FAIL);
    Variant array = Variant::fromTagged(VT_ARRAY | VT_UI1, SafeArray(VT_UI1, {{0, 4}}));
    QCOMPARE(array.array().byteSize(), std::size_t(4));
    auto expectBadType = [](VARTYPE vt, Variant::Value value) {
        try {
            Variant::fromTagged(vt, std::move(value));
            QFAIL("no error raised");
        } catch (const EVariantError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid variant type"));
        }
    };
    expectBadType(VT_I4, 1.0);
    expectBadType(VT_BOOL, std::int32_t(1));
    expectBadType(VT_UNKNOWN, std::monostate{});
    // The element type is held twice, in the tag and in the array itself, and the two must agree;
    // otherwise four single bytes would pass for 4-byte integers.
    expectBadType(VT_ARRAY | VT_I4, SafeArray(VT_UI1, {{0, 4}}));
    expectBadType(VT_BSTR, std::monostate{});
}

void TestVariant::equality_data()
{
    QTest::addColumn<Variant>("a");
    QTest::addColumn<Variant>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same int") << Variant(3) << Variant::fromI4(3) << true;
    // The tag takes part in equality, so the same number under two types is not equal.
    QTest::newRow("I4 and INT differ") << Variant(3) << Variant::fromInt(3) << false;
    QTest::newRow("R8 and DATE differ") << Variant(3.0) << Variant::fromDate(3.0) << false;
    QTest::newRow("empty and null differ") << Variant() << Variant::null() << false;
    // Floating-point values do not follow the == operator here: a NaN equals itself, and 0.0
    // differs from -0.0, both the reverse of what == gives.
    QTest::newRow("NaN equals the same NaN") << Variant(std::nan("")) << Variant(std::nan("")) << true;
    QTest::newRow("zero and negative zero differ") << Variant(0.0) << Variant(-0.0) << false;
    QTest::newRow("R4 NaN") << Variant::fromR4(std::nanf("")) << Variant::fromR4(std::nanf("")) << true;
    QTest::newRow("same arrays") << VarArrayCreate({0, 3}, VT_UI1) << VarArrayCreate({0, 3}, VT_UI1) << true;
    // Both arrays hold four zero bytes, so the bounds alone must make them unequal.
    QTest::newRow("bounds differ") << VarArrayCreate({0, 3}, VT_UI1) << VarArrayCreate({1, 4}, VT_UI1) << false;
    QTest::newRow("element type differs") << VarArrayCreate({0, 3}, VT_UI1) << VarArrayCreate({0, 3}, VT_I1)
                                          << false;
    Variant changed = VarArrayCreate({0, 3}, VT_UI1);
    // The temporary guard lives until the end of this statement, so the write happens under the
    // lock and changed is unlocked again before it is put into the row.
    VarArrayLockGuard(changed).data()[3] = 9;
    QTest::newRow("bytes differ") << VarArrayCreate({0, 3}, VT_UI1) << changed << false;
}

void TestVariant::equality()
{
    QFETCH(Variant, a);
    QFETCH(Variant, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    // Comparing in both directions catches an operator that checks just its left side's tag or
    // bounds.
    QCOMPARE(b == a, equal);
}

void TestVariant::changeType_data()
{
    QTest::addColumn<Variant>("source");
    QTest::addColumn<VARTYPE>("target");
    // The expected value has a tag as well, so one comparison checks both the resulting type and
    // the number.
    QTest::addColumn<Variant>("expected");
    QTest::newRow("I2 to I4") << Variant::fromI2(-300) << VT_I4 << Variant(-300);
    QTest::newRow("UI1 to I4") << Variant::fromUI1(200) << VT_I4 << Variant(200);
    QTest::newRow("I4 to R8") << Variant(7) << VT_R8 << Variant(7.0);
    QTest::newRow("R4 to R8") << Variant::fromR4(0.5f) << VT_R8 << Variant(0.5);
    // Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. Rounding halves up would
    // give 3 for the first, and truncation 3 for the second.
    QTest::newRow("R8 to I4 rounds half to even") << Variant(2.5) << VT_I4 << Variant(2);
    QTest::newRow("R8 to I4 rounds half to even, odd") << Variant(3.5) << VT_I4 << Variant(4);
    QTest::newRow("R8 to I4 negative") << Variant(-1.6) << VT_I4 << Variant(-2);
    // True is stored as -1 in this type system, and the number comes through unchanged instead of
    // becoming 1.
    QTest::newRow("bool to I4") << Variant::fromBool(true) << VT_I4 << Variant(-1);
    QTest::newRow("I4 to bool") << Variant(5) << VT_BOOL << Variant::fromBool(true);
    QTest::newRow("zero to bool") << Variant(0.0) << VT_BOOL << Variant::fromBool(false);
    // An empty value counts as zero, while a null one is refused, as the failure table shows.
    QTest::newRow("empty to I4") << Variant() << VT_I4 << Variant(0);
    QTest::newRow("string to I4") << Variant::fromBstr(QStringLiteral(" 42 ")) << VT_I4 << Variant(42);
    QTest::newRow("string to R8") << Variant::fromBstr(QStringLiteral("-2.267")) << VT_R8 << Variant(-2.267);
    QTest::newRow("I4 to string") << Variant(-17) << VT_BSTR << Variant::fromBstr(QStringLiteral("-17"));
    // Currency is an integer count of ten-thousandths: 25000 / 10000 = 2.5, and in the next row
    // 1.2345 * 10000 = 12345.
    QTest::newRow("CY to R8") << Variant::fromCy(CY{25000}) << VT_R8 << Variant(2.5);
    QTest::newRow("R8 to CY") << Variant(1.2345) << VT_CY << Variant::fromCy(CY{12345});
    // A detour through double would round this value up to 9223372036854775808, so conversion
    // between integer types has to stay in integers.
    QTest::newRow("I8 max to UI8") << Variant::fromI8(9223372036854775807LL) << VT_UI8
                                   << Variant::fromUI8(9223372036854775807ULL);
    // VT_VARIANT as a target accepts the source as it is, even an array, which is refused for a
    // plain number type.
    QTest::newRow("anything to variant") << VarArrayCreate({0, 1}, VT_UI1) << VT_VARIANT
                                         << VarArrayCreate({0, 1}, VT_UI1);
    QTest::newRow("same type") << Variant::fromBool(false) << VT_BOOL << Variant::fromBool(false);
}

void TestVariant::changeType()
{
    QFETCH(Variant, source);
    QFETCH(VARTYPE, target);
    QFETCH(Variant, expected);
    Variant dest;
    QCOMPARE(VariantChangeType(dest, source, target), S_OK);
    QCOMPARE(dest, expected);
}

void TestVariant::changeTypeFailures_data()
{
    QTest::addColumn<Variant>("source");
    QTest::addColumn<VARTYPE>("target");
    QTest::addColumn<HRESULT>("result");
    // DISP_E_OVERFLOW means the source is a number the target cannot hold, here 40000 against a
    // maximum of 32767. DISP_E_TYPEMISMATCH means there is no number to take from it.
    QTest::newRow("I4 too big for I2") << Variant(40000) << VT_I2 << DISP_E_OVERFLOW;
    QTest::newRow("negative to UI4") << Variant(-1) << VT_UI4 << DISP_E_OVERFLOW;
    QTest::newRow("R8 too big for I4") << Variant(3e9) << VT_I4 << DISP_E_OVERFLOW;
    QTest::newRow("NaN to I4") << Variant(std::nan("")) << VT_I4 << DISP_E_OVERFLOW;
    // Must be reported as an overflow and not stored as infinity, since a float ends near 3.4e38.
    QTest::newRow("R8 too big for R4") << Variant(1e300) << VT_R4 << DISP_E_OVERFLOW;
    QTest::newRow("text to I4") << Variant::fromBstr(QStringLiteral("zwei")) << VT_I4 << DISP_E_TYPEMISMATCH;
    QTest::newRow("empty text to R8") << Variant::fromBstr(QString()) << VT_R8 << DISP_E_TYPEMISMATCH;
    QTest::newRow("null to I4") << Variant::null() << VT_I4 << DISP_E_TYPEMISMATCH;
    QTest::newRow("array to I4") << VarArrayCreate({0, 3}, VT_UI1) << VT_I4 << DISP_E_TYPEMISMATCH;
    QTest::newRow("I4 to array") << Variant(1) << VARTYPE(VT_ARRAY | VT_UI1) << DISP_E_TYPEMISMATCH;
    QTest::newRow("error to I4") << Variant::fromError(E_FAIL) << VT_I4 << DISP_E_TYPEMISMATCH;
    QTest::newRow("to an interface") << Variant(1) << VT_UNKNOWN << DISP_E_BADVARTYPE;
}

void TestVariant::changeTypeFailures()
{
    QFETCH(Variant, source);
    QFETCH(VARTYPE, target);
    QFETCH(HRESULT, result);
    // Starting from a recognisable value shows that a failed conversion leaves the destination
    // alone, so callers may keep using what it held.
    Variant dest = Variant::fromBstr(QStringLiteral("untouched"));
    QCOMPARE(VariantChangeType(dest, source, target), result);
    QCOMPARE(dest, Variant::fromBstr(QStringLiteral("untouched")));
}

// Builds a main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestVariant)
#include "tst_variant.moc"
