// A real FernolServ at the edge of its resources: a flood of connections under a low
// descriptor limit, and a peer that asks for large replies and never reads them.
#include "CalcServer.h"
#include "CalcPeer.h"

#include "HResult.h"
#include "KeyFile.h"
#include "OleErrors.h"
#include "RuntimeDirectory.h"
#include "TlsSettings.h"

#include <QCborArray>
#include <QCborMap>
#include <QFile>
#include <QLocalSocket>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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

bool createsOn(const QString& machine)
{
    try {
        ole::ComPtr<IFernolCalc> remote = CoFernolCalc::CreateRemote(machine);
        return remote->Set_Cols(4) == ole::S_OK;
    } catch (const ole::EOleSysError&) {
        return false;
    }
}

// What a creation raised: its code and text, S_OK when it worked; the calculator made
// goes into `kept`.
std::pair<ole::HRESULT, QString> creation(Transport transport, const CalcServer& server,
                                          std::vector<ole::ComPtr<IFernolCalc>>& kept)
{
    try {
        kept.push_back(transport == Transport::Local ? CoFernolCalc::Create() : CoFernolCalc::CreateRemote(server.machine()));
        return {ole::S_OK, QString()};
    } catch (const ole::EOleSysError& error) {
        return {error.ErrorCode, QString::fromUtf8(error.what())};
    }
}

// A TCP connection from 127.0.0.`host` (all of 127/8 is this machine's) to the server's
// loopback port, or -1. `wait`: connected when this returns.
int connectFrom(int host, quint16 port, bool wait)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F000000u | quint32(host));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0
        || (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed the connection on `fd`; reads nothing.
bool closedByServer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Of `fds`, those the server has closed are closed here too and set to -1: how many.
int closeThoseClosedByServer(std::vector<int>& fds)
{
    int closed = 0;
    for (int& fd : fds) {
        if (fd >= 0 && closedByServer(fd)) {
            ::close(fd);
            fd = -1;
            ++closed;
        }
    }
    return closed;
}

// Like pollUntil, but dispatching no events: a handshake the test holds stays where it is.
template <typename Condition>
bool holdUntil(Condition condition, int deadlineMs)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A client's TLS on a connection made already, with the sandbox's key.
void configureKeyed(QSslSocket& socket, const QByteArray& key)
{
    socket.setSslConfiguration(rpc::pskConfiguration());
    QObject::connect(&socket, &QSslSocket::preSharedKeyAuthenticationRequired,
                     [key](QSslPreSharedKeyAuthenticator* authenticator) {
                         authenticator->setIdentity(rpc::PskIdentity);
                         authenticator->setPreSharedKey(key);
                     });
}

// The reply to the frame sent on `socket`, a map; empty when none came.
QCborMap replyOn(QSslSocket& socket)
{
    QByteArray bytes;
    while (socket.waitForReadyRead(10000) || socket.bytesAvailable() > 0) {
        bytes += socket.readAll();
        if (bytes.size() < 4)
            continue;
        const quint32 length = quint8(bytes[0]) | quint8(bytes[1]) << 8 | quint8(bytes[2]) << 16 | quint32(quint8(bytes[3])) << 24;
        if (quint32(bytes.size() - 4) >= length)
            return QCborValue::fromCbor(bytes.mid(4, length)).toMap();
    }
    return {};
}

} // namespace

class TestLimits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void floodWithoutKeyTakesNothingFromUsers();
    void silentFloodLeavesOthersTheirHandshake_data();
    void silentFloodLeavesOthersTheirHandshake();
    void peersThatLeaveTakeNoHandshake();
    void busyServerSaysSo_data();
    void busyServerSaysSo();
    void floodKeepsBothListeners_data();
    void floodKeepsBothListeners();
    void nonReadingPeerHoldsOneReply_data();
    void nonReadingPeerHoldsOneReply();
    void outputBudgetClosesTheLargestFirst_data();
    void outputBudgetClosesTheLargestFirst();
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

void TestLimits::floodWithoutKeyTakesNothingFromUsers()
{
    // More plain TCP connections than the server holds connections, none with a
    // handshake: they may take the handshakes' share, never the sessions'.
    constexpr int Flood = 600;
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Tcp);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    const quint16 port = server.machine().section(':', 1).toUShort();
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < Flood; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    for (auto& socket : flood)
        socket->waitForConnected(10000);
    std::vector<ole::ComPtr<IFernolCalc>> kept;
    for (int i = 0; i < 10; ++i) {
        for (const Transport transport : {Transport::Local, Transport::Tcp}) {
            const auto [hr, text] = creation(transport, server, kept);
            QVERIFY2(hr == ole::S_OK, qPrintable(QStringLiteral("%1 client %2: %3")
                                                     .arg(transport == Transport::Local ? "local" : "keyed")
                                                     .arg(i)
                                                     .arg(text)));
            QCOMPARE(kept.back()->Set_Cols(i), ole::S_OK);
        }
    }
    QCOMPARE(server.process()->state(), QProcess::Running);
}

void TestLimits::silentFloodLeavesOthersTheirHandshake_data()
{
    QTest::addColumn<int>("client");      // 127.0.0.N
    QTest::addColumn<QList<int>>("flood"); // taken in turn
    QTest::addColumn<bool>("clientBegins");
    // A keyed client that is slow to send its first bytes, while every connection the
    // server closes comes again at once from elsewhere.
    QTest::newRow("silent client, flood from one other address") << 1 << QList<int>{2} << false;
    QTest::newRow("silent client, flood from four other addresses") << 1 << QList<int>{2, 3, 4, 5} << false;
    // One that began its handshake, and a flood from its own address that never does.
    QTest::newRow("client that began, flood from its own address") << 2 << QList<int>{2} << true;
}

void TestLimits::silentFloodLeavesOthersTheirHandshake()
{
    QFETCH(int, client);
    QFETCH(QList<int>, flood);
    QFETCH(bool, clientBegins);
    // 64 connections: 8 for peers that have sent nothing yet.
    const ScopedEnvironment sessions("FERNOL_MAX_SESSIONS", "64");
    constexpr int Share = 8;
    constexpr int FloodSize = 4 * Share;
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Tcp);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    const quint16 port = server.machine().section(':', 1).toUShort();

    const int clientFd = connectFrom(client, port, true);
    QVERIFY(clientFd >= 0);
    QSslSocket keyed;
    configureKeyed(keyed, rpc::readKeyFile(qEnvironmentVariable("FERNOL_KEY_FILE")));
    QVERIFY(keyed.setSocketDescriptor(clientFd));
    if (clientBegins) {
        // The server has its first bytes and has answered them; the rest of its
        // handshake waits for this test.
        keyed.startClientEncryption();
        keyed.flush();
        pollfd answered{clientFd, POLLIN, 0};
        QCOMPARE(::poll(&answered, 1, 10000), 1);
    }
    std::vector<int> floodFds;
    for (int i = 0; i < FloodSize; ++i) {
        floodFds.push_back(connectFrom(flood[i % flood.size()], port, false));
        QVERIFY(floodFds.back() >= 0);
    }
    // Once the server has taken all of them, it holds just its share of silent ones:
    // all it closed are counted, the client's connection too if it went.
    const int toClose = FloodSize + (clientBegins ? 0 : 1) - Share;
    int closed = 0;
    bool clientClosed = false;
    const bool settled = holdUntil([&] {
        closed += closeThoseClosedByServer(floodFds);
        if (!clientBegins && !clientClosed && closedByServer(clientFd)) {
            clientClosed = true;
            ++closed;
        }
        return closed >= toClose;
    }, 60000);
    QVERIFY2(settled, qPrintable(QStringLiteral("%1 of %2 closed").arg(closed).arg(toClose)));
    QVERIFY2(!clientClosed, "the flood pushed out the client's connection");

    // The client goes on: its handshake completes, and it is served.
    if (!clientBegins)
        keyed.startClientEncryption();
    QVERIFY2(keyed.waitForEncrypted(10000), qPrintable(keyed.errorString()));
    keyed.write(createCalculator());
    const QCborMap reply = replyOn(keyed);
    QCOMPARE(reply.value("id").toInteger(), 1);
    QCOMPARE(reply.value("hr").toInteger(), 0);
    for (const int fd : floodFds)
        if (fd >= 0)
            ::close(fd);
}

void TestLimits::peersThatLeaveTakeNoHandshake()
{
    // 64 connections: 8 for handshakes under way.
    const ScopedEnvironment sessions("FERNOL_MAX_SESSIONS", "64");
    constexpr int Share = 8;
    constexpr int Clients = 6; // more than half of that share
    constexpr int Leaving = 4 * Share;
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Tcp);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    const quint16 port = server.machine().section(':', 1).toUShort();
    const QByteArray key = rpc::readKeyFile(qEnvironmentVariable("FERNOL_KEY_FILE"));

    // Keyed clients whose handshakes the server has answered; the rest waits for this test.
    std::vector<std::unique_ptr<QSslSocket>> keyed;
    for (int i = 0; i < Clients; ++i) {
        const int fd = connectFrom(1, port, true);
        QVERIFY(fd >= 0);
        keyed.push_back(std::make_unique<QSslSocket>());
        configureKeyed(*keyed.back(), key);
        QVERIFY(keyed.back()->setSocketDescriptor(fd));
        keyed.back()->startClientEncryption();
        keyed.back()->flush();
        pollfd answered{fd, POLLIN, 0};
        QCOMPARE(::poll(&answered, 1, 10000), 1);
    }
    // Peers elsewhere that connect and leave without a word (they only shut down their
    // side, so that the server's close can be seen).
    std::vector<int> leaving;
    for (int i = 0; i < Leaving; ++i) {
        leaving.push_back(connectFrom(2, port, true));
        QVERIFY(leaving.back() >= 0);
        QCOMPARE(::shutdown(leaving.back(), SHUT_WR), 0);
    }
    int closed = 0;
    const bool allClosed = holdUntil([&] {
        closed += closeThoseClosedByServer(leaving);
        return closed == Leaving;
    }, 60000);
    QVERIFY2(allClosed, qPrintable(QStringLiteral("%1 of %2 closed").arg(closed).arg(Leaving)));
    for (auto& socket : keyed)
        QVERIFY2(socket->waitForEncrypted(10000), qPrintable(socket->errorString()));
}

void TestLimits::busyServerSaysSo_data()
{
    AddTransportRows();
}

void TestLimits::busyServerSaysSo()
{
    QFETCH(Transport, transport);
    // 16 connections: 2 silent so far, 2 for handshakes, 6 each for local and keyed
    // sessions.
    const ScopedEnvironment sessions("FERNOL_MAX_SESSIONS", "16");
    ServerSandbox sandbox;
    CalcServer server(sandbox, transport);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    std::vector<ole::ComPtr<IFernolCalc>> kept;
    // The server's start was probed through a session that may not have ended yet.
    std::pair<ole::HRESULT, QString> refused;
    while (kept.size() <= 6 && (refused = creation(transport, server, kept)).first == ole::S_OK) {
    }
    QVERIFY2(kept.size() == 5 || kept.size() == 6, qPrintable(QString::number(kept.size())));
    const auto [hr, text] = refused;
    QCOMPARE(hr, ole::RPC_S_SERVER_TOO_BUSY);
    QVERIFY2(text.contains(QLatin1String("is busy: it serves the most")) && text.contains(QLatin1String("(6)")),
             qPrintable(text));
    // The other transport has its own share.
    if (transport == Transport::Tcp)
        QCOMPARE(creation(Transport::Local, server, kept).first, ole::S_OK);
    kept.erase(kept.begin());
    QVERIFY(pollUntil([&] { return creation(transport, server, kept).first == ole::S_OK; }));
}

void TestLimits::floodKeepsBothListeners_data()
{
    QTest::addColumn<QByteArray>("maxSessions");
    QTest::addColumn<QString>("said");
    // Allowed more sessions than descriptors, the server runs out of them.
    QTest::newRow("out of descriptors") << QByteArray("100000") << "out of file descriptors";
    // Its own limit (the descriptors less a reserve) keeps it below that.
    QTest::newRow("at the session limit") << QByteArray() << "local sessions, the most this server holds";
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
        // every connection of the flood is settled, few enough stay open.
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
        // A local client beyond its share, once the flood has filled it, is told that
        // the server is busy.
        QVERIFY2(saidInTime, output.constData());
        // (A flood connection the client side gave up on may have left a slot free.) While
        // the server, out of descriptors, has not yet taken the flood off the socket's
        // backlog, the system refuses a connection before the server can say anything:
        // the client is told the server is unavailable, and tries again.
        std::vector<ole::ComPtr<IFernolCalc>> kept;
        std::pair<ole::HRESULT, QString> refused;
        QVERIFY(pollUntil([&] {
            while (kept.size() < 8 && (refused = creation(Transport::Local, server, kept)).first == ole::S_OK) {
            }
            return refused.first != ole::RPC_S_SERVER_UNAVAILABLE;
        }, 60000));
        QVERIFY2(refused.first == ole::RPC_S_SERVER_TOO_BUSY, qPrintable(refused.second));
        // The plain TCP connections hold only the handshakes' share: one with the key
        // gets through, the oldest handshake making room for it.
        QVERIFY(createsOn(server.machine()));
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

void TestLimits::nonReadingPeerHoldsOneReply_data()
{
    AddTransportRows();
}

void TestLimits::nonReadingPeerHoldsOneReply()
{
    QFETCH(Transport, transport);
    constexpr qint64 PixelBytes = 4 * 2000 * 2000;
    constexpr int Gets = 40;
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

    QString error;
    std::unique_ptr<RawPeer> peer = openRawPeer(transport, server, &error);
    QVERIFY2(peer, qPrintable(error));
    peer->send(createCalculator());
    QVERIFY(answeredWith(*peer, 1));
    peer->send(callOwnObject(2, SlotSetVPixels, {pixelBuffer(PixelBytes)}));
    QVERIFY(answeredWith(*peer, 2));
    const qint64 before = memoryKb(pid, "VmHWM");
    peer->setReading(false);

    // 40 gets of the buffer, 640 MB of replies, none read for now; the others are served
    // meanwhile. The server answers one and reads no more of this peer until it is out.
    for (int i = 0; i < Gets; ++i) {
        peer->send(callOwnObject(3 + i, SlotGetVPixels, {}));
        std::int32_t cols = 0;
        QCOMPARE(other->Get_Cols(&cols), ole::S_OK);
        QCOMPARE(cols, 7);
    }
    // Then it reads: every reply comes, whole.
    peer->setReading(true);
    for (int i = 0; i < Gets; ++i) {
        QCborMap reply;
        QCOMPARE(nextOn(*peer, 20000, &reply), QStringLiteral("reply %1").arg(3 + i));
        QCOMPARE(reply.value("ret").toMap().value("data").toByteArray().size(), PixelBytes);
    }
    const qint64 peak = memoryKb(pid, "VmHWM");
    qInfo("server memory: peak %lld kB with the buffer stored, %lld kB after the replies", before, peak);
    // One reply in flight costs a few copies of the buffer; two replies' worth would
    // show that the peer was read while its replies waited.
    QVERIFY2(!MemoryMeasurable || peak < before + 6 * PixelBytes / 1024, "more than one reply was held");
    QCOMPARE(server.process()->state(), QProcess::Running);
}

void TestLimits::outputBudgetClosesTheLargestFirst_data()
{
    AddTransportRows();
}

// Two peers that do not read, each with one large reply waiting: together they pass
// the budget for unsent output, and one of them is closed; the other gets its reply.
void TestLimits::outputBudgetClosesTheLargestFirst()
{
    QFETCH(Transport, transport);
    constexpr qint64 PixelBytes = 32 << 20;
    const ScopedEnvironment budget("FERNOL_MAX_UNSENT_MB", "40");
    ServerSandbox sandbox;
    CalcServer server(sandbox, transport);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    std::unique_ptr<RawPeer> peers[2];
    for (int i = 0; i < 2; ++i) {
        QString error;
        peers[i] = openRawPeer(transport, server, &error);
        QVERIFY2(peers[i], qPrintable(error));
        peers[i]->send(createCalculator());
        QVERIFY(answeredWith(*peers[i], 1));
        peers[i]->send(callOwnObject(2, SlotSetVPixels, {pixelBuffer(PixelBytes)}));
        QVERIFY(answeredWith(*peers[i], 2));
    }
    // Each get waits until its reply has begun to arrive: the server has answered it.
    for (auto& peer : peers) {
        peer->setReading(false);
        peer->send(callOwnObject(3, SlotGetVPixels, {}));
        QVERIFY(peer->waitForArrival(20000));
    }
    QStringList outcomes;
    for (auto& peer : peers) {
        peer->setReading(true);
        QCborMap reply;
        outcomes << nextOn(*peer, 20000, &reply);
    }
    outcomes.sort();
    QCOMPARE(outcomes, (QStringList{"closed", "reply 3"}));
    ole::ComPtr<IFernolCalc> other = server.create();
    QCOMPARE(other->Set_Cols(7), ole::S_OK);
    QByteArray said;
    QVERIFY2(pollUntil([&] { return (said += server.process()->readAll()).contains("the connection holding most"); }),
             said.constData());
}

QTEST_GUILESS_MAIN(TestLimits)
#include "tst_limits.moc"
