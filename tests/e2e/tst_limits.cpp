// A real FernolServ at the edge of its resources: a flood of connections under a low
// descriptor limit, and a peer that asks for large replies and never reads them.
#include "CalcServer.h"
#include "RawPeer.h"

#include "OleErrors.h"
#include "RuntimeDirectory.h"

#include <QCborArray>
#include <QCborMap>
#include <QFile>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <sys/resource.h>

namespace {

// The build's sanitizer, if any. AddressSanitizer keeps freed memory in quarantine
// (256 MB), so the server's memory means nothing there; UndefinedBehaviorSanitizer opens
// a pipe to check memory it reads, so in a process out of descriptors its own checks fail.
const QString Sanitizer = QStringLiteral(FERNOL_SANITIZER);
const bool MemoryMeasurable = Sanitizer != QLatin1String("address");

constexpr int SlotGetVPixels = 29;
constexpr int SlotSetVPixels = 30;

// A field of /proc/PID/status, in kB: VmRSS now, VmHWM the peak so far.
qint64 memoryKb(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A pixel buffer as the wire carries it: VT_ARRAY | VT_UI1.
QCborMap pixelBuffer(qint64 bytes)
{
    return {{"vt", 0x2011}, {"dims", QCborArray{QCborArray{0, bytes}}}, {"data", QByteArray(bytes, '\x11')}};
}

bool answeredWith(RawPeer& peer, qint64 id)
{
    QCborValue item;
    return peer.next(item, 10000) == RawPeer::Next::Frame && item.toMap().value("id").toInteger() == id
           && item.toMap().value("hr").toInteger() == 0;
}

// A calculator created and called on each listener of the server.
bool bothListenersServe(const CalcServer& server)
{
    try {
        ole::ComPtr<IFernolCalc> local = CoFernolCalc::Create();
        ole::ComPtr<IFernolCalc> remote = CoFernolCalc::CreateRemote(server.machine());
        return local->Set_Cols(3) == ole::S_OK && remote->Set_Cols(4) == ole::S_OK;
    } catch (const ole::EOleSysError&) {
        return false;
    }
}

} // namespace

class TestLimits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void floodKeepsBothListeners_data();
    void floodKeepsBothListeners();
    void nonReadingPeerIsCutOff_data();
    void nonReadingPeerIsCutOff();
};

void TestLimits::initTestCase()
{
    // The flood holds some 600 sockets on this side.
    rlimit limit {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_cur = limit.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    if (limit.rlim_cur < 1024)
        QSKIP("this process may not hold the sockets of a flood");
}

void TestLimits::floodKeepsBothListeners_data()
{
    QTest::addColumn<QByteArray>("maxSessions");
    QTest::addColumn<QString>("said");
    // Allowed more sessions than descriptors, the server runs out of them.
    QTest::newRow("out of descriptors") << QByteArray("100000") << "out of file descriptors";
    // Its own limit (the descriptors less a reserve) keeps it below that.
    QTest::newRow("at the session limit") << QByteArray() << "connections, the most this server holds";
}

void TestLimits::floodKeepsBothListeners()
{
    QFETCH(QByteArray, maxSessions);
    QFETCH(QString, said);
    if (!maxSessions.isEmpty() && Sanitizer == QLatin1String("undefined"))
        QSKIP("the sanitizer itself needs descriptors");
    constexpr int DescriptorLimit = 256;
    constexpr int Flood = 300; // per transport
    ServerSandbox sandbox;
    const ScopedEnvironment sessions("FERNOL_MAX_SESSIONS", maxSessions);
    // The flood's TCP connections never begin their handshake and count as sessions
    // until the handshake deadline drops them: long enough that the server stays full
    // for the whole test, however slowly it goes.
    const ScopedEnvironment handshakes("FERNOL_CONNECT_TIMEOUT_MS", "600000");
    sandbox.setDescriptorLimit(DescriptorLimit);
    // Started by hand with --listen: it serves the local socket and TCP.
    CalcServer server(sandbox, Transport::Tcp);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    const QString socketPath = rpc::localSocketPath(CLASS_FernolCalc);
    QVERIFY(bothListenersServe(server));

    std::vector<std::unique_ptr<QLocalSocket>> locals;
    std::vector<std::unique_ptr<QTcpSocket>> tcps;
    const quint16 port = server.machine().section(':', 1).toUShort();
    for (int i = 0; i < Flood; ++i) {
        locals.push_back(std::make_unique<QLocalSocket>());
        locals.back()->connectToServer(socketPath);
        tcps.push_back(std::make_unique<QTcpSocket>());
        tcps.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    QByteArray output;
    const auto hasSaid = [&] {
        output += server.process()->readAll();
        return output.contains(said.toLatin1());
    };
    // Checked last, after what the user would meet.
    const bool saidInTime = pollUntil(hasSaid, 60000);
    if (maxSessions.isEmpty()) {
        // Beyond its limit a connection is closed instead of being left to wait: once
        // every connection of the flood is settled, few enough stay open, and one more
        // of either kind is closed.
        int open = 0;
        const bool closed = pollUntil([&] {
            open = 0;
            for (const auto& socket : locals) {
                if (socket->state() == QLocalSocket::ConnectingState)
                    return false;
                open += socket->state() == QLocalSocket::ConnectedState;
            }
            return open <= DescriptorLimit - 64;
        }, 60000);
        QVERIFY2(closed, qPrintable(QString::number(open)));
        // One more of either kind is closed, or served if the flood left room (its
        // connections settle in their own time): never left to wait.
        for (const Transport more : {Transport::Local, Transport::Tcp}) {
            QString error;
            std::unique_ptr<RawPeer> peer = RawPeer::open(more, server, &error);
            if (!peer)
                continue; // closed during its handshake
            peer->send(pingFrame());
            const QString answer = nextOn(*peer, 60000);
            QVERIFY2(answer == QLatin1String("closed") || answer == QLatin1String("pong"), qPrintable(answer));
        }
    }
    QVERIFY(QFile::exists(socketPath));

    locals.clear();
    tcps.clear();
    QVERIFY(pollUntil([&] { return bothListenersServe(server); }, 20000));
    QVERIFY(QFile::exists(socketPath));
    QCOMPARE(server.process()->state(), QProcess::Running);
    hasSaid();
    QVERIFY2(saidInTime, output.constData());
    QCOMPARE(output.count(said.toLatin1()), 1);
}

void TestLimits::nonReadingPeerIsCutOff_data()
{
    AddTransportRows();
}

void TestLimits::nonReadingPeerIsCutOff()
{
    QFETCH(Transport, transport);
    constexpr qint64 PixelBytes = 4 * 2000 * 2000;
    // Each get makes the server build and encrypt 16 MB before it reads again: on a
    // loaded machine the other client's call may wait past the default deadline for
    // that, which is not what this test is about.
    const ScopedEnvironment patience("FERNOL_CALL_TIMEOUT_MS", "120000");
    ServerSandbox sandbox;
    CalcServer server(sandbox, transport);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    const qint64 pid = server.process()->processId();
    ole::ComPtr<IFernolCalc> other = server.create();
    QCOMPARE(other->Set_Cols(7), ole::S_OK);
    const qint64 before = memoryKb(pid, "VmRSS");

    QString error;
    std::unique_ptr<RawPeer> peer = RawPeer::open(transport, server, &error);
    QVERIFY2(peer, qPrintable(error));
    peer->send(createCalculator());
    QVERIFY(answeredWith(*peer, 1));
    peer->send(callOwnObject(2, SlotSetVPixels, {pixelBuffer(PixelBytes)}));
    QVERIFY(answeredWith(*peer, 2));

    // 150 gets of the buffer, about 2.4 GB of replies, and not one read; the others are
    // served in between.
    for (int batch = 0; batch < 15 && peer->connected(); ++batch) {
        for (int i = 0; i < 10; ++i)
            peer->send(callOwnObject(3 + 10 * batch + i, SlotGetVPixels, {}));
        std::int32_t cols = 0;
        QCOMPARE(other->Get_Cols(&cols), ole::S_OK);
        QCOMPARE(cols, 7);
    }
    QCborValue item;
    RawPeer::Next next = RawPeer::Next::Frame;
    while (next == RawPeer::Next::Frame)
        next = peer->next(item, 10000);
    QCOMPARE(next, RawPeer::Next::Closed);

    const qint64 peak = memoryKb(pid, "VmHWM");
    qint64 after = memoryKb(pid, "VmRSS");
    const bool back =
        !MemoryMeasurable || pollUntil([&] { return (after = memoryKb(pid, "VmRSS")) <= before + 50 * 1024; });
    qInfo("server memory: %lld kB before, %lld kB at the peak, %lld kB after the cut", before, peak, after);
    QVERIFY(back);
    QVERIFY2(!MemoryMeasurable || peak < before + 400 * 1024, "the peer was cut off late");
    std::int32_t cols = 0;
    QCOMPARE(other->Get_Cols(&cols), ole::S_OK);
    QCOMPARE(server.process()->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestLimits)
#include "tst_limits.moc"
