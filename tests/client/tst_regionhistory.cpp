/*
 * Plays short scripts against a RegionHistory, one for each table row, with regions written as
 * letters. The script runner keeps the region now shown itself and passes it in with every visit
 * or step, so the history learns of a rendering only when that region is left. After the last
 * operation the test compares the region shown, whether a step is possible in either direction,
 * and the size against the capacity.
 */
#include "RegionHistory.h"

#include <QTest>

namespace {

// Region "A", "B", ... with distinct values; a star marks the step a rendering gave it.
ViewRegion regionOf(const QString& name)
{
    // A gives n = 1, B gives 2 and so on. Dividing by powers of two is exact, so regions built
    // twice from one name compare equal. For B the step is 2/1024, and for B* it is 2/4096 with
    // the other fields unchanged.
    const double n = name.at(0).unicode() - 'A' + 1;
    ViewRegion region{-n, n, n / 8, n / 1024};
    if (name.endsWith(QLatin1Char('*')))
        region.ReStep = n / 4096;
    return region;
}

QString nameOf(const ViewRegion& region)
{
    // The region of an untouched history has no letter, so it is recognised before one is worked
    // out.
    if (region == ViewRegion{})
        return QStringLiteral("-");
    const QString name(QChar(char16_t('A' + int(region.ReEnd) - 1)));
    // The letter comes from ReEnd alone, so the whole region is rebuilt and compared. One mixed
    // from two regions shows as "?" and fails the row.
    return region == regionOf(name) ? name : region == regionOf(name + QLatin1Char('*')) ? name + QLatin1Char('*') : QStringLiteral("?");
}

} // namespace

class TestRegionHistory : public QObject {
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
};

void TestRegionHistory::steps_data()
{
    QTest::addColumn<int>("capacity");
    // "A" visits region A from the one shown, "r" renders the one shown (its step
    // changes), "<" and ">" step back and forward when they can; separated by ' '.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("canBack");
    QTest::addColumn<bool>("canForward");

    QTest::newRow("nothing visited cannot step") << 1000 << "< >" << "-" << false << false;
    QTest::newRow("the first visit alone cannot step") << 1000 << "A < >" << "A" << false << false;
    QTest::newRow("back") << 1000 << "A B C <" << "B" << true << true;
    QTest::newRow("back to the first") << 1000 << "A B C < <" << "A" << false << true;
    QTest::newRow("back beyond the first stays") << 1000 << "A B < < <" << "A" << false << true;
    QTest::newRow("back and forward again") << 1000 << "A B C < < > >" << "C" << true << false;
    QTest::newRow("forward beyond the newest stays") << 1000 << "A B < > > >" << "B" << true << false;
    QTest::newRow("a visit drops the entries ahead") << 1000 << "A B C < < D >" << "D" << true << false;
    QTest::newRow("behind a visit after going back") << 1000 << "A B C < < D <" << "A" << false << true;
    // Leaving by the visit to B hands over A*, which replaces the A stored on arrival, so the step
    // back returns A*.
    QTest::newRow("a rendering is kept when leaving by a visit") << 1000 << "A r B <" << "A*" << false << true;
    QTest::newRow("a rendering is kept when leaving by a step") << 1000 << "A B r < >" << "B*" << true << false;
    // The second B equals the region being left, so the entries stay A and B and one step back is
    // enough to reach A.
    QTest::newRow("arriving where one left adds no entry") << 1000 << "A B B <" << "A" << false << true;
    QTest::newRow("the same region with another step is new") << 1000 << "A r A <" << "A*" << false << true;
    // With room for three, C, D and E remain. Two steps back reach C and the third changes
    // nothing.
    QTest::newRow("beyond the capacity the oldest go") << 3 << "A B C D E < < <" << "C" << false << true;
    QTest::newRow("capacity 1 keeps the one shown") << 1 << "A B <" << "B" << false << false;
}

void TestRegionHistory::steps()
{
    QFETCH(int, capacity);
    QFETCH(QString, script);
    QFETCH(QString, shown);
    QFETCH(bool, canBack);
    QFETCH(bool, canForward);

    RegionHistory history(static_cast<std::size_t>(capacity));
    // The first visit passes this empty region as the one being left, and it must not become an
    // entry to go back to.
    ViewRegion now;
    for (const QString& op : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (op == QLatin1String("<"))
            now = history.step(RegionHistory::Step::Back, now);
        else if (op == QLatin1String(">"))
            now = history.step(RegionHistory::Step::Forward, now);
        else if (op == QLatin1String("r"))
            now = regionOf(nameOf(now).left(1) + QLatin1Char('*'));
        else {
            const ViewRegion arrived = regionOf(op);
            history.visit(now, arrived);
            now = arrived;
        }
    }
    QCOMPARE(nameOf(now), shown);
    QCOMPARE(history.canStep(RegionHistory::Step::Back), canBack);
    QCOMPARE(history.canStep(RegionHistory::Step::Forward), canForward);
    QVERIFY(history.size() <= std::size_t(capacity));
}

QTEST_APPLESS_MAIN(TestRegionHistory)
#include "tst_regionhistory.moc"
