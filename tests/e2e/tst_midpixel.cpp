// A real FernolServ in the middle of a very deep pixel: pings and calls that only read
// are answered at once, on every connection, new ones included; a call that may change
// state waits until that pixel is committed and then takes effect, and its connection
// keeps its order.
#include "CalcServer.h"
#include "RawPeer.h"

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

namespace {

constexpr int SlotGetCurLine = 14;
constexpr int SlotStartCalc = 16;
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

} // namespace

class TestMidPixel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Transport>(); }
    void deepestPixelKeepsAnswering_data();
    void deepestPixelKeepsAnswering();
    void changeWaitsForTheCommitAndKeepsItsOrder();
    void callOutlivesItsDeadlineInADeepPixel_data();
    void callOutlivesItsDeadlineInADeepPixel();
    void newConnectionIsServedInADeepPixel_data();
    void newConnectionIsServedInADeepPixel();

private:
    // A peer with its own calculator, or null with the reason in `error`.
    std::unique_ptr<RawPeer> peerWithCalculator(Transport transport, const CalcServer& server, QString& error);
    // Sets the job, starts it and waits until the engine is in its first pixel.
    void startInFirstPixel(RawPeer& job, const CalcParams& params);
};

std::unique_ptr<RawPeer> TestMidPixel::peerWithCalculator(Transport transport, const CalcServer& server,
                                                          QString& error)
{
    std::unique_ptr<RawPeer> peer = RawPeer::open(transport, server, &error);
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
    ServerSandbox sandbox;
    CalcServer server(sandbox, transport);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    QString error;
    std::unique_ptr<RawPeer> job = peerWithCalculator(transport, server, error);
    QVERIFY2(job, qPrintable(error));
    std::unique_ptr<RawPeer> other = peerWithCalculator(transport, server, error);
    QVERIFY2(other, qPrintable(error));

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
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    QString error;
    std::unique_ptr<RawPeer> job = peerWithCalculator(Transport::Local, server, error);
    QVERIFY2(job, qPrintable(error));
    std::unique_ptr<RawPeer> other = peerWithCalculator(Transport::Local, server, error);
    QVERIFY2(other, qPrintable(error));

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

// A call through a proxy that waits for a pixel at the highest limit: the server answers
// its pings meanwhile, so it succeeds however long the pixel takes. With the default
// deadline (5 s, about the pixel here) and one of 1 s, which the pixel surely outlasts;
// a put on the job's calculator, and the creation of a calculator by a client that
// connects while the pixel runs. Each row costs the pixel, some 5 s.
void TestMidPixel::callOutlivesItsDeadlineInADeepPixel_data()
{
    QTest::addColumn<QByteArray>("deadlineMs");
    QTest::addColumn<QByteArray>("pingMs");
    QTest::addColumn<bool>("creation");
    QTest::newRow("default") << QByteArray() << QByteArray() << false;
    QTest::newRow("1 s") << QByteArray("1000") << QByteArray("250") << false;
    QTest::newRow("creation, 1 s") << QByteArray("1000") << QByteArray("250") << true;
}

void TestMidPixel::callOutlivesItsDeadlineInADeepPixel()
{
    QFETCH(QByteArray, deadlineMs);
    QFETCH(QByteArray, pingMs);
    QFETCH(bool, creation);
    const ScopedEnvironment deadline("FERNOL_CALL_TIMEOUT_MS", deadlineMs);
    // A creation's own deadline for silence.
    const ScopedEnvironment creationDeadline("FERNOL_CONNECT_TIMEOUT_MS", deadlineMs);
    const ScopedEnvironment pings("FERNOL_CALL_PING_MS", pingMs);
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    ole::ComPtr<IFernolCalc> calc = server.create();

    // Two steps of a double above 1/4 the orbit creeps past 1/2 for 302019828 passes
    // (some seconds), then escapes; one step above, it sticks and runs to the limit.
    CalcParams deep;
    deep.Cols = 1;
    // A creation is two changes (create, then QueryInterface): the second would wait for
    // a second row's pixel.
    deep.Lines = creation ? 1 : 2;
    deep.CurLine = -1;
    deep.IterMax = INT_MAX;
    deep.ReStart = std::nextafter(std::nextafter(0.25, 1.0), 1.0);
    QCOMPARE(calc->SetAll(WriteCalcParams(deep)), ole::S_OK);
    QCOMPARE(calc->StartCalc(), ole::S_OK);
    std::int32_t line = -1;
    QVERIFY(pollUntil([&] { return calc->Get_CurLine(&line) == ole::S_OK && line == 0; }));

    // Either changes state, so it waits for the pixel in flight.
    QElapsedTimer waited;
    waited.start();
    if (creation) {
        ole::ComPtr<IFernolCalc> fresh;
        try {
            fresh = server.create();
        } catch (const ole::EOleSysError& e) {
            QFAIL(qPrintable(QStringLiteral("the creation failed after %1 ms: %2").arg(waited.elapsed()).arg(e.what())));
        }
        ole::VARIANT_BOOL calculating = ole::VARIANT_TRUE;
        QCOMPARE(fresh->Get_Calculating(&calculating), ole::S_OK);
        QCOMPARE(calculating, ole::VARIANT_FALSE);
    } else {
        QCOMPARE(calc->Set_ImStep(0.5), ole::S_OK);
    }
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
// once: its pings are answered, its creation waits for the pixel like any change. One
// beyond the session limit is refused at once, as at any other time.
void TestMidPixel::newConnectionIsServedInADeepPixel()
{
    QFETCH(Transport, transport);
    const ScopedEnvironment limit("FERNOL_MAX_SESSIONS", "2");
    ServerSandbox sandbox;
    CalcServer server(sandbox, transport);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    QString error;
    std::unique_ptr<RawPeer> job = peerWithCalculator(transport, server, error);
    QVERIFY2(job, qPrintable(error));
    const CalcParams deep{
        .Cols = 1, .Lines = 1, .CurLine = -1, .IterMax = INT_MAX, .ReStart = slow::CuspRe, .ImStart = slow::CuspIm};
    startInFirstPixel(*job, deep);
    if (QTest::currentTestFailed())
        return;

    std::unique_ptr<RawPeer> fresh = RawPeer::open(transport, server, &error);
    QVERIFY2(fresh, qPrintable(error));
    fresh->send(pingFrame());
    QCOMPARE(nextOn(*fresh, AnswerMs), QStringLiteral("pong"));
    fresh->send(createCalculator());
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(50);
        fresh->send(pingFrame());
        QCOMPARE(nextOn(*fresh, AnswerMs), QStringLiteral("pong"));
    }
    QCOMPARE(nextOn(*fresh, 0), QStringLiteral("silence"));
    std::unique_ptr<RawPeer> beyond = RawPeer::open(transport, server, &error);
    if (beyond)
        QCOMPARE(nextOn(*beyond, AnswerMs), QStringLiteral("closed"));
    job->send(callOwnObject(100, SlotGetCalculating));
    QCOMPARE(nextOn(*job, AnswerMs), QStringLiteral("reply 100"));
    fresh->send(pingFrame());
    QCOMPARE(nextOn(*fresh, AnswerMs), QStringLiteral("pong"));
    // The creation still waits: all of the above was served within the pixel.
    QCOMPARE(nextOn(*fresh, 0), QStringLiteral("silence"));
}

QTEST_GUILESS_MAIN(TestMidPixel)
#include "tst_midpixel.moc"
