// How a client's call waits: pings a silent server at its own short period, gives up
// after the call deadline of silence, takes every frame or part of one as a sign of
// life, and runs the program's wait hook while it waits.
#include "BlockedWait.h"
#include "Channel.h"
#include "Frame.h"
#include "Message.h"
#include "RpcTestSupport.h"
#include "TestInterface.h"
#include "VariantCodec.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace ole;
using namespace std::chrono_literals;

namespace {

enum class Answer {
    PongsThenReply, // answers each ping, the reply comes after `hold`
    Silent,         // answers nothing after the creation
    Trickle,        // answers no ping; after `hold` the reply comes a few bytes at a time
};

} // namespace
// The macro specialises a template of Qt's and must stand at global scope, so the unnamed
// namespace closes before it and opens again after; addColumn and QFETCH need the type declared.
Q_DECLARE_METATYPE(Answer)
namespace {

constexpr int TrickleBytes = 3;
// Must stay under the 300 ms deadline the test sets, so that the next piece arrives before the
// silence has lasted long enough to end the call.
constexpr int TrickleGapMs = 100;

void writeNow(QLocalSocket& socket, const QByteArray& bytes)
{
    // This thread runs no event loop, so without the flush the small pieces could sit in the
    // socket's buffer and leave together.
    socket.write(bytes);
    socket.flush();
}

// A peer on its own thread that speaks the protocol as scripted: it answers the
// creation, then holds the call's reply as `answer` says.
class ScriptedServer : public QThread
{
public:
    ScriptedServer(QString path, Answer answer, int holdMs) : path_(std::move(path)), answer_(answer), holdMs_(holdMs)
    {
        // Returning only after run has called listen lets the test connect at once.
        start();
        ready_.acquire();
    }
    // run ends when the client is gone, or when none came within 5 s, so a test must drop its
    // channel before this.
    ~ScriptedServer() override { wait(); }

    int pings() const { return pings_; }

protected:
    void run() override
    {
        QLocalServer server;
        server.listen(path_);
        ready_.release();
        if (!server.waitForNewConnection(5000))
            return;
        std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
        std::uint64_t callId = 0;
        QElapsedTimer held;
        while (socket->state() == QLocalSocket::ConnectedState) {
            // The short wait lets the loop look at the hold time about every 10 ms even when the
            // client sends nothing.
            socket->waitForReadyRead(10);
            for (FrameRead frame = rpc::readFrame(*socket); frame.status == FrameRead::Ready;
                 frame = rpc::readFrame(*socket)) {
                const std::optional<rpc::Message> message = rpc::parseMessage(frame.item, nullptr);
                if (!message)
                    return;
                if (const auto* create = std::get_if<rpc::CreateRequest>(&*message))
                    writeNow(*socket, rpc::encodeFrame(rpc::toCbor(rpc::Reply{create->id, 0, 1, {}, {}, {}})));
                // The reply is not sent here: the id and the clock mark it as owed, and pings go
                // on being read until it is due.
                if (const auto* call = std::get_if<rpc::CallRequest>(&*message)) {
                    callId = call->id;
                    held.start();
                }
                // Pings count in every mode, so a row can ask for them even where no pong is sent.
                if (std::holds_alternative<rpc::Ping>(*message)) {
                    ++pings_;
                    if (answer_ == Answer::PongsThenReply)
                        writeNow(*socket, rpc::encodeFrame(rpc::toCbor(rpc::Pong{})));
                }
            }
            if (callId == 0 || held.elapsed() < holdMs_ || answer_ == Answer::Silent)
                continue;
            QCborValue ret;
            rpc::encodeVariant(Variant::fromI4(42), ret);
            const QByteArray reply = rpc::encodeFrame(rpc::toCbor(rpc::Reply{callId, 0, 0, ret, {}, {}}));
            if (answer_ == Answer::PongsThenReply) {
                writeNow(*socket, reply);
            } else {
                // mid cuts the last piece to what is left: 10 bytes would go as 3, 3, 3 and 1.
                // Pings that come meanwhile stay unread until the reply is out, so the row's count
                // rests mainly on the hold before it.
                for (qsizetype at = 0; at < reply.size(); at += TrickleBytes) {
                    writeNow(*socket, reply.mid(at, TrickleBytes));
                    QThread::msleep(TrickleGapMs);
                }
            }
            callId = 0;
        }
    }

private:
    using FrameRead = rpc::FrameRead;
    QString path_;
    Answer answer_;
    int holdMs_;
    QSemaphore ready_;
    std::atomic<int> pings_{0};
};

} // namespace

class TestCallWait : public QObject
{
    Q_OBJECT
private slots:
    void waitsWhileTheServerLives_data();
    void waitsWhileTheServerLives();
    void hookRunsOnlyOnItsOwnThread();

private:
    QTemporaryDir dir_;
};

void TestCallWait::waitsWhileTheServerLives_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("leastPings");
    QTest::addColumn<int>("leastHooks");

    // Deadline 300 ms, pings every 50 ms, the hook every 100 ms.
    QTest::newRow("quick answer") << Answer::PongsThenReply << 0 << int(S_OK) << 0 << 0;
    // 1000 ms of holding gives room for about 20 pings and 10 hook runs; asking for half leaves
    // slack for a slow machine, while the hold is over three times the deadline.
    QTest::newRow("pongs keep a long call") << Answer::PongsThenReply << 1000 << int(S_OK) << 10 << 5;
    QTest::newRow("silence ends it at the deadline") << Answer::Silent << 0 << int(RPC_S_CALL_FAILED) << 3 << 2;
    // The 200 ms before the first bytes stay below the deadline, and gaps of 100 ms follow, so
    // partial frames alone keep the call alive.
    QTest::newRow("an answer still coming keeps it") << Answer::Trickle << 200 << int(S_OK) << 3 << 5;
}

void TestCallWait::waitsWhileTheServerLives()
{
    QFETCH(Answer, answer);
    QFETCH(int, holdMs);
    QFETCH(int, code);
    QFETCH(int, leastPings);
    QFETCH(int, leastHooks);
    EnvironmentOverride deadline("FERNOL_CALL_TIMEOUT_MS", "300");
    EnvironmentOverride period("FERNOL_CALL_PING_MS", "50");
    int hooks = 0;
    bool hookInWait = true;
    rpc::BlockedWait::setHook([&] {
        ++hooks;
        hookInWait = hookInWait && rpc::BlockedWait::active();
    });

    const QString path = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    ScriptedServer server(path, answer, holdMs);
    std::shared_ptr<rpc::Channel> channel;
    QCOMPARE(rpc::Channel::connectLocal(path, 1s, channel), S_OK);
    const rpc::Channel::Result created = channel->create(CLSID_Test, IID_ITest);
    QCOMPARE(created.hr, S_OK);
    // The creation is answered at once, so the hook runs counted later belong to the call alone.
    QCOMPARE(hooks, 0);

    QElapsedTimer clock;
    clock.start();
    // The scripted server looks at neither slot nor arguments, so slot 7 with none will do.
    const rpc::Channel::Result result = channel->call(created.obj, IID_ITest, 7, {});
    const qint64 waited = clock.elapsed();
    // The hook refers to locals of this function, so it goes before the checks below, which can
    // return early.
    rpc::BlockedWait::setHook({});
    QVERIFY(!rpc::BlockedWait::active());

    QCOMPARE(result.hr, HRESULT(code));
    if (code == S_OK)
        QCOMPARE(result.ret.i4(), 42);
    else
        QVERIFY2(waited >= 300 && waited < 2000, qPrintable(QString::number(waited)));
    // A call given up after silence leaves the channel closed; an answered one leaves it open.
    QCOMPARE(channel->isOpen(), code == S_OK);
    QVERIFY2(server.pings() >= leastPings, qPrintable(QString::number(server.pings())));
    QVERIFY2(hooks >= leastHooks, qPrintable(QString::number(hooks)));
    QVERIFY(hookInWait);
    channel->close();
}

// A wait on another thread (a worker's own channel) leaves the window's hook alone.
void TestCallWait::hookRunsOnlyOnItsOwnThread()
{
    EnvironmentOverride deadline("FERNOL_CALL_TIMEOUT_MS", "300");
    std::atomic<int> hooks{0};
    rpc::BlockedWait::setHook([&] { ++hooks; });
    const QString path = dir_.filePath(QStringLiteral("worker"));
    ScriptedServer server(path, Answer::Silent, 0);
    // Starts as success so that a worker that could not connect fails the check below instead of
    // passing it. Waiting for the worker makes the plain variable readable there.
    HRESULT hr = S_OK;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        std::shared_ptr<rpc::Channel> channel;
        if (FAILED(rpc::Channel::connectLocal(path, 1s, channel)))
            return;
        const rpc::Channel::Result created = channel->create(CLSID_Test, IID_ITest);
        hr = channel->call(created.obj, IID_ITest, 7, {}).hr;
    }));
    worker->start();
    worker->wait();
    rpc::BlockedWait::setHook({});
    QCOMPARE(hr, RPC_S_CALL_FAILED);
    QCOMPARE(hooks.load(), 0);
}

QTEST_GUILESS_MAIN(TestCallWait)
#include "tst_callwait.moc"
