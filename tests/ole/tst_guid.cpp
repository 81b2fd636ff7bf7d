/*
 * Checks the GUID type: reading it from a literal at compile time and from text at run time,
 * writing it as text, and using it in ordered and hashed containers. The same sample value,
 * written in mixed case, serves as the expected result for the accepted spellings. Malformed texts
 * go through both run-time parsers, of which one returns no value and the other raises
 * EOleSysError.
 */
#include "Guid.h"
#include "OleErrors.h"

#include <QSet>
#include <QTest>

#include <set>
#include <unordered_set>

using namespace ole;

Q_DECLARE_METATYPE(ole::GUID)

class TestGuid : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void parsing_data();
    void parsing();
    void malformedTextIsRefused_data();
    void malformedTextIsRefused();
    void orderingAndHashing();
};

// Being constexpr, the literal is parsed by the compiler, and a wrong digit order would already
// stop the build in the assertions below.
static constexpr GUID sample = GuidFromLiteral("{0a1B2c3D-4e5F-6789-AbCd-Ef0123456789}");
static_assert(sample.Data1 == 0x0A1B2C3D && sample.Data2 == 0x4E5F && sample.Data3 == 0x6789);
// Data4 holds the last two groups byte by byte: ABCD fills bytes 0 and 1, and EF0123456789 fills
// bytes 2 to 7.
static_assert(sample.Data4[0] == 0xAB && sample.Data4[1] == 0xCD && sample.Data4[7] == 0x89);

void TestGuid::text_data()
{
    QTest::addColumn<GUID>("guid");
    QTest::addColumn<QString>("text");
    // Zeros must be padded to the full width of each group.
    QTest::newRow("null") << GUID_NULL << "{00000000-0000-0000-0000-000000000000}";
    QTest::newRow("IUnknown") << IID_IUnknown << "{00000000-0000-0000-C000-000000000046}";
    QTest::newRow("IDispatch") << IID_IDispatch << "{00020400-0000-0000-C000-000000000046}";
    QTest::newRow("stdole") << LIBID_STDOLE << "{00020430-0000-0000-C000-000000000046}";
    QTest::newRow("mixed case literal") << sample << "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
    // With each bit set, a field that is sign-extended or cut while being formatted would show.
    GUID high{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    QTest::newRow("all ones") << high << "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";
}

void TestGuid::text()
{
    QFETCH(GUID, guid);
    QFETCH(QString, text);
    QCOMPARE(guid.toString(), text);
    // Goes back from text to value, so the two conversions must agree for each row.
    QCOMPARE(GUID::fromString(text), std::optional<GUID>(guid));
}

void TestGuid::parsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("upper") << "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
    QTest::newRow("lower") << "{0a1b2c3d-4e5f-6789-abcd-ef0123456789}";
    QTest::newRow("mixed") << "{0a1B2c3D-4e5F-6789-AbCd-Ef0123456789}";
}

void TestGuid::parsing()
{
    QFETCH(QString, text);
    QCOMPARE(GUID::fromString(text), std::optional<GUID>(sample));
    QCOMPARE(StringToGUID(text), sample);
}

void TestGuid::malformedTextIsRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("no braces") << "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
    QTest::newRow("one brace short") << "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
    QTest::newRow("non-hex digit") << "{0A1B2C3D-4E5F-6789-ABCD-EF012345678G}";
    // Has the right length and the right number of dashes, so the place of each dash has to be
    // checked too.
    QTest::newRow("dash moved") << "{0A1B2C3D4-E5F-6789-ABCD-EF0123456789}";
    QTest::newRow("too long") << "{0A1B2C3D-4E5F-6789-ABCD-EF01234567890}";
    QTest::newRow("blank inside") << "{0A1B2C3D-4E5F-6789-ABCD-EF012345678 }";
    // Many number parsers accept a leading sign or a blank, as in the row above, so each position
    // must be tested for a hex digit.
    QTest::newRow("sign") << "{+A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
    // U+0663 counts as a decimal digit in Unicode but is not one of the ASCII digits allowed here.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("{0A1B2C3D-4E5F-6789-ABCD-EF012345678\u0663}");
}

void TestGuid::malformedTextIsRefused()
{
    QFETCH(QString, text);
    QVERIFY(!GUID::fromString(text));
    try {
        StringToGUID(text);
        QFAIL("no error raised");
    } catch (const EOleSysError& e) {
        QCOMPARE(e.ErrorCode, CO_E_CLASSSTRING);
        // The message quotes the refused text as it was given, even when it is empty.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid class string: \"%1\"").arg(text));
    }
}

void TestGuid::orderingAndHashing()
{
    GUID a = GuidFromLiteral("{00000001-0000-0000-0000-000000000000}");
    GUID b = GuidFromLiteral("{00000000-0000-0000-0000-000000000001}");
    QVERIFY(a != b);
    // a has 1 in Data1 and b has 1 in its last byte, so comparing from the front puts b first.
    QVERIFY(b < a); // Data1 counts first
    std::set<GUID> ordered{a, b, a};
    QCOMPARE(ordered.size(), std::size_t(2));
    // Four entries with IUnknown twice leave three. This uses std::hash, while the QSet below
    // needs Qt's qHash.
    std::unordered_set<GUID> hashed{IID_IUnknown, IID_IDispatch, LIBID_STDOLE, IID_IUnknown};
    QCOMPARE(hashed.size(), std::size_t(3));
    QSet<GUID> qset{IID_IUnknown, IID_IDispatch};
    QVERIFY(qset.contains(IID_IDispatch));
    QVERIFY(GUID_NULL.isNull());
    QVERIFY(!IID_IUnknown.isNull());
}

QTEST_GUILESS_MAIN(TestGuid)
#include "tst_guid.moc"
