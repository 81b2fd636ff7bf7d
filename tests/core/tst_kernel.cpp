// Every kernel variant this processor runs against the plain loop, the oracle: counts
// and floating-point flags per point, for points and states built to hit each
// rounding, and the budget, resume and choice of the variants.
#include "KernelPoints.h"

#include "EscapeBatch.h"
#include "EscapeCount.h"
#include "KernelChoice.h"
#include "KernelLanes.h"
#include "PlainPass.h"

#include <algorithm>
#include <QTest>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <stdexcept>

Q_DECLARE_METATYPE(const KernelVariant*)

namespace {

constexpr int Watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

std::int64_t Scaled(double amount)
{
    return std::max<std::int64_t>(1, std::int64_t(amount * KernelTestShare()));
}

// The point sets, built once: about 10^8 plain-loop iterations in all.
const std::vector<PointSet>& PointSets()
{
    static const std::vector<PointSet> sets = [] {
        std::mt19937_64 random(20240531);
        std::vector<PointSet> s;
        s.push_back(BoundaryPoints(random, Scaled(4e7), 5000));
        const int shrink = KernelTestShare() < 1 ? 4 : 1; // the grids' sides
        s.push_back(GridPoints("deep zoom, 1e-12 wide", -0.743643887037151, 0.131825904205330, 1e-12, 64 / shrink,
                               48 / shrink, 5000));
        s.push_back(GridPoints("deeper zoom, 1e-15 wide", -0.743643887037151, 0.131825904205330, 1e-15, 32 / shrink,
                               24 / shrink, 5000));
        // Components of other periods, whose orbits the attracting-cycle rule ends, and
        // their edges: a small copy of the set, and the period-3 bulb.
        s.push_back(GridPoints("small copy and its components", -1.7685, 0.0015, 0.03, 64 / shrink, 48 / shrink, 3000));
        s.push_back(GridPoints("the period-3 bulb and its edge", -0.1226, 0.7449, 0.25, 64 / shrink, 48 / shrink, 3000));
        // Where orbits come near a cycle of the small copy and only some stay: its cusp,
        // with points that escape after lingering there, and the edge between its
        // period-3 and period-6 components; at the lowest limits too.
        for (std::int32_t limit : {1, 2, 1000}) {
            s.push_back(GridPoints("the small copy's cusp, limit " + std::to_string(limit), -1.75, 1e-5, 1e-4,
                                   32 / shrink, 24 / shrink, limit));
            s.push_back(GridPoints("the small copy's period-doubling edge, limit " + std::to_string(limit), -1.7685,
                                   0.0002, 2e-3, 32 / shrink, 24 / shrink, limit));
        }
        for (Rounding r : {Rounding::Square, Rounding::ProductSum, Rounding::DifferenceSum, Rounding::EscapeSum})
            s.push_back(TiePoints(random, r, int(Scaled(2000)), 2000));
        s.push_back(FallbackPoints(random, int(Scaled(400)), 2000));
        s.push_back(RepeatedPoints(random, 8, 40, 2000));
        s.push_back(SpecialPoints(1000));
        for (std::int32_t limit : {0, 1, 2, -5}) {
            PointSet limited = SpecialPoints(limit);
            limited.name = "limit " + std::to_string(limit);
            s.push_back(std::move(limited));
        }
        // Next to the edges of the cardioid and the period-2 disc, and of the region
        // proved interior at once, on both sides.
        const auto edges = [&](std::int32_t limit, double count) {
            PointSet set = EdgePoints(random, int(Scaled(count * 0.6)), limit);
            const PointSet margin = MarginPoints(random, int(Scaled(count * 0.4)), limit, true, true);
            set.points.insert(set.points.end(), margin.points.begin(), margin.points.end());
            set.name = "edges and margin, limit " + std::to_string(limit);
            return set;
        };
        s.push_back(edges(1, 1e6));
        s.push_back(edges(2, 1e6));
        s.push_back(edges(1000, 1e5));
        // Points that end soon at the highest limits: proved, or escaping within 10^-3
        // to 10^-6 of the edges; a few that are neither only in the full share (every
        // pass of the limit in the plain and x87 variants).
        PointSet high = MarginPoints(random, int(Scaled(2000)), 16777217, true, false);
        // (Outside a component's edge may be inside a component attached there.)
        for (const Point& p : EdgePoints(random, int(Scaled(400)), 16777217, 3, 6, false, true).points) {
            if (EscapeCount(p.re, p.im, 100000) < 100000)
                high.points.push_back(p);
        }
        if (KernelTestShare() >= 1) {
            for (const PointSet& slow : {EdgePoints(random, 2, 16777217, 3, 3, true, false),
                                         MarginPoints(random, 2, 16777217, false, true)})
                high.points.insert(high.points.end(), slow.points.begin(), slow.points.end());
        }
        // What escapes after lingering near the small copy's cusp.
        for (const Point& p : GridPoints("", -1.75, 1e-5, 1e-4, 16, 12, 16777217).points) {
            if (EscapeCount(p.re, p.im, 100000) < 100000)
                high.points.push_back(p);
        }
        high.name = "edges and margin, limit 16777217";
        high.watchCycles = true;
        s.push_back(std::move(high));
        PointSet above{"limit 16777217", 16777217, {{3, 0}, {0.26, 0}, {0.5, 0.5}}};
        if (KernelTestShare() >= 1) // 16777217 iterations each
            above.points.insert(above.points.end(), {{0, 0}, {-2, 0}, {std::nan(""), 0}});
        s.push_back(std::move(above));
        return s;
    }();
    return sets;
}

const PointSet& SetNamed(const std::string& name)
{
    for (const PointSet& set : PointSets()) {
        if (set.name == name)
            return set;
    }
    throw std::logic_error("no point set " + name);
}

struct Expected {
    std::int32_t count;
    int flags;
};

// The plain loop's passes until the state comes back bit for bit to one kept at a
// power of two of the count (Brent): from there the orbit repeats and never escapes,
// and the loop's count is the limit; the passes left would raise again the flags of
// those made.
std::int32_t PlainLoopWatchingCycles(double re, double im, std::int32_t limit)
{
    double x = 0, y = 0, xx = 0, yy = 0;
    double kept[4] = {0, 0, 0, 0};
    std::int32_t count = 0;
    for (std::int32_t power = 1;;) {
        const bool escaped = PlainPass(x, y, xx, yy, re, im);
        if (++count >= limit || escaped)
            return count;
        const double state[4] = {x, y, xx, yy};
        if (std::memcmp(state, kept, sizeof state) == 0)
            return limit;
        if (count == power) {
            std::memcpy(kept, state, sizeof state);
            power *= 2;
        }
    }
}

// The plain loop's count and flags per point, each with the flags cleared before.
std::vector<Expected> PlainLoop(const PointSet& set)
{
    std::vector<Expected> expected;
    expected.reserve(set.points.size());
    for (const Point& p : set.points) {
        std::feclearexcept(FE_ALL_EXCEPT);
        const std::int32_t count = set.watchCycles ? PlainLoopWatchingCycles(p.re, p.im, set.limit)
                                                   : EscapeCount(p.re, p.im, set.limit);
        expected.push_back({count, std::fetestexcept(Watched)});
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    return expected;
}

// Kept by name, limit and rule, and checked against the points: a set built anew at
// the address of another must not get the other's values.
const std::vector<Expected>& PlainLoopOf(const PointSet& set)
{
    struct Kept {
        std::vector<Point> points;
        std::vector<Expected> expected;
    };
    static std::map<std::tuple<std::string, std::int32_t, bool>, Kept> cache;
    Kept& kept = cache[{set.name, set.limit, set.watchCycles}];
    const auto samePoints = [&] {
        return kept.points.size() == set.points.size()
            && std::memcmp(kept.points.data(), set.points.data(), set.points.size() * sizeof(Point)) == 0;
    };
    if (kept.expected.empty() || !samePoints())
        kept = {set.points, PlainLoop(set)};
    return kept.expected;
}

QString Describe(const Point& p, std::int32_t limit)
{
    return QStringLiteral("c = %1 %2 i, limit %3").arg(p.re, 0, 'a').arg(p.im, 0, 'a').arg(limit);
}

// The first point where the batch differs from the plain loop, described; empty if none.
QString FirstDifference(const PointSet& set, const EscapeBatch& batch)
{
    const std::vector<Expected>& expected = PlainLoopOf(set);
    for (std::size_t i = 0; i < set.points.size(); ++i) {
        const EscapeResult r = batch.result(std::int64_t(i));
        if (r.count != expected[i].count || r.flags != expected[i].flags)
            return QStringLiteral("%1: count %2, flags %3; the plain loop %4, flags %5")
                .arg(Describe(set.points[i], set.limit))
                .arg(r.count)
                .arg(r.flags)
                .arg(expected[i].count)
                .arg(expected[i].flags);
    }
    return {};
}

void AddVariantRows()
{
    QTest::addColumn<const KernelVariant*>("variant");
    for (const KernelVariant* v : KernelVariants()) {
        if (v->runnable())
            QTest::newRow(v->name) << v;
        else
            qInfo("kernel %s: not run, this processor lacks its instructions", v->name);
    }
}

// The ways a variant makes one pass: as a run makes it, and for the vector variants
// the fast pass alone and the full emulation alone.
enum class PassWay { Run, Fast, Full };

void AddPassRows()
{
    QTest::addColumn<const KernelVariant*>("variant");
    QTest::addColumn<PassWay>("way");
    for (const KernelVariant* v : KernelVariants()) {
        if (!v->runnable())
            continue;
        QTest::addRow("%s", v->name) << v << PassWay::Run;
        if (v->fastPass)
            QTest::addRow("%s, fast pass alone", v->name) << v << PassWay::Fast;
        if (v->fullPass)
            QTest::addRow("%s, full emulation alone", v->name) << v << PassWay::Full;
    }
}

// One pass over every lane made that way. Returns the lanes that escaped; `unsure`
// gets the lanes the fast pass left as they were.
unsigned MakePass(const KernelVariant& variant, PassWay way, kernel::Lanes& lanes, unsigned& unsure)
{
    unsure = 0;
    switch (way) {
    case PassWay::Fast:
        return variant.fastPass(lanes, unsure);
    case PassWay::Full:
        return variant.fullPass(lanes);
    case PassWay::Run:
        break;
    }
    return variant.pass(lanes);
}

} // namespace

Q_DECLARE_METATYPE(PassWay)

class TestKernel : public QObject {
    Q_OBJECT
private slots:
    void matchesThePlainLoop_data();
    void matchesThePlainLoop();
    void passesMatchThePlainPass_data();
    void passesMatchThePlainPass();
    void builtPassesMatchThePlainPass_data();
    void builtPassesMatchThePlainPass();
    void interiorRulesEndPoints_data();
    void interiorRulesEndPoints();
    void budgetsResumeWhereTheyStopped_data();
    void budgetsResumeWhereTheyStopped();
    void cutBudgetsEndCyclesAsSoon_data();
    void cutBudgetsEndCyclesAsSoon();
    void resultsInOrderDiscardAndRelease();
    void runAloneFinishesOnePoint_data();
    void runAloneFinishesOnePoint();
    void callerFlagsAreKept();
    void chooseKernel();
};

void TestKernel::matchesThePlainLoop_data()
{
    QTest::addColumn<const KernelVariant*>("variant");
    QTest::addColumn<int>("set");
    for (const KernelVariant* v : KernelVariants()) {
        if (!v->runnable())
            continue;
        for (std::size_t s = 0; s < PointSets().size(); ++s)
            QTest::addRow("%s, %s", v->name, PointSets()[s].name.c_str()) << v << int(s);
    }
}

void TestKernel::matchesThePlainLoop()
{
    QFETCH(const KernelVariant*, variant);
    QFETCH(int, set);
    const PointSet& points = PointSets()[std::size_t(set)];
    EscapeBatch batch(points.limit, *variant);
    for (const Point& p : points.points)
        batch.push(p.re, p.im);
    batch.run(INT64_MAX);
    QVERIFY(batch.idle());
    QCOMPARE(batch.ready(), batch.pushed());
    const QString difference = FirstDifference(points, batch);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestKernel::passesMatchThePlainPass_data()
{
    AddPassRows();
}

// Single passes from states no orbit of a few points reaches: operands of few bits and
// spread exponents, near cancellation, powers of two, |z|^2 next to 4, zeros. The fast
// pass alone must be right on every lane it vouches for and leave the others as they
// were; the full emulation on every lane.
void TestKernel::passesMatchThePlainPass()
{
    QFETCH(const KernelVariant*, variant);
    QFETCH(PassWay, way);
    std::mt19937_64 random(7);
    const int lanes = variant->lanes;
    kernel::Lanes state{};
    state.used = lanes;
    const std::int64_t rounds = Scaled(3e5) / lanes;
    for (std::int64_t round = 0; round < rounds; ++round) {
        double before[kernel::Lanes::Max][4], after[kernel::Lanes::Max][4];
        for (int k = 0; k < lanes; ++k) {
            double x = ShortDyadic(random, -30, 1), y = ShortDyadic(random, -30, 1);
            double xx = std::fabs(ShortDyadic(random, -40, 2)), yy = std::fabs(ShortDyadic(random, -40, 2));
            double re = ShortDyadic(random, -40, 2), im = ShortDyadic(random, -40, 2);
            switch (random() % 10) {
            case 1: // 2xy + Im cancels
                im = -double(2.0L * x * y) * (1 + ShortDyadic(random, -100, -40));
                break;
            case 2: // xx - yy + Re cancels
                re = -double(static_cast<long double>(xx) - yy) * (1 + ShortDyadic(random, -100, -40));
                break;
            case 3: // xx next to yy
                yy = std::fabs(xx + ShortDyadic(random, -60, -45) * xx);
                break;
            case 4: // 2xy just beside a power of two
                x = ShortDyadic(random, -3, 1);
                y = std::ldexp(1.0, -int(random() % 5)) / (2 * x);
                break;
            case 5: // xx - yy just beside a power of two
                xx = std::ldexp(1.0, -int(random() % 6));
                yy = std::fabs(ShortDyadic(random, -120, -56)) * xx;
                if (random() & 1)
                    std::swap(xx, yy);
                break;
            case 6: // |z|^2 next to 4 after the pass
                x = y = yy = 0;
                xx = 4;
                re = random() & 1 ? -2.0 : -6.0;
                im = random() & 1 ? ShortDyadic(random, -36, -26) : std::copysign(0x1p-31, ShortDyadic(random, 0, 0));
                break;
            case 8: { // 2xy + Im next to a midpoint between two doubles
                const double target = ShortDyadic(random, -3, 1);
                const double half = std::ldexp(1.0, std::ilogb(target) - 53);
                im = double(static_cast<long double>(target) + half * (1 + ShortDyadic(random, -14, -8))
                            - 2.0L * x * y);
                break;
            }
            case 9: { // xx - yy + Re next to a power of two, on either side
                const long double d = static_cast<long double>(xx) - yy;
                const double power = std::copysign(std::ldexp(1.0, -int(random() % 4)), ShortDyadic(random, 0, 0));
                re = double(power - d + ShortDyadic(random, -64, -52));
                break;
            }
            case 7: // zeros
                if (random() & 1)
                    x = 0, xx = 0;
                if (random() & 1)
                    y = 0, yy = 0;
                if (random() & 1)
                    re = 0;
                break;
            }
            state.x[k] = before[k][0] = x, state.y[k] = before[k][1] = y;
            state.xx[k] = before[k][2] = xx, state.yy[k] = before[k][3] = yy;
            state.re[k] = re, state.im[k] = im;
            state.flags[k] = 0;
        }
        unsigned unsure = 0;
        const unsigned escaped = MakePass(*variant, way, state, unsure);
        for (int k = 0; k < lanes; ++k) {
            double* s = after[k];
            std::memcpy(s, before[k], sizeof before[k]);
            const bool out = unsure >> k & 1 ? false : PlainPass(s[0], s[1], s[2], s[3], state.re[k], state.im[k]);
            const double got[] = {state.x[k], state.y[k], state.xx[k], state.yy[k]};
            if (std::memcmp(s, got, sizeof got) != 0 || out != bool(escaped >> k & 1) || state.flags[k] != 0)
                QFAIL(qPrintable(QStringLiteral("pass from x %1 y %2 xx %3 yy %4, c %5 %6 i: x %7 y %8 xx %9 yy %10, "
                                                "the plain pass x %11 y %12 xx %13 yy %14")
                                     .arg(before[k][0], 0, 'a').arg(before[k][1], 0, 'a')
                                     .arg(before[k][2], 0, 'a').arg(before[k][3], 0, 'a')
                                     .arg(state.re[k], 0, 'a').arg(state.im[k], 0, 'a')
                                     .arg(got[0], 0, 'a').arg(got[1], 0, 'a').arg(got[2], 0, 'a').arg(got[3], 0, 'a')
                                     .arg(s[0], 0, 'a').arg(s[1], 0, 'a').arg(s[2], 0, 'a').arg(s[3], 0, 'a')));
        }
    }
}

void TestKernel::builtPassesMatchThePlainPass_data()
{
    QTest::addColumn<QVector<double>>("state"); // x, y, xx, yy, Re, Im
    // T = (2^40 + 1) 2^-558: T^2 lies just above a midpoint of the subnormals, where the
    // 64-bit rounding lands; its rounding to double then goes to even, below.
    const double t = std::ldexp(std::ldexp(1.0, 40) + 1, -558);
    QTest::newRow("Re far above xx - yy, the tails' sum needs 63 bits")
        << QVector<double>{0.5, 0.5, 0x1p-53 + 0x1p-64 + 0x1p-105, 31 * 0x1p-110, 1.0, 0.25};
    QTest::newRow("Im far above 2xy, the tails' sum needs 63 bits")
        << QVector<double>{2927 * 0x1p-66, 3152673603171215 * 0x1p-51, 0, 0, -1.0, 1.0};
    QTest::newRow("x' tiny, its square on a subnormal tie") << QVector<double>{0.5, 0.5, 0, t, 0, 0.25};
    QTest::newRow("x and y tiny, 2xy on a subnormal tie") << QVector<double>{-t, t / 2, 0, 0, 0, 0};
    QTest::newRow("x tiny from the pass before") << QVector<double>{-t, 0x1p-260, 0, 0x1p-520, 0x1p-300, 0x1p-260};
    // xx - yy + Re = 1 - 2^-54 - 2^-64: its rounding to double, 1, is a power of two, the
    // exact sum lies just below it, on the 64-bit grid of the binade below, and just
    // below the midpoint there: x' = 1 - 2^-53. Rounded on the grid of 1's binade, the
    // tail would tie up to the midpoint, whose rounding goes to 1.
    QTest::newRow("xx - yy + Re just below a power of two")
        << QVector<double>{0.5, 0.25, 0x1p-2 + 0x1p-54, 0x1p-64, 0.75 - 0x1p-53, 0.125};
}

// States built so that a missing check of the vector pass shows: a rounded sum of
// the tails, tiny values whose squares and products round among the subnormals, a sum
// on the grid of the wrong binade. Each way of a pass, the fast one on the lanes it
// vouches for.
void TestKernel::builtPassesMatchThePlainPass()
{
    QFETCH(QVector<double>, state);
    double x = state[0], y = state[1], xx = state[2], yy = state[3];
    const bool out = PlainPass(x, y, xx, yy, state[4], state[5]);
    for (const KernelVariant* v : KernelVariants()) {
        if (!v->runnable())
            continue;
        for (PassWay way : {PassWay::Run, PassWay::Fast, PassWay::Full}) {
            if ((way == PassWay::Fast && !v->fastPass) || (way == PassWay::Full && !v->fullPass))
                continue;
            kernel::Lanes lanes{};
            lanes.used = v->lanes;
            for (int k = 0; k < v->lanes; ++k) {
                lanes.x[k] = state[0], lanes.y[k] = state[1], lanes.xx[k] = state[2], lanes.yy[k] = state[3];
                lanes.re[k] = state[4], lanes.im[k] = state[5];
            }
            unsigned unsure = 0;
            const unsigned escaped = MakePass(*v, way, lanes, unsure);
            for (int k = 0; k < v->lanes; ++k) {
                if (unsure >> k & 1)
                    continue;
                QVERIFY2(lanes.x[k] == x && lanes.y[k] == y && lanes.xx[k] == xx && lanes.yy[k] == yy,
                         qPrintable(QStringLiteral("%1 (way %2): x %3 y %4 xx %5 yy %6, the plain pass x %7 y %8 xx %9 yy %10")
                                        .arg(v->name)
                                        .arg(int(way))
                                        .arg(lanes.x[k], 0, 'a').arg(lanes.y[k], 0, 'a')
                                        .arg(lanes.xx[k], 0, 'a').arg(lanes.yy[k], 0, 'a')
                                        .arg(x, 0, 'a').arg(y, 0, 'a').arg(xx, 0, 'a').arg(yy, 0, 'a')));
                QCOMPARE(bool(escaped >> k & 1), out);
            }
        }
    }
}

void TestKernel::interiorRulesEndPoints_data()
{
    AddVariantRows();
}

// The sets next to the edges are ended by the interior rules, not only by the limit
// (so their differential rows test them): every variant proves points at once, and
// the vector variants' lanes enter interior discs and converge to attracting cycles.
// In modes other than the defaults nothing is proved, and the counts stay the loop's.
void TestKernel::interiorRulesEndPoints()
{
    QFETCH(const KernelVariant*, variant);
    const PointSet& edges = SetNamed("edges and margin, limit 1000");
    EscapeBatch batch(edges.limit, *variant);
    for (const Point& p : edges.points)
        batch.push(p.re, p.im);
    batch.run(INT64_MAX);
    const EscapeBatch::Endings ended = batch.endings();
    QVERIFY(ended.provedAtOnce > 0);
    if (variant->fastPass) {
        QVERIFY(ended.trapped > 0);
        QVERIFY(ended.converged > 0);
        // Cycles of other periods too.
        const PointSet& copy = SetNamed("small copy and its components");
        EscapeBatch small(copy.limit, *variant);
        for (const Point& p : copy.points)
            small.push(p.re, p.im);
        small.run(INT64_MAX);
        QVERIFY(small.endings().converged > 0);
        // Some caught in the discs proved around their cycle.
        QVERIFY(small.endings().trapped > 0);
    }

    // 53-bit x87 precision: the plain loop continues, every pass made.
    unsigned short control, precise;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    precise = static_cast<unsigned short>(control & ~0x0300) | 0x0200;
    __asm__ volatile("fldcw %0" : : "m"(precise));
    EscapeBatch other(1000, *variant);
    std::vector<std::int32_t> expected;
    for (std::size_t i = 0; i < 300; ++i) {
        const Point& p = edges.points[i];
        other.push(p.re, p.im);
        expected.push_back(EscapeCount(p.re, p.im, 1000));
    }
    other.run(INT64_MAX);
    // A point put in a lane, with its discs, in the default modes, then run alone in
    // others: the discs are not looked at.
    __asm__ volatile("fldcw %0" : : "m"(control));
    EscapeBatch alone(1000000, *variant);
    alone.push(0.2499, 0);
    alone.run(1);
    __asm__ volatile("fldcw %0" : : "m"(precise));
    while (alone.result(0).count == 0)
        alone.runAlone(0, 100000);
    const std::int32_t aloneExpected = EscapeCount(0.2499, 0, 1000000);
    __asm__ volatile("fldcw %0" : : "m"(control));
    QCOMPARE(other.endings().provedAtOnce, std::int64_t(0));
    QCOMPARE(other.endings().trapped + other.endings().converged, std::int64_t(0));
    for (std::size_t i = 0; i < expected.size(); ++i)
        QCOMPARE(other.result(std::int64_t(i)).count, expected[i]);
    QCOMPARE(alone.endings().trapped, std::int64_t(0));
    QCOMPARE(alone.result(0).count, aloneExpected);
}

void TestKernel::budgetsResumeWhereTheyStopped_data()
{
    AddVariantRows();
}

// Cut into many small budgets, and two computations taking turns (the second run
// between the first one's budgets, as a nested one does), the results are those of
// one uninterrupted run; final points come in order.
void TestKernel::budgetsResumeWhereTheyStopped()
{
    QFETCH(const KernelVariant*, variant);
    const PointSet& deep = SetNamed("deep zoom, 1e-12 wide");
    const PointSet& special = SetNamed("NaN, infinite, huge, subnormal and tiny");
    EscapeBatch whole(deep.limit, *variant), cut(deep.limit, *variant);
    EscapeBatch other(special.limit, *variant);
    for (const Point& p : deep.points) {
        whole.push(p.re, p.im);
        cut.push(p.re, p.im);
    }
    for (const Point& p : special.points)
        other.push(p.re, p.im);
    whole.run(INT64_MAX);

    std::mt19937_64 random(3);
    std::int64_t ready = 0;
    int runs = 0;
    while (!cut.idle() || !other.idle()) {
        const std::int64_t budget = 1 + std::int64_t(random() % 3000);
        const std::int64_t spent = cut.run(budget);
        QVERIFY(spent <= budget + variant->lanes);
        QVERIFY(cut.ready() >= ready);
        ready = cut.ready();
        other.run(1 + std::int64_t(random() % 50));
        ++runs;
    }
    QVERIFY(runs > 100);
    for (std::int64_t i = 0; i < whole.pushed(); ++i) {
        QCOMPARE(cut.result(i).count, whole.result(i).count);
        QCOMPARE(cut.result(i).flags, whole.result(i).flags);
    }
    QCOMPARE(FirstDifference(deep, cut), QString());
    QCOMPARE(FirstDifference(special, other), QString());
}

void TestKernel::cutBudgetsEndCyclesAsSoon_data()
{
    QTest::addColumn<const KernelVariant*>("variant");
    for (const KernelVariant* v : KernelVariants()) {
        if (v->runnable() && v->fastPass)
            QTest::newRow(v->name) << v;
    }
}

// Interior points whose orbits settle on a cycle within a few hundred passes, at a limit
// they would need seconds to reach: cut into budgets that end on single passes (so the
// counts leave the multiples of a block), the lanes still see their cycles and spend
// about what one run spends.
void TestKernel::cutBudgetsEndCyclesAsSoon()
{
    QFETCH(const KernelVariant*, variant);
    constexpr std::int32_t limit = 100000000;
    EscapeBatch whole(limit, *variant), cut(limit, *variant);
    for (int i = 0; i < 20 * variant->lanes; ++i) {
        const double re = -0.9 + 0.002 * i, im = 0.05 + 0.0007 * (i % 13);
        whole.push(re, im);
        cut.push(re, im);
    }
    const std::int64_t once = whole.run(INT64_MAX);
    QCOMPARE(whole.ready(), whole.pushed());
    std::mt19937_64 random(5);
    std::int64_t spent = 0;
    // A block is 4 passes: budgets of one to three passes past whole blocks.
    while (!cut.idle() && spent < 4 * once) {
        const std::int64_t passes = 4 * std::int64_t(random() % 8) + 1 + std::int64_t(random() % 3);
        spent += cut.run(passes * variant->lanes);
    }
    QVERIFY2(spent < 2 * once, qPrintable(QStringLiteral("cut runs spent %1, one run %2").arg(spent).arg(once)));
    for (std::int64_t i = 0; i < whole.pushed(); ++i)
        QCOMPARE(cut.result(i).count, whole.result(i).count);
}

// Results are taken in order; points computed ahead on old values are discarded and
// pushed again; the first faulting point is the earliest one.
void TestKernel::resultsInOrderDiscardAndRelease()
{
    EscapeBatch batch(1000);
    batch.push(0.3, 0.5);  // escapes: 6... passes
    batch.push(0, 0);      // interior
    batch.push(1e200, 0);  // overflow in its first pass
    batch.push(std::nan(""), 0);
    QCOMPARE(batch.firstFault(), std::int64_t(-1));
    batch.run(INT64_MAX);
    QCOMPARE(batch.ready(), std::int64_t(4));
    QCOMPARE(batch.firstFault(), std::int64_t(2));
    QCOMPARE(batch.result(2).flags, FE_OVERFLOW);
    QCOMPARE(batch.result(3).flags, FE_INVALID);

    // The last two were computed on values that changed: replaced.
    batch.discardFrom(2);
    QCOMPARE(batch.pushed(), std::int64_t(2));
    QCOMPARE(batch.firstFault(), std::int64_t(-1));
    batch.push(2, 0);
    batch.push(0, 0x1p-300);
    batch.run(INT64_MAX);
    QCOMPARE(batch.result(2).count, 2);
    QCOMPARE(batch.result(3).count, 1000);
    QCOMPARE(batch.firstFault(), std::int64_t(-1));

    batch.release(3);
    QCOMPARE(batch.released(), std::int64_t(3));
    QCOMPARE(batch.result(3).count, 1000);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, batch.result(2));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, batch.discardFrom(1));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, batch.release(5));

    // Discarding points still in flight: the lanes take the new ones.
    EscapeBatch ahead(20000);
    for (int i = 0; i < 64; ++i)
        ahead.push(-0.1 + i * 1e-4, 0.1);
    ahead.run(5000);
    ahead.discardFrom(10);
    for (int i = 10; i < 20; ++i)
        ahead.push(3, 0);
    ahead.run(INT64_MAX);
    QCOMPARE(ahead.ready(), std::int64_t(20));
    for (int i = 10; i < 20; ++i)
        QCOMPARE(ahead.result(i).count, 1);
    QCOMPARE(ahead.result(0).count, EscapeCount(-0.1, 0.1, 20000));

    // Released points are dropped in bulk, as a stream of pixels releases them: the
    // numbers and the points kept stay as they were, discarding included.
    const auto re = [](std::int64_t k) { return -2 + 0.001 * double(k); };
    EscapeBatch stream(200);
    std::int64_t taken = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 100; ++i)
            stream.push(re(stream.pushed()), 0.3);
        stream.run(INT64_MAX);
        for (; taken < stream.ready() - 30; ++taken)
            QCOMPARE(stream.result(taken).count, EscapeCount(re(taken), 0.3, 200));
        stream.release(taken);
    }
    stream.discardFrom(taken + 10);
    QCOMPARE(stream.pushed(), taken + 10);
    for (std::int64_t k = taken; k < stream.pushed(); ++k)
        QCOMPARE(stream.result(k).count, EscapeCount(re(k), 0.3, 200));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, stream.result(taken - 1));
}

void TestKernel::runAloneFinishesOnePoint_data()
{
    AddVariantRows();
}

// One point taken on alone from its lane's state, in small budgets, while the others
// wait where they stand; then everything run to its end: the plain loop's results,
// faults included.
void TestKernel::runAloneFinishesOnePoint()
{
    QFETCH(const KernelVariant*, variant);
    const std::int32_t limit = 20000;
    EscapeBatch batch(limit, *variant);
    // Slow points, which no interior rule ends soon: next to the cusp and to the points
    // where the period-2 and period-4 discs touch.
    const std::vector<Point> points{{0.2501, 0},       {-0.75, 0.002}, {-0.75, 0.1},      {1e300, 0}, {0.25 - 1e-7, 0},
                                    {0.25, 0.01},      {0.2499, 0.0}, {std::nan(""), 0}, {-1.25, 0.001}};
    for (const Point& p : points)
        batch.push(p.re, p.im);
    batch.run(3000); // the lanes hold their points part of the way
    std::vector<std::int32_t> before;
    for (std::size_t i = 0; i < points.size(); ++i)
        before.push_back(batch.result(std::int64_t(i)).count);
    const std::int64_t alone = 1;
    while (batch.result(alone).count == 0)
        QVERIFY(batch.runAlone(alone, 777) > 0);
    QCOMPARE(batch.result(alone).count, EscapeCount(points[alone].re, points[alone].im, limit));
    // The other points did not go on meanwhile (the plain loop's one lane had to finish
    // the first point before the second got there).
    for (std::size_t i = 0; i < points.size() && variant->lanes > 1; ++i) {
        if (std::int64_t(i) != alone)
            QCOMPARE(batch.result(std::int64_t(i)).count, before[i]);
    }
    QVERIFY(std::count(before.begin(), before.end(), 0) > 1); // some were still unfinished
    QCOMPARE(batch.runAlone(alone, 100), std::int64_t(0));
    // A point that has not reached a lane yet goes there by an ordinary run.
    EscapeBatch fresh(limit, *variant);
    fresh.push(0.3, 0.5);
    while (fresh.result(0).count == 0)
        fresh.runAlone(0, 5);
    QCOMPARE(fresh.result(0).count, EscapeCount(0.3, 0.5, limit));
    // An orbit that comes back to a state it had, alone at the highest limit, ends as
    // soon as in the lanes, never after 2^31 passes of the plain loop.
    EscapeBatch inside(INT32_MAX, *variant);
    inside.push(-0.12, 0.75);
    inside.run(1); // in a lane now, a pass or so on
    QVERIFY(inside.runAlone(0, 100000) > 0);
    QCOMPARE(inside.result(0).count, INT32_MAX);
    QCOMPARE(inside.result(0).flags, 0);
    // One that converges to an attracting cycle next to the edge of the period-3 bulb,
    // slowly: alone, it is proved as in the lanes, long before its state comes back.
    EscapeBatch converging(1000000, *variant);
    converging.push(-0.1226, 0.65);
    converging.run(1);
    std::int64_t spent = 0;
    while (converging.result(0).count == 0)
        spent += converging.runAlone(0, 100000);
    QCOMPARE(converging.result(0).count, EscapeCount(-0.1226, 0.65, 1000000));
    QCOMPARE(converging.endings().converged, std::int64_t(1));
    QVERIFY(spent < 100000);
    // Points of other components and their edges, each run alone from its first
    // passes: the plain loop's counts and flags.
    for (const char* name : {"small copy and its components", "the period-3 bulb and its edge"}) {
        const PointSet& set = SetNamed(name);
        EscapeBatch each(set.limit, *variant);
        for (std::size_t i = 0; i < set.points.size(); i += 5)
            each.push(set.points[i].re, set.points[i].im);
        for (std::int64_t i = 0; i < each.pushed(); ++i) {
            while (each.result(i).count == 0)
                each.runAlone(i, 1000);
        }
        QVERIFY(each.endings().converged > 0);
        const std::vector<Expected>& expected = PlainLoopOf(set);
        for (std::size_t i = 0; i < set.points.size(); i += 5) {
            const EscapeResult r = each.result(std::int64_t(i / 5));
            QVERIFY2(r.count == expected[i].count && r.flags == expected[i].flags,
                     qPrintable(Describe(set.points[i], set.limit)));
        }
    }

    batch.run(INT64_MAX);
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::feclearexcept(FE_ALL_EXCEPT);
        const std::int32_t count = EscapeCount(points[i].re, points[i].im, limit);
        const int flags = std::fetestexcept(Watched);
        std::feclearexcept(FE_ALL_EXCEPT);
        QCOMPARE(batch.result(std::int64_t(i)).count, count);
        QCOMPARE(batch.result(std::int64_t(i)).flags, flags);
    }
    QCOMPARE(batch.point(3).re, 1e300);
}

// A run neither shows its own flags nor clears the caller's; a point's flags are
// raised by the caller when it takes the point.
void TestKernel::callerFlagsAreKept()
{
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_DIVBYZERO);
    EscapeBatch batch(100);
    batch.push(1e300, 0);
    batch.push(std::nan(""), std::nan(""));
    batch.run(INT64_MAX);
    QCOMPARE(std::fetestexcept(Watched), FE_DIVBYZERO);
    std::feclearexcept(FE_ALL_EXCEPT);
    RaisePointFlags(batch.result(0).flags);
    QCOMPARE(std::fetestexcept(Watched), FE_OVERFLOW);
    std::feclearexcept(FE_ALL_EXCEPT);
    RaisePointFlags(batch.result(1).flags);
    QCOMPARE(std::fetestexcept(Watched), FE_INVALID);
    std::feclearexcept(FE_ALL_EXCEPT);
}

// Each name picks its variant where the processor runs it and is refused where it
// does not; no name picks the first the processor runs, avx512 where it can; an unknown
// name is refused.
void TestKernel::chooseKernel()
{
    const KernelVariant* first = nullptr;
    for (const KernelVariant* v : KernelVariants()) {
        if (v->runnable()) {
            if (!first)
                first = v;
            QCOMPARE(&ChooseKernel(v->name), v);
        } else {
            try {
                ChooseKernel(v->name);
                QFAIL("a variant this processor cannot run was chosen");
            } catch (const EKernelChoice& error) {
                QVERIFY(QString(error.what()).contains(QStringLiteral("this processor cannot run")));
            }
        }
    }
    QVERIFY(first);
    QCOMPARE(&ChooseKernel(""), first);
    // The measured order: fastest first, the plain loop last.
    QCOMPARE(KernelVariants().front(), &Avx512Kernel);
    QCOMPARE(KernelVariants().back(), &PlainKernel);
    try {
        ChooseKernel("sse9");
        QFAIL("an unknown variant was chosen");
    } catch (const EKernelChoice& error) {
        QCOMPARE(QString(error.what()),
                 QStringLiteral("FERNOL_KERNEL=sse9 names no kernel; the kernels are avx512, avx2, x87, plain"));
    }
}

QTEST_APPLESS_MAIN(TestKernel)
#include "tst_kernel.moc"
