// A real FernolServ in the middle of a very deep pixel: pings and calls that only read
// are answered at once, on every connection, new ones included, and so are the changes
// that reach neither the job's calculator nor what its pixels read; any other change
// waits until that pixel is committed and then takes effect, and its connection keeps
// its order.
#include "CalcServer.h"
#include "CalcPeer.h"

#include "HResult.h"

#include "CalcParams.h"
#include "EscapeCount.h"
#include "OleErrors.h"
#include "StripOrigin.h"
#include "SlowOrbits.h"

#include <QCborArray>
#include <QCborMap>
#include <QElapsedTimer>
#include <QTest>
#include <QtEndian>

#include <climits>
#include <cmath>

// Who sends a change during the job's pixel: the job's own connection, on the job's
// calculator, or another connection, on its own calculator.
enum class Sender { Job, Other };
Q_DECLARE_METATYPE(Sender)

namespace {

constexpr int SlotQueryInterface = 0;
constexpr int SlotInvoke = 6;
constexpr int SlotShutdown = 7;
constexpr int SlotGetCurLine = 14;
constexpr int SlotStartCalc = 16;
constexpr int SlotStopCalc = 17;
constexpr int SlotGetCalculating = 18;
constexpr int SlotGetImStep = 25;
constexpr int SlotSetImStep = 26;
constexpr int SlotGetVPixels = 29;
constexpr int SlotSetAll = 31;
// A bound on a hang, for a reply to a ping or a read while the pixel runs: that it came
// while the pixel ran is shown by what still waits for the pixel afterwards, not by
// its time.
constexpr int AnswerMs = 60000;

QCborMap setAllArgument(const CalcParams& job)
{
    const QByteArray block = WriteCalcParams(job).array().byteArray();
    return {{"vt", 0x2011}, {"dims", QCborArray{QCborArray{0, block.size()}}}, {"data", block}};
}

QByteArray releaseOwnObject()
{
    return frameOfMap({{"v", 1}, {"op", "release"}, {"obj", 1}});
}

// Late binding: the member's dispatch id and the flags, then its arguments.
QByteArray invokeOnOwnObject(qint64 id, int dispId, int flags, const QCborArray& args = {})
{
    QCborArray all{QCborArray{3, dispId}, QCborArray{3, flags}};
    for (const QCborValue& arg : args)
        all.append(arg);
    return callOwnObject(id, SlotInvoke, all);
}

// The cusp at the highest limit: a pixel no test outlasts.
CalcParams endlessPixel()
{
    return {.Cols = 1, .Lines = 1, .CurLine = -1, .IterMax = INT_MAX, .ReStart = slow::CuspRe, .ImStart = slow::CuspIm};
}

} // namespace

class TestMidPixel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qRegisterMetaType<Transport>();
        qRegisterMetaType<Sender>();
    }
    void deepestPixelKeepsAnswering_data();
    void deepestPixelKeepsAnswering();
    void changeWaitsForTheCommitAndKeepsItsOrder();
    void changesPassThePixelUnlessTheyReachTheJob_data();
    void changesPassThePixelUnlessTheyReachTheJob();
    void callOutlivesItsDeadlineInADeepPixel_data();
    void callOutlivesItsDeadlineInADeepPixel();
    void newConnectionIsServedInADeepPixel_data();
    void newConnectionIsServedInADeepPixel();

private:
    // A peer with its own calculator, or null with the reason in `error`.
    static std::unique_ptr<RawPeer> peerWithCalculator(Transport transport, const CalcServer& server, QString& error);
    // Sets the job, starts it and waits until the engine is in its first pixel.
    void startInFirstPixel(RawPeer& job, const CalcParams& params);

    // A server with two peers, each with its calculator: the one that runs the job and
    // another.
    struct JobAndOther {
        explicit JobAndOther(Transport transport);
        ServerSandbox sandbox;
        CalcServer server;
        std::unique_ptr<RawPeer> job, other;
        QString error; // empty when all is ready
    };
};

TestMidPixel::JobAndOther::JobAndOther(Transport transport) : server(sandbox, transport)
{
    error = server.error();
    if (error.isEmpty())
        job = peerWithCalculator(transport, server, error);
    if (job)
        other = peerWithCalculator(transport, server, error);
    if (other)
        error.clear();
    else if (error.isEmpty())
        error = QStringLiteral("no peer");
}

std::unique_ptr<RawPeer> TestMidPixel::peerWithCalculator(Transport transport, const CalcServer& server,
                                                          QString& error)
{
    std::unique_ptr<RawPeer> peer = openRawPeer(transport, server, &error);
    if (!peer)
        return nullptr;
    peer->send(createCalculator());
    error = nextOn(*peer, 10000);
    return error == QLatin1String("reply 1") ? std::move(peer) : nullptr;
}

void TestMidPixel::startInFirstPixel(RawPeer& job, const CalcParams& params)
{
    job.send(callOwnObject(2, SlotSetAll, QCborArray{setAllArgument(params)}));
    job.send(callOwnObject(3, SlotStartCalc));
    QCOMPARE(nextOn(job, 10000), QStringLiteral("reply 2"));
    QCOMPARE(nextOn(job, 10000), QStringLiteral("reply 3"));
    // The engine writes CurLine 0 at the first row: it is in the pixel.
    QCborMap reply;
    for (qint64 id = 4; valueOf(reply).toInteger(-1) != 0; ++id) {
        job.send(callOwnObject(id, SlotGetCurLine));
        QCOMPARE(nextOn(job, AnswerMs, &reply), QStringLiteral("reply %1").arg(id));
    }
}

void TestMidPixel::deepestPixelKeepsAnswering_data()
{
    AddTransportRows();
}

// The cusp's pixel at the highest limit runs for many seconds, some half a minute
// once it runs alone on the plain loop: meanwhile
// pings and reads are answered on the job's connection and on another one, also once
// a put waits on the job's connection for that pixel (which then runs alone).
void TestMidPixel::deepestPixelKeepsAnswering()
{
    QFETCH(Transport, transport);
    JobAndOther peers(transport);
    QVERIFY2(peers.error.isEmpty(), qPrintable(peers.error));
    RawPeer* const job = peers.job.get();
    RawPeer* const other = peers.other.get();

    CalcParams deep;
    deep.Cols = 1;
    deep.Lines = 1;
    deep.CurLine = -1;
    deep.IterMax = INT_MAX;
    deep.ReStart = slow::CuspRe;
    deep.ImStart = slow::CuspIm;
    startInFirstPixel(*job, deep);
    if (QTest::currentTestFailed())
        return;

    QCborMap reply;
    QElapsedTimer during;
    during.start();
    for (qint64 id = 100; during.elapsed() < 1500; id += 2) {
        if (id == 120) // a put from here on, never answered while the pixel runs
            job->send(callOwnObject(99, SlotSetImStep, QCborArray{QCborArray{5, 0.5}}));
        job->send(pingFrame());
        QCOMPARE(nextOn(*job, AnswerMs), QStringLiteral("pong"));
        if (id < 120) {
            job->send(callOwnObject(id, SlotGetCalculating));
            QCOMPARE(nextOn(*job, AnswerMs, &reply), QStringLiteral("reply %1").arg(id));
            QVERIFY(valueOf(reply).toBool());
        }
        other->send(callOwnObject(id + 1, SlotGetCurLine));
        QCOMPARE(nextOn(*other, AnswerMs), QStringLiteral("reply %1").arg(id + 1));
        other->send(pingFrame());
        QCOMPARE(nextOn(*other, AnswerMs), QStringLiteral("pong"));
        QTest::qWait(20);
    }
    QCOMPARE(nextOn(*job, 0), QStringLiteral("silence"));
}

// A put during a deep pixel: answered only after that pixel, and in effect for the rows
// after it; the read sent after it on its connection waits behind it, a ping does not;
// another connection's read is answered meanwhile.
void TestMidPixel::changeWaitsForTheCommitAndKeepsItsOrder()
{
    JobAndOther peers(Transport::Local);
    QVERIFY2(peers.error.isEmpty(), qPrintable(peers.error));
    RawPeer* const job = peers.job.get();
    RawPeer* const other = peers.other.get();

    // Row 0 at the cusp, some 17 million passes; row 1 inside the set too with the old
    // step, outside with the new one.
    CalcParams params;
    params.Cols = 1;
    params.Lines = 2;
    params.CurLine = -1;
    params.IterMax = 16777216; // the highest with a colour step above 0
    params.ReStart = slow::CuspRe;
    params.ImStart = slow::CuspIm;
    params.ReStep = slow::SlowStep;
    params.ImStep = slow::SlowStep;
    const double newImStep = 1.5;
    startInFirstPixel(*job, params);
    if (QTest::currentTestFailed())
        return;
    QCborMap reply;

    // The pong overtakes the put and the read behind it: a put answered at once would
    // have come first.
    job->send(callOwnObject(10, SlotSetImStep, QCborArray{QCborArray{5, newImStep}}));
    job->send(callOwnObject(11, SlotGetImStep));
    job->send(pingFrame());
    QCOMPARE(nextOn(*job, AnswerMs), QStringLiteral("pong"));
    other->send(callOwnObject(20, SlotGetCurLine));
    QCOMPARE(nextOn(*other, AnswerMs), QStringLiteral("reply 20"));

    QCOMPARE(nextOn(*job, 60000), QStringLiteral("reply 10"));
    QCOMPARE(nextOn(*job, AnswerMs, &reply), QStringLiteral("reply 11"));
    QCOMPARE(valueOf(reply).toDouble(), newImStep);
    QCborMap line;
    for (qint64 id = 30; valueOf(line).toInteger() < params.Lines; ++id) {
        job->send(callOwnObject(id, SlotGetCurLine));
        QCOMPARE(nextOn(*job, 60000, &line), QStringLiteral("reply %1").arg(id));
    }
    job->send(callOwnObject(99, SlotGetVPixels));
    QCOMPARE(nextOn(*job, 10000, &reply), QStringLiteral("reply 99"));
    const QByteArray data = reply.value("ret").toMap().value("data").toByteArray();
    QCOMPARE(data.size(), 8);
    const std::int32_t scale = ColourStep(params.IterMax);
    const double x0 = StripOrigin(params.ReStart, params.ColStart, params.ReStep);
    QCOMPARE(qFromLittleEndian<qint32>(data.constData()), ColourValue(params.IterMax, scale));
    // Row 1 with the new step, unless this process stalled for a whole pixel before
    // its put (then it came after row 1's pixel, and row 1 kept the old step).
    const qint32 row1 = qFromLittleEndian<qint32>(data.constData() + 4);
    if (row1 == ColourValue(params.IterMax, scale))
        QWARN("the put came after both pixels");
    else
        QCOMPARE(row1, ColourValue(EscapeCount(x0, newImStep, params.IterMax), scale));
}

void TestMidPixel::changesPassThePixelUnlessTheyReachTheJob_data()
{
    QTest::addColumn<Sender>("sender");
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<bool>("passes");
    // The sender's calculator's ImStep after the change, when it passes.
    QTest::addColumn<double>("imStep");
    const QCborArray imStep{QCborArray{5, 0.5}};
    const QByteArray setImStep = callOwnObject(50, SlotSetImStep, imStep);
    const QByteArray startCalc = callOwnObject(50, SlotStartCalc);
    const QByteArray stopCalc = callOwnObject(50, SlotStopCalc);
    CalcParams other = endlessPixel();
    other.IterMax = 10;
    other.ImStep = 0.25;
    const QByteArray setAll = callOwnObject(50, SlotSetAll, QCborArray{setAllArgument(other)});
    const QByteArray query = callOwnObject(50, SlotQueryInterface, QCborArray{QCborArray{8, IID_IFernolCalc.toString()}});
    constexpr int DispIdImStep = 12, DispIdShutdown = 1;
    const QByteArray latePut = invokeOnOwnObject(50, DispIdImStep, ole::DISPATCH_PROPERTYPUT, imStep);
    const QByteArray lateShutdown = invokeOnOwnObject(50, DispIdShutdown, ole::DISPATCH_METHOD);
    const QByteArray shutdown = callOwnObject(50, SlotShutdown);

    QTest::newRow("put, another calculator") << Sender::Other << setImStep << true << 0.5;
    QTest::newRow("SetAll, another calculator") << Sender::Other << setAll << true << 0.25;
    QTest::newRow("StartCalc, another calculator") << Sender::Other << startCalc << true << 0.0;
    QTest::newRow("StopCalc, another calculator") << Sender::Other << stopCalc << true << 0.0;
    QTest::newRow("QueryInterface, another calculator") << Sender::Other << query << true << 0.0;
    QTest::newRow("late-bound put, another calculator") << Sender::Other << latePut << true << 0.5;
    QTest::newRow("creation") << Sender::Other << createCalculator() << true << 0.0;
    QTest::newRow("release, another calculator") << Sender::Other << releaseOwnObject() << true << 0.0;
    QTest::newRow("Shutdown, another calculator") << Sender::Other << shutdown << false << 0.0;
    QTest::newRow("late-bound Shutdown, another calculator") << Sender::Other << lateShutdown << false << 0.0;
    QTest::newRow("put, the job's calculator") << Sender::Job << setImStep << false << 0.0;
    QTest::newRow("SetAll, the job's calculator") << Sender::Job << setAll << false << 0.0;
    QTest::newRow("StartCalc, the job's calculator") << Sender::Job << startCalc << false << 0.0;
    QTest::newRow("StopCalc, the job's calculator") << Sender::Job << stopCalc << false << 0.0;
    QTest::newRow("QueryInterface, the job's calculator") << Sender::Job << query << false << 0.0;
    QTest::newRow("late-bound put, the job's calculator") << Sender::Job << latePut << false << 0.0;
    QTest::newRow("release, the job's calculator") << Sender::Job << releaseOwnObject() << false << 0.0;
}

// A change sent while the job's pixel is in flight, then a read of the same calculator
// and a ping on the same connection. One that reaches neither the job's calculator nor
// anything its pixels read is served at once, ahead of the ping, as if it had come just
// after the pixel: the read sees its effect and the job is still in that pixel. Any
// other waits for the pixel: the ping is answered first, and the read waits behind it.
void TestMidPixel::changesPassThePixelUnlessTheyReachTheJob()
{
    QFETCH(Sender, sender);
    QFETCH(QByteArray, change);
    QFETCH(bool, passes);
    QFETCH(double, imStep);
    JobAndOther peers(Transport::Local);
    QVERIFY2(peers.error.isEmpty(), qPrintable(peers.error));
    RawPeer* const job = peers.job.get();
    RawPeer* const other = peers.other.get();
    startInFirstPixel(*job, endlessPixel());
    if (QTest::currentTestFailed())
        return;

    RawPeer& peer = sender == Sender::Job ? *job : *other;
    const bool release = change == releaseOwnObject();
    peer.send(change);
    peer.send(callOwnObject(51, SlotGetImStep));
    peer.send(pingFrame());
    QCborMap reply;
    if (!passes) {
        QCOMPARE(nextOn(peer, AnswerMs), QStringLiteral("pong"));
        QCOMPARE(nextOn(peer, 0), QStringLiteral("silence"));
    } else {
        if (!release) // a release has no answer
            QVERIFY(nextOn(peer, AnswerMs, &reply).startsWith(QStringLiteral("reply ")));
        const QString read = nextOn(peer, AnswerMs, &reply);
        if (release) {
            QCOMPARE(read, QStringLiteral("failure %1").arg(ole::RPC_E_DISCONNECTED));
        } else {
            QCOMPARE(read, QStringLiteral("reply 51"));
            QCOMPARE(valueOf(reply).toDouble(), imStep);
        }
        QCOMPARE(nextOn(peer, AnswerMs), QStringLiteral("pong"));
    }
    if (sender == Sender::Job)
        return;
    // Meanwhile the job's pixel has not been committed: the last row its engine wrote
    // is still the first, and the job runs.
    job->send(callOwnObject(60, SlotGetCurLine));
    QCOMPARE(nextOn(*job, AnswerMs, &reply), QStringLiteral("reply 60"));
    QCOMPARE(valueOf(reply).toInteger(-1), 0);
    job->send(callOwnObject(61, SlotGetCalculating));
    QCOMPARE(nextOn(*job, AnswerMs, &reply), QStringLiteral("reply 61"));
    QVERIFY(valueOf(reply).toBool());
}

// A call through a proxy that waits for a pixel at the highest limit: the server answers
// its pings meanwhile, so it succeeds however long the pixel takes. With the default
// deadline (5 s, about the pixel here) and one of 1 s, which the pixel surely outlasts;
// a put on the job's calculator. Each row costs the pixel, some 5 s.
void TestMidPixel::callOutlivesItsDeadlineInADeepPixel_data()
{
    QTest::addColumn<QByteArray>("deadlineMs");
    QTest::addColumn<QByteArray>("pingMs");
    QTest::newRow("default") << QByteArray() << QByteArray();
    QTest::newRow("1 s") << QByteArray("1000") << QByteArray("250");
}

void TestMidPixel::callOutlivesItsDeadlineInADeepPixel()
{
    QFETCH(QByteArray, deadlineMs);
    QFETCH(QByteArray, pingMs);
    const ScopedEnvironment deadline("FERNOL_CALL_TIMEOUT_MS", deadlineMs);
    const ScopedEnvironment pings("FERNOL_CALL_PING_MS", pingMs);
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    ole::ComPtr<IFernolCalc> calc = server.create();

    // Two steps of a double above 1/4 the orbit creeps past 1/2 for 302019828 passes
    // (some seconds), then escapes; one step above, it sticks and runs to the limit.
    CalcParams deep;
    deep.Cols = 1;
    deep.Lines = 2;
    deep.CurLine = -1;
    deep.IterMax = INT_MAX;
    deep.ReStart = std::nextafter(std::nextafter(0.25, 1.0), 1.0);
    QCOMPARE(calc->SetAll(WriteCalcParams(deep)), ole::S_OK);
    QCOMPARE(calc->StartCalc(), ole::S_OK);
    std::int32_t line = -1;
    QVERIFY(pollUntil([&] { return calc->Get_CurLine(&line) == ole::S_OK && line == 0; }));

    // It changes the job's calculator, so it waits for the pixel in flight.
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(calc->Set_ImStep(0.5), ole::S_OK);
    qInfo("the call waited %lld ms", static_cast<long long>(waited.elapsed()));
    if (!deadlineMs.isEmpty())
        QVERIFY(waited.elapsed() > deadlineMs.toInt());
    QCOMPARE(calc->Get_CurLine(&line), ole::S_OK);
    QVERIFY(line >= 0);
}

void TestMidPixel::newConnectionIsServedInADeepPixel_data()
{
    deepestPixelKeepsAnswering_data();
}

// A client that connects while the pixel runs is accepted (and its handshake done) at
// once: its pings are answered, and so is its creation, which reaches no job. One beyond
// the sessions' share is told at once that the server is busy, as at any other time.
void TestMidPixel::newConnectionIsServedInADeepPixel()
{
    QFETCH(Transport, transport);
    // 6 connections: 1 for a peer yet silent, 1 for a handshake, 2 for sessions of each
    // transport.
    const ScopedEnvironment limit("FERNOL_MAX_SESSIONS", "6");
    ServerSandbox sandbox;
    CalcServer server(sandbox, transport);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    QString error;
    std::unique_ptr<RawPeer> job = peerWithCalculator(transport, server, error);
    QVERIFY2(job, qPrintable(error));
    startInFirstPixel(*job, endlessPixel());
    if (QTest::currentTestFailed())
        return;

    std::unique_ptr<RawPeer> fresh = openRawPeer(transport, server, &error);
    QVERIFY2(fresh, qPrintable(error));
    fresh->send(pingFrame());
    QCOMPARE(nextOn(*fresh, AnswerMs), QStringLiteral("pong"));
    fresh->send(createCalculator());
    QCOMPARE(nextOn(*fresh, AnswerMs), QStringLiteral("reply 1"));
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(50);
        fresh->send(pingFrame());
        QCOMPARE(nextOn(*fresh, AnswerMs), QStringLiteral("pong"));
    }
    QCOMPARE(nextOn(*fresh, 0), QStringLiteral("silence"));
    std::unique_ptr<RawPeer> beyond = openRawPeer(transport, server, &error);
    QVERIFY2(beyond, qPrintable(error));
    QCOMPARE(nextOn(*beyond, AnswerMs), QStringLiteral("failure %1").arg(ole::RPC_S_SERVER_TOO_BUSY));
    job->send(callOwnObject(100, SlotGetCalculating));
    QCOMPARE(nextOn(*job, AnswerMs), QStringLiteral("reply 100"));
    fresh->send(pingFrame());
    QCOMPARE(nextOn(*fresh, AnswerMs), QStringLiteral("pong"));
    // The creation still waits: all of the above was served within the pixel.
    QCOMPARE(nextOn(*fresh, 0), QStringLiteral("silence"));
}

QTEST_GUILESS_MAIN(TestMidPixel)
#include "tst_midpixel.moc"
