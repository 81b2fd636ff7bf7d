// The strip plan of a distributed run on its own: which strip goes to which calculator,
// told as scripts of deliveries and losses.
#include "StripPlan.h"

#include "FloatingPoint.h"

#include <QTest>

#include <map>
#include <set>

namespace {

// Calculator 0 with columns 418 to 424 reads "0:418+7".
QString text(int holder, const JobStrip& strip)
{
    return QStringLiteral("%1:%2+%3").arg(holder).arg(strip.ColStart).arg(strip.Cols);
}

// Calculators 0 to n-1 as the window drives the plan, each send noted as
// "calculator:ColStart+Cols".
class Run {
public:
    // Joining and sending take turns, so calculator 0 starts with the first strip, 1 with the
    // second and so on, as long as strips last. With 425 columns, 6 strips and 3 calculators the
    // sends begin 0:0+71, 1:71+71, 2:142+71.
    Run(std::int32_t width, std::int32_t strips, int calculators)
    {
        plan.Start(width, strips);
        for (int n = 0; n < calculators; ++n) {
            alive.insert(n);
            plan.Join(holder(n));
            send(n);
        }
    }

    // "dN": N delivers and is sent the next strip. "lN": N's server is lost; queued strips
    // go to the run's idle calculators in order. "fN": N delivers, and its server is lost
    // while it is sent the next one. "gN": N goes with its strip. "s": Stop.
    void play(const QString& step)
    {
        const int n = step.mid(1).toInt();
        switch (step[0].toLatin1()) {
        case 'd':
            // Delivered first, then sent: if nothing is left, n stays without an entry in held_,
            // which makes it idle for lose.
            held_.erase(n);
            send(n);
            break;
        case 'l':
            lose(n);
            break;
        case 'f':
            // Emptied before lose, so that the plan hears of a loss without a strip: what was
            // delivered must not be computed again.
            held_.erase(n);
            lose(n); // before Sent: the strip it was to get stays where it was
            break;
        case 'g':
            // Forget, unlike Lost, is not given the strip, so those columns are not handed to
            // another calculator.
            plan.Forget(holder(n));
            held_.erase(n);
            alive.erase(n);
            break;
        case 's':
            plan.Stop();
            held_.clear(); // each job is stopped too
            break;
        default:
            QFAIL(qPrintable("unknown step " + step));
        }
    }

    StripPlan plan;
    QStringList sends;

private:
    // The address is the calculator's identity; the bytes behind it are not read here. n must stay
    // below 8, and a copied Run would have other addresses than the ones that joined.
    StripPlan::Holder holder(int n) const { return &calculators_[n]; }

    // NextStrip offers a strip and Sent confirms it. held_ keeps a copy because a later loss has
    // to hand back that very strip. With nothing to offer, the call changes neither held_ nor
    // sends.
    void send(int n)
    {
        if (const std::optional<JobStrip> strip = plan.NextStrip()) {
            plan.Sent(*strip);
            held_[n] = *strip;
            sends << text(n, *strip);
        }
    }

    // The plan hears of the loss first, with the strip held if there was one. Then n leaves alive,
    // so that it cannot be offered its own strip again.
    void lose(int n)
    {
        const auto held = held_.find(n);
        plan.Lost(holder(n), held != held_.end() ? std::optional<JobStrip>(held->second) : std::nullopt);
        if (held != held_.end())
            held_.erase(held);
        alive.erase(n);
        // Goes in ascending order, that of the set. The queue is asked anew each round because one
        // send may empty it. send does not touch alive, so calling it inside the loop is allowed.
        for (int other : alive) {
            if (!plan.HasQueued())
                return;
            if (plan.ShouldTakeQueued(holder(other), held_.contains(other)))
                send(other);
        }
    }

    std::set<int> alive;
    std::map<int, JobStrip> held_; // as each one's job holds it
    char calculators_[8] = {};
};

} // namespace

class TestStripPlan : public QObject {
    Q_OBJECT
private slots:
    void cutsTheWidthIntoStrips_data();
    void cutsTheWidthIntoStrips();
    void lostStripsGoOutFirst_data();
    void lostStripsGoOutFirst();
    void noStripsIsADivisionByZero();
};

void TestStripPlan::cutsTheWidthIntoStrips_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("strips");
    QTest::addColumn<int>("colsPerJob");
    QTest::addColumn<QStringList>("sends");
    QTest::addColumn<int>("nextCol");

    QStringList twenty;
    for (int i = 0; i < 19; ++i)
        twenty << text(0, {22 * i, 22});
    twenty << "0:418+7";
    QStringList tenSingles;
    for (int i = 0; i < 10; ++i)
        tenSingles << text(0, {i, 1});

    // colsPerJob is width / strips + 1 in whole numbers, so 425 / 3 + 1 = 142. Each strip moves
    // nextCol on by the full 142 even when the last one is cut to 141: 3 * 142 = 426, one past the
    // width.
    QTest::newRow("425 columns, 1 job") << 425 << 1 << 426 << QStringList{"0:0+425"} << 426;
    QTest::newRow("425 columns, 20 jobs") << 425 << 20 << 22 << twenty << 440;
    QTest::newRow("425 columns, 3 servers x 1 job")
        << 425 << 3 << 142 << QStringList{"0:0+142", "0:142+142", "0:284+141"} << 426;
    QTest::newRow("425 columns, 2 servers x 3 jobs")
        << 425 << 6 << 71 << QStringList{"0:0+71", "0:71+71", "0:142+71", "0:213+71", "0:284+71", "0:355+70"} << 426;
    QTest::newRow("425 columns, local with 4 jobs")
        << 425 << 4 << 107 << QStringList{"0:0+107", "0:107+107", "0:214+107", "0:321+104"} << 428;
    // 12 / 3 + 1 = 5, not 4: one is added even when the division leaves no remainder, so the
    // strips are 5, 5 and 2 wide.
    QTest::newRow("a multiple of the strips: the last is narrower")
        << 12 << 3 << 5 << QStringList{"0:0+5", "0:5+5", "0:10+2"} << 15;
    QTest::newRow("more strips than columns") << 10 << 20 << 1 << tenSingles << 10;
    QTest::newRow("one column") << 1 << 1 << 2 << QStringList{"0:0+1"} << 2;
    QTest::newRow("no columns") << 0 << 1 << 1 << QStringList{} << 0;
}

// One calculator takes strip after strip until none is left.
void TestStripPlan::cutsTheWidthIntoStrips()
{
    QFETCH(int, width);
    QFETCH(int, strips);
    QFETCH(int, colsPerJob);
    QFETCH(QStringList, sends);
    QFETCH(int, nextCol);

    Run run(width, strips, 1);
    QCOMPARE(run.plan.ColsPerJob(), colsPerJob);
    // 30 deliveries outnumber the 20 strips of the longest row; the surplus ones show that nothing
    // is sent beyond the last column.
    for (int i = 0; i < 30; ++i)
        run.play("d0");
    QCOMPARE(run.sends, sends);
    QCOMPARE(run.plan.NextCol(), nextCol);
    QVERIFY(!run.plan.NextStrip());
}

void TestStripPlan::lostStripsGoOutFirst_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("strips");
    QTest::addColumn<int>("calculators");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("sends");

    const QStringList threeByTwo{"0:0+71", "1:71+71", "2:142+71"};
    QTest::newRow("nothing lost: deliveries take the next strips")
        << 425 << 6 << 3 << "d1 d0 d2 d1" << threeByTwo + QStringList{"1:213+71", "0:284+71", "2:355+70"};
    QTest::newRow("lost in the middle: the next to deliver takes its strip first")
        << 425 << 6 << 3 << "l1 d2 d0 d2 d0"
        << threeByTwo + QStringList{"2:71+71", "0:213+71", "2:284+71", "0:355+70"};
    QTest::newRow("lost when nothing new is left: an idle calculator takes it at once")
        << 425 << 2 << 2 << "d0 l1" << QStringList{"0:0+213", "1:213+212", "0:213+212"};
    // l2 gives back columns 284 to 424, l0 then 0 to 141. Calculator 1, busy both times, gets them
    // in that order for its first two deliveries; the third finds nothing.
    QTest::newRow("two lost: their strips go out in the order they were lost")
        << 425 << 3 << 3 << "l2 l0 d1 d1 d1" << QStringList{"0:0+142", "1:142+142", "2:284+141", "1:284+141", "1:0+142"};
    QTest::newRow("lost after delivering: nothing to hand on")
        << 425 << 2 << 2 << "d0 d1 l1" << QStringList{"0:0+213", "1:213+212"};
    QTest::newRow("lost while being sent a strip: it stays for the next")
        << 425 << 4 << 2 << "f0 d1 d1" << QStringList{"0:0+107", "1:107+107", "1:214+107", "1:321+104"};
    QTest::newRow("a calculator taken away leaves its strip undone")
        << 425 << 2 << 2 << "g1 d0 d0" << QStringList{"0:0+213", "1:213+212"};
    QTest::newRow("after Stop nothing lost is handed on")
        << 425 << 2 << 2 << "s l1 d0" << QStringList{"0:0+213", "1:213+212"};
}

void TestStripPlan::lostStripsGoOutFirst()
{
    QFETCH(int, width);
    QFETCH(int, strips);
    QFETCH(int, calculators);
    QFETCH(QString, script);
    QFETCH(QStringList, sends);

    Run run(width, strips, calculators);
    // Steps are parted by exactly one space: split keeps empty parts, and play reads the first
    // character of each.
    for (const QString& step : script.split(' '))
        run.play(step);
    QCOMPARE(run.sends, sends);
}

void TestStripPlan::noStripsIsADivisionByZero()
{
    // The first send and this delivery move NextCol to 214, so the 0 checked at the end comes from
    // the failed Start.
    Run run(425, 4, 1);
    run.play("d0");
    try {
        run.plan.Start(425, 0);
        QFAIL("no error raised");
    } catch (const faults::EDivByZero& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Division by zero"));
    }
    // Start has set the column back before it divides, while the strip width is still 425 / 4 + 1
    // = 107 from the first Start, since no quotient came to replace it.
    QCOMPARE(run.plan.NextCol(), 0);
    QCOMPARE(run.plan.ColsPerJob(), 107);
}

QTEST_GUILESS_MAIN(TestStripPlan)
#include "tst_stripplan.moc"
