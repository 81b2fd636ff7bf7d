#include "RenderFault.h"
#include "TilePlan.h"
#include "TileScheduler.h"
#include "PictureRegion.h"

#include "image/Drawing.h"

#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

Q_DECLARE_METATYPE(Tile)

namespace {

// The colour a fake worker gives pixel (x, y): unique per pixel, and every 7th one a
// palette index, which paints black.
std::uint32_t FakeColour(std::int32_t x, std::int32_t y)
{
    if ((x + y) % 7 == 0)
        return 0x01000000u;
    return std::uint32_t(x) | std::uint32_t(y) << 12;
}

struct Behaviour {
    int loseAfterTiles = -1;  // EWorkerLost after that many tiles; -1 never
    QList<QPoint> faults = {}; // pixels whose computation faults
    bool ignoresStop = false; // keeps computing for two seconds, stop or not
    std::atomic<bool>* lost = nullptr;       // set when this one is lost
    std::atomic<bool>* startsAfter = nullptr; // takes its first tile only once set
};

class FakeWorker : public TileWorker {
public:
    FakeWorker(int number, Behaviour behaviour, std::atomic<int>& computed)
        : number_(number), behaviour_(behaviour), computed_(computed)
    {
    }

    QString name() const override { return QStringLiteral("fake %1").arg(number_); }

    TileOutcome compute(const TileJob& job, std::span<std::uint32_t> colours, const std::atomic<bool>& stop) override
    {
        if (tiles_ == behaviour_.loseAfterTiles) {
            if (behaviour_.lost)
                *behaviour_.lost = true;
            throw EWorkerLost("connection lost");
        }
        for (int ms = 0; behaviour_.startsAfter && !*behaviour_.startsAfter && ms < 10000; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (behaviour_.ignoresStop)
            std::this_thread::sleep_for(std::chrono::seconds(2));
        ++tiles_;
        std::size_t i = 0;
        for (std::int32_t r = 0; r < job.Area.Lines; ++r) {
            for (std::int32_t c = 0; c < job.Area.Cols; ++c) {
                if (stop)
                    return TileOutcome::Stopped;
                if (behaviour_.faults.contains(QPoint(job.Area.X + c, job.Area.Y + r)))
                    throw EPixelFault("Floating point overflow", job.Area.X + c, job.Area.Y + r);
                colours[i++] = FakeColour(job.Area.X + c, job.Area.Y + r);
            }
        }
        ++computed_;
        return TileOutcome::Done;
    }

private:
    int number_;
    Behaviour behaviour_;
    std::atomic<int>& computed_;
    int tiles_ = 0;
};

// What fake polled workers did, over all of them (each group on a thread of its own).
struct PolledLog {
    explicit PolledLog(std::atomic<int>* counter) : computed(counter) {}
    std::atomic<int>* computed = nullptr;
    std::atomic<int> stops = 0;     // stop() with a tile under way
    std::atomic<int> destroyed = 0;
    std::atomic<bool> lost = false; // set once one of them is lost
    std::atomic<int> holding = 0;   // tiles given to those that hold on
    std::atomic<bool> holds = false; // set once one of those holds a tile
    std::mutex mutex;
    QList<Tile> started;            // by any of them, in order
    std::int64_t countedAt = -1;    // `counted` is set once that many pixels are computed
    std::atomic<std::int64_t> pixels = 0;
    std::atomic<bool> counted = false;
};

// A calculator elsewhere: a tile is done at the second question, or, set to hold on,
// never; it is lost after `loseAfterTiles` tiles.
class FakePolledWorker : public PolledTileWorker {
public:
    FakePolledWorker(QString name, int loseAfterTiles, bool holdsOn, PolledLog& log, bool startsAfterLoss)
        : name_(std::move(name)), loseAfterTiles_(loseAfterTiles), holdsOn_(holdsOn), log_(log),
          startsAfterLoss_(startsAfterLoss)
    {
    }
    ~FakePolledWorker() override { ++log_.destroyed; }

    QString name() const override { return name_; }

    void start(const TileJob& job) override
    {
        for (int ms = 0; startsAfterLoss_ && !log_.lost && ms < 10000; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (tiles_ == loseAfterTiles_) {
            log_.lost = true;
            throw EWorkerLost("connection lost");
        }
        area_ = job.Area;
        asked_ = 0;
        {
            std::lock_guard lock(log_.mutex);
            log_.started << job.Area;
        }
        if (holdsOn_) {
            ++log_.holding;
            log_.holds = true;
        }
    }

    bool finished(std::span<std::uint32_t> colours) override
    {
        if (holdsOn_ || ++asked_ < 2)
            return false;
        std::size_t i = 0;
        for (std::int32_t r = 0; r < area_.Lines; ++r)
            for (std::int32_t c = 0; c < area_.Cols; ++c)
                colours[i++] = FakeColour(area_.X + c, area_.Y + r);
        ++tiles_;
        ++*log_.computed;
        if ((log_.pixels += area_.pixels()) == log_.countedAt)
            log_.counted = true;
        return true;
    }

    void stop() noexcept override { ++log_.stops; }

private:
    QString name_;
    int loseAfterTiles_;
    bool holdsOn_;
    PolledLog& log_;
    bool startsAfterLoss_;
    Tile area_;
    int asked_ = 0;
    int tiles_ = 0;
};

// `count` polled workers named "server 1" ..., each in a group of its own, or all by
// one name in one group, as the calculators of one server; those that start after a
// loss take their first tile only once one of the others is lost.
std::vector<PolledGroup> PolledWorkers(int count, PolledLog& log, int loseAfterTiles = -1,
                                       const QString& oneName = {}, bool holdsOn = false,
                                       bool startsAfterLoss = false)
{
    std::vector<PolledGroup> groups;
    for (int k = 1; k <= count; ++k) {
        if (groups.empty() || oneName.isEmpty())
            groups.emplace_back();
        groups.back().Workers.push_back(std::make_unique<FakePolledWorker>(
            oneName.isEmpty() ? QStringLiteral("server %1").arg(k) : oneName, loseAfterTiles, holdsOn, log,
            startsAfterLoss));
    }
    return groups;
}

PictureCoordinates Coordinates(std::int32_t columns, std::int32_t rows)
{
    return ComputeCoordinates({-2.267, 1.0, -1.125}, columns, rows);
}

int FirstWrongPixel(const QImage& picture)
{
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != image::colorRefToRgb(FakeColour(x, y)))
                return y * picture.width() + x;
    return -1;
}

std::vector<std::unique_ptr<TileWorker>> Workers(const std::vector<Behaviour>& behaviours, std::atomic<int>& computed)
{
    std::vector<std::unique_ptr<TileWorker>> workers;
    for (std::size_t k = 0; k < behaviours.size(); ++k)
        workers.push_back(std::make_unique<FakeWorker>(int(k) + 1, behaviours[k], computed));
    return workers;
}

bool KeepGoing(const RenderStatus&)
{
    return true;
}

} // namespace

class TestTileScheduler : public QObject {
    Q_OBJECT
private slots:
    void everyTileOnceAndPaintedAsTheWindowPaints_data();
    void everyTileOnceAndPaintedAsTheWindowPaints();
    void aLostWorkersTileIsComputedByAnother();
    void noWorkerLeftFailsTheRun();
    void theFirstFaultInRowOrderFailsTheRun_data();
    void theFirstFaultInRowOrderFailsTheRun();
    void aReportThatSaysStopEndsTheRunWithinTheGrace();
    void lostServersAreToldOnceAndTheirTilesGoToOthers_data();
    void lostServersAreToldOnceAndTheirTilesGoToOthers();
    void aStopStopsAndDestroysEveryPolledWorker();
    void anIdleWorkerComputesATileAPolledOneHolds_data();
    void anIdleWorkerComputesATileAPolledOneHolds();
    void copiesGoToAnotherKin();
    void tilesAreCutToTheSizeWanted_data();
    void tilesAreCutToTheSizeWanted();
};

void TestTileScheduler::everyTileOnceAndPaintedAsTheWindowPaints_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("polled");
    QTest::newRow("one pixel, one worker") << 1 << 1 << 1 << 0;
    QTest::newRow("one tile exactly") << TileSide << TileSide << 2 << 0;
    QTest::newRow("a pixel more each way") << TileSide + 1 << TileSide + 1 << 3 << 0;
    QTest::newRow("home view size, more workers than tiles") << 425 << 305 << 64 << 0;
    QTest::newRow("one long row") << 1000 << 1 << 4 << 0;
    QTest::newRow("polled workers only") << 425 << 305 << 0 << 3;
    QTest::newRow("threads and polled workers share the tiles") << 2000 << 1500 << 2 << 4;
}

void TestTileScheduler::everyTileOnceAndPaintedAsTheWindowPaints()
{
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, workers);
    QFETCH(int, polled);
    const std::vector<Tile> tiles = CutIntoTiles(columns, rows);
    std::atomic<int> computed = 0;
    PolledLog log{&computed};
    TileScheduler scheduler(Coordinates(columns, rows), 250, tiles);
    TileWorkers all(Workers(std::vector<Behaviour>(std::size_t(workers)), computed));
    all.Polled = PolledWorkers(polled, log);
    const RenderResult result = scheduler.run(std::move(all), KeepGoing);
    QCOMPARE(result.Outcome, RenderResult::Completed);
    QCOMPARE(log.destroyed, polled);
    // Tiles may be joined along their row; near the end an idle worker may compute a
    // copy of a tile a polled one holds. Each pixel is painted once all the same.
    QVERIFY(computed.load() >= 1);
    QCOMPARE(result.PixelsDone, qint64(columns) * rows);
    QCOMPARE(result.Picture.size(), QSize(columns, rows));
    QCOMPARE(FirstWrongPixel(result.Picture), -1);
}

void TestTileScheduler::aLostWorkersTileIsComputedByAnother()
{
    std::atomic<int> computed = 0;
    TileScheduler scheduler(Coordinates(300, 200), 250, CutIntoTiles(300, 200));
    QStringList notices;
    std::atomic<bool> lost = false;
    const RenderResult result = scheduler.run(Workers({{.loseAfterTiles = 2, .lost = &lost}, {.startsAfter = &lost}}, computed),
                                              [&](const RenderStatus& status) {
                                                  notices << status.Notices;
                                                  return true;
                                              });
    notices << result.Notices;
    QCOMPARE(result.Outcome, RenderResult::Completed);
    QCOMPARE(FirstWrongPixel(result.Picture), -1);
    QCOMPARE(notices, QStringList{QStringLiteral("fake 1: connection lost (its tile goes to another worker)")});
}

void TestTileScheduler::noWorkerLeftFailsTheRun()
{
    std::atomic<int> computed = 0;
    TileScheduler scheduler(Coordinates(300, 200), 250, CutIntoTiles(300, 200));
    const RenderResult result =
        scheduler.run(Workers({{.loseAfterTiles = 1}, {.loseAfterTiles = 0}}, computed), KeepGoing);
    QCOMPARE(result.Outcome, RenderResult::Failed);
    QCOMPARE(result.Error, QStringLiteral("no worker is left to compute the picture"));
    QVERIFY(result.Picture.isNull());
}

// Whichever worker meets a fault first, the run reports the one Direct rendering meets
// first: the earliest faulting pixel in row order.
void TestTileScheduler::theFirstFaultInRowOrderFailsTheRun_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<QList<QPoint>>("faults");
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("doneByOne"); // tiles one worker computes to the end
    // (1900, 70) lies in a tile handed out after the one of (10, 100), yet comes first.
    // One worker does the first row of tiles, and of the second all but the two that
    // fault; with (5, 64) none of the second row after its first tile.
    const QList<QPoint> faults{QPoint(10, 100), QPoint(1900, 70), QPoint(3, 1400)};
    const QList<QPoint> withEarlier = faults + QList<QPoint>{QPoint(5, 64)};
    for (const int workers : {1, 4, 16}) {
        QTest::addRow("%d workers, first in a later tile", workers) << workers << faults << "(1900, 70)" << 62;
        QTest::addRow("%d workers, first in the earlier tile", workers) << workers << withEarlier << "(5, 64)" << 32;
    }
}

void TestTileScheduler::theFirstFaultInRowOrderFailsTheRun()
{
    QFETCH(int, workers);
    QFETCH(QList<QPoint>, faults);
    QFETCH(QString, first);
    QFETCH(int, doneByOne);
    std::atomic<int> computed = 0;
    const std::vector<Tile> tiles = CutIntoTiles(2000, 1500);
    TileScheduler scheduler(Coordinates(2000, 1500), 250, tiles);
    const RenderResult result = scheduler.run(
        Workers(std::vector<Behaviour>(std::size_t(workers), Behaviour{.faults = faults}), computed), KeepGoing);
    QCOMPARE(result.Outcome, RenderResult::Failed);
    QCOMPARE(result.Error, QStringLiteral("Floating point overflow at pixel ") + first);
    QVERIFY(result.Picture.isNull());
    // Tiles that start after the first fault known are left alone (with several
    // workers, some may be under way when it becomes known).
    if (workers == 1)
        QCOMPARE(computed.load(), doneByOne);
}

// A worker deep in a tile that does not look at the stop is left behind.
void TestTileScheduler::aReportThatSaysStopEndsTheRunWithinTheGrace()
{
    std::atomic<int> computed = 0;
    TileScheduler scheduler(Coordinates(2000, 1500), 250, CutIntoTiles(2000, 1500));
    QElapsedTimer clock;
    clock.start();
    const RenderResult result = scheduler.run(
        Workers({{.ignoresStop = true}, {}}, computed), [](const RenderStatus&) { return false; },
        std::chrono::milliseconds(10), std::chrono::milliseconds(200));
    QCOMPARE(result.Outcome, RenderResult::Stopped);
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(result.Picture.isNull());
}

// Calculators of one server share its name: losing them all is one notice. With no
// thread, losing every one fails the run.
void TestTileScheduler::lostServersAreToldOnceAndTheirTilesGoToOthers_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("healthyPolled");
    QTest::addColumn<bool>("completes");
    QTest::newRow("a thread takes over") << 1 << 0 << true;
    QTest::newRow("another server takes over") << 0 << 1 << true;
    QTest::newRow("nobody is left") << 0 << 0 << false;
}

void TestTileScheduler::lostServersAreToldOnceAndTheirTilesGoToOthers()
{
    QFETCH(int, threads);
    QFETCH(int, healthyPolled);
    QFETCH(bool, completes);
    std::atomic<int> computed = 0;
    PolledLog log{&computed};
    TileScheduler scheduler(Coordinates(300, 200), 250, CutIntoTiles(300, 200));
    TileWorkers all(Workers(std::vector<Behaviour>(std::size_t(threads), Behaviour{.startsAfter = &log.lost}), computed));
    all.Polled = PolledWorkers(3, log, 1, QStringLiteral("render1:7135"));
    // The other server starts after the loss, so it cannot end the picture (copies of
    // the lost one's tiles included) before that server is lost.
    for (PolledGroup& healthy : PolledWorkers(healthyPolled, log, -1, {}, false, true))
        all.Polled.push_back(std::move(healthy));
    QStringList notices;
    const RenderResult result = scheduler.run(std::move(all), [&](const RenderStatus& status) {
        notices << status.Notices;
        return true;
    });
    notices << result.Notices;
    QCOMPARE(notices, QStringList{QStringLiteral("render1:7135: connection lost (its tile goes to another worker)")});
    QCOMPARE(log.destroyed, 3 + healthyPolled);
    if (completes) {
        QCOMPARE(result.Outcome, RenderResult::Completed);
        QCOMPARE(FirstWrongPixel(result.Picture), -1);
    } else {
        QCOMPARE(result.Outcome, RenderResult::Failed);
        QCOMPARE(result.Error, QStringLiteral("no worker is left to compute the picture"));
    }
}

// Polled workers still computing when a stop comes are stopped; all of them are gone
// when the run returns.
void TestTileScheduler::aStopStopsAndDestroysEveryPolledWorker()
{
    std::atomic<int> computed = 0;
    PolledLog log{&computed};
    TileScheduler scheduler(Coordinates(2000, 1500), 250, CutIntoTiles(2000, 1500));
    TileWorkers all;
    all.Polled = PolledWorkers(4, log, -1, {}, true);
    const RenderResult result = scheduler.run(
        std::move(all), [](const RenderStatus&) { return false; }, std::chrono::milliseconds(10));
    QCOMPARE(result.Outcome, RenderResult::Stopped);
    QCOMPARE(log.stops, 4);
    QCOMPARE(log.destroyed, 4);
}

// A polled worker that never ends its tile (a server that stopped answering) holds up
// nobody: once no tile waits, another worker computes a copy of it, and the run ends
// with the holder stopped.
void TestTileScheduler::anIdleWorkerComputesATileAPolledOneHolds_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("healthyPolled");
    QTest::newRow("a thread computes the copies") << 1 << 0;
    QTest::newRow("another server computes the copies") << 0 << 1;
}

void TestTileScheduler::anIdleWorkerComputesATileAPolledOneHolds()
{
    QFETCH(int, threads);
    QFETCH(int, healthyPolled);
    std::atomic<int> computed = 0;
    PolledLog log{&computed};
    TileScheduler scheduler(Coordinates(300, 200), 250, CutIntoTiles(300, 200));
    // The thread starts once the stopped server holds a tile, so its copy is needed.
    TileWorkers all(Workers(std::vector<Behaviour>(std::size_t(threads), Behaviour{.startsAfter = &log.holds}), computed));
    all.Polled = PolledWorkers(2, log, -1, QStringLiteral("stopped:7135"), true);
    for (PolledGroup& healthy : PolledWorkers(healthyPolled, log))
        all.Polled.push_back(std::move(healthy));
    const RenderResult result = scheduler.run(std::move(all), KeepGoing);
    QCOMPARE(result.Outcome, RenderResult::Completed);
    QCOMPARE(FirstWrongPixel(result.Picture), -1);
    QCOMPARE(result.PixelsDone, qint64(300) * 200);
    QVERIFY(threads == 0 || log.holding > 0);
    QCOMPARE(log.stops.load(), log.holding.load());
    QCOMPARE(log.destroyed, 2 + healthyPolled);
}

// The calculators of one server, each in a group of its own, are of one kin: the tile
// one of them holds is copied to a worker elsewhere, never to its kin, whose server
// would compute the copy only after the tile itself.
void TestTileScheduler::copiesGoToAnotherKin()
{
    std::atomic<int> computed = 0;
    PolledLog log{&computed};
    const std::vector<Tile> tiles = CutIntoTiles(300, 200);
    TileScheduler scheduler(Coordinates(300, 200), 250, tiles);
    // The thread computes its first tile once the healthy calculator computed every
    // pixel but those of the first two tiles (the thread's and the held one): that
    // calculator asks first for what is left.
    log.countedAt = std::int64_t(300) * 200 - 2 * tiles.front().pixels();
    TileWorkers all(Workers({Behaviour{.startsAfter = &log.counted}}, computed));
    for (const bool holdsOn : {true, false}) {
        std::vector<PolledGroup> calculator = PolledWorkers(1, log, -1, QStringLiteral("server:7135"), holdsOn);
        calculator.front().Kin = 0;
        all.Polled.push_back(std::move(calculator.front()));
    }
    const RenderResult result = scheduler.run(std::move(all), KeepGoing);
    QCOMPARE(result.Outcome, RenderResult::Completed);
    QCOMPARE(FirstWrongPixel(result.Picture), -1);
    std::lock_guard lock(log.mutex);
    for (qsizetype i = 0; i < log.started.size(); ++i)
        QVERIFY2(!log.started.mid(i + 1).contains(log.started[i]), "a calculator was given its kin's tile");
}

void TestTileScheduler::tilesAreCutToTheSizeWanted_data()
{
    QTest::addColumn<QList<Tile>>("waiting");
    QTest::addColumn<qint64>("wanted");
    QTest::addColumn<Tile>("cut");
    QTest::addColumn<QList<Tile>>("left");
    const Tile a{0, 0, 64, 64}, b{64, 0, 64, 64}, c{128, 0, 16, 64}, below{0, 64, 64, 64};
    QTest::newRow("as it is") << QList<Tile>{a, b} << qint64(4096) << a << QList<Tile>{b};
    QTest::newRow("joined along its row") << QList<Tile>{a, b, c, below} << qint64(9000) << Tile{0, 0, 144, 64}
                                          << QList<Tile>{below};
    QTest::newRow("joined while that comes nearer") << QList<Tile>{a, b, c} << qint64(7000) << Tile{0, 0, 128, 64}
                                                    << QList<Tile>{c};
    QTest::newRow("never with the next row") << QList<Tile>{c, below} << qint64(100000) << c << QList<Tile>{below};
    QTest::newRow("split by columns") << QList<Tile>{a, b} << qint64(1024) << Tile{0, 0, 16, 64}
                                      << QList<Tile>{{16, 0, 48, 64}, b};
    QTest::newRow("split by lines when narrow") << QList<Tile>{a} << qint64(512) << Tile{0, 0, 64, 8}
                                                << QList<Tile>{{0, 8, 64, 56}};
    QTest::newRow("one pixel at least") << QList<Tile>{a} << qint64(0) << Tile{0, 0, 64, 1}
                                        << QList<Tile>{{0, 1, 64, 63}};
    const Tile a2{0, 64, 64, 64}, b2{64, 64, 64, 64}, a3{0, 128, 64, 64}, b3{64, 128, 64, 64};
    QTest::newRow("joined with the bands below") << QList<Tile>{a, b, a2, b2, a3, b3} << qint64(128 * 128)
                                                 << Tile{0, 0, 128, 128} << QList<Tile>{a3, b3};
    QTest::newRow("with the first lines of a band below")
        << QList<Tile>{a, b, a2, b2} << qint64(128 * 80) << Tile{0, 0, 128, 80} << QList<Tile>{{0, 80, 128, 48}};
    QTest::newRow("a band's rest with the band below")
        << QList<Tile>{{0, 80, 128, 48}, a3, b3} << qint64(128 * 80)
        << Tile{0, 80, 128, 80} << QList<Tile>{{0, 160, 128, 32}};
    QTest::newRow("never with a band of other columns") << QList<Tile>{a, b2} << qint64(100000) << a
                                                        << QList<Tile>{b2};
    const Tile narrow{0, 64, 48, 64}, across{48, 64, 48, 64};
    QTest::newRow("never with a band wider than it") << QList<Tile>{a, narrow, across} << qint64(100000) << a
                                                     << QList<Tile>{narrow, across};
    const Tile half{0, 0, 8192, 64}, halfBelow{0, 64, 8192, 64}, halfLast{0, 128, 8192, 64};
    QTest::newRow("bands below no more than a call carries")
        << QList<Tile>{half, halfBelow, halfLast} << (qint64(1) << 30) << Tile{0, 0, 8192, 128}
        << QList<Tile>{halfLast};
    const Tile full{0, 0, 16384, 64}, fullNext{16384, 0, 16384, 64};
    QTest::newRow("no more than a call carries") << QList<Tile>{full, fullNext} << (qint64(1) << 30) << full
                                                 << QList<Tile>{fullNext};
}

void TestTileScheduler::tilesAreCutToTheSizeWanted()
{
    QFETCH(QList<Tile>, waiting);
    QFETCH(qint64, wanted);
    QFETCH(Tile, cut);
    QFETCH(QList<Tile>, left);
    std::deque<Tile> queue(waiting.begin(), waiting.end());
    QCOMPARE(CutFront(queue, wanted), cut);
    QCOMPARE(QList<Tile>(queue.begin(), queue.end()), left);
}

QTEST_APPLESS_MAIN(TestTileScheduler)
#include "tst_tilescheduler.moc"
