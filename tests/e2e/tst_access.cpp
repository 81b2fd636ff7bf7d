// Who gets through to a FernolServ on TCP, and how an unreachable machine fails.
#include "CalcServer.h"

#include "HResult.h"
#include "OleErrors.h"

#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSysInfo>
#include <QTest>

namespace {

// Creates on `machine` and returns the error's code and text; S_OK when it worked.
std::pair<ole::HRESULT, QString> createError(const QString& machine)
{
    // Turns the outcome of a creation into a pair the tests can compare. Just `EOleSysError` is
    // caught: another kind of exception leaves the function and is not mistaken for an error code.
    try {
        ole::ComPtr<IFernolCalc> calc = CoFernolCalc::CreateRemote(machine);
        return {ole::S_OK, QString()};
    } catch (const ole::EOleSysError& e) {
        return {e.ErrorCode, QString::fromUtf8(e.what())};
    }
}

} // namespace

class TestAccess : public QObject {
    Q_OBJECT
private slots:
    // QTest runs each private slot as a test. Where a slot of the same name ending in `_data`
    // exists, it supplies rows and the test runs once for each row.
    void wrongKeyIsRefused();
    void clientWithoutKeyIsRefused();
    void plainPeerGetsNoAnswer();
    void machineThatDoesNotAnswer_data();
    void machineThatDoesNotAnswer();
    void tcpNeedsAUsableKey_data();
    void tcpNeedsAUsableKey();
    void thisMachineByNameNeedsNoKey_data();
    void thisMachineByNameNeedsNoKey();
};

void TestAccess::wrongKeyIsRefused()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Tcp);
    QVERIFY2(server.ready(), qPrintable(server.error()));

    // The variable changes in this process after the server is ready, so the running server keeps
    // its key and just the client side presents a different one.
    qputenv("FERNOL_KEY_FILE", sandbox.newKeyFile("other.key").toLocal8Bit());
    const auto [code, text] = createError(server.machine());
    QCOMPARE(code, ole::E_ACCESSDENIED);
    QCOMPARE(text, QString("Access is denied."));
    // The refused peer did no harm: the right key still works.
    qputenv("FERNOL_KEY_FILE", sandbox.path("access.key").toLocal8Bit());
    QVERIFY(server.create());
}

void TestAccess::clientWithoutKeyIsRefused()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Tcp);
    QVERIFY2(server.ready(), qPrintable(server.error()));

    // With the variable gone, the client has no key to offer. The text compared below shows that
    // the client is told how to supply one, which the wrong-key case does not say.
    qunsetenv("FERNOL_KEY_FILE");
    const auto [code, text] = createError(server.machine());
    QCOMPARE(code, ole::E_ACCESSDENIED);
    QCOMPARE(text, QString("No access key for remote servers: give --key-file PATH or set FERNOL_KEY_FILE"));
}

void TestAccess::plainPeerGetsNoAnswer()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Tcp);
    QVERIFY2(server.ready(), qPrintable(server.error()));

    // A well-formed create request, sent without TLS: it must never be read as one.
    QCborMap create;
    create[QStringLiteral("type")] = QStringLiteral("create");
    create[QStringLiteral("id")] = 1;
    create[QStringLiteral("clsid")] = CLASS_FernolCalc.toString();
    create[QStringLiteral("iid")] = IID_IFernolCalc.toString();
    const QByteArray body = create.toCborValue().toCbor();
    // Four length bytes, lowest first, go ahead of the body: a body of 300 bytes (0x12c) gets the
    // prefix 2c 01 00 00.
    QByteArray frame(4, '\0');
    for (int i = 0; i < 4; ++i)
        frame[i] = char((body.size() >> (8 * i)) & 0xff);
    frame += body;

    QTcpSocket socket;
    // For a TCP server `machine()` reads as host:port, so the part after the colon is the port.
    socket.connectToHost(QHostAddress::LocalHost, server.machine().section(':', 1).toUShort());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(frame);
    socket.flush();
    QByteArray received;
    // Waits for the server to hang up, collecting what arrives on the way. A server that kept the
    // connection open would fail here, even if it sent nothing.
    QVERIFY(pollUntil([&] {
        socket.waitForReadyRead(20);
        received += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }));
    // At most a TLS alert or handshake record: never a reply.
    QVERIFY2(received.isEmpty() || received[0] == '\x15' || received[0] == '\x16', received.toHex().constData());
    QVERIFY(server.create());
}

void TestAccess::machineThatDoesNotAnswer_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("accepts but never answers") << true;
    QTest::newRow("nothing listens") << false;
}

void TestAccess::machineThatDoesNotAnswer()
{
    QFETCH(bool, listening);
    ServerSandbox sandbox;
    // A key is supplied so that the attempt gets past the key check. Without one the result would
    // be `E_ACCESSDENIED`, as in `clientWithoutKeyIsRefused`.
    qputenv("FERNOL_KEY_FILE", sandbox.newKeyFile("access.key").toLocal8Bit());
    qputenv("FERNOL_CONNECT_TIMEOUT_MS", "300");
    // The kernel completes the connection; nobody ever speaks on it.
    QTcpServer silent;
    quint16 port = 0;
    if (listening) {
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        port = silent.serverPort();
    } else {
        port = ServerSandbox::freePort();
    }
    const auto [code, text] = createError(QStringLiteral("127.0.0.1:%1").arg(port));
    // Cleared before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the 300 ms limit set for the tests that follow.
    qunsetenv("FERNOL_CONNECT_TIMEOUT_MS");
    QCOMPARE(code, ole::RPC_S_SERVER_UNAVAILABLE);
    QCOMPARE(text, QString("The RPC server is unavailable."));
}

void TestAccess::tcpNeedsAUsableKey_data()
{
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QString>("message");

    QTest::newRow("none") << "" << "TCP stays closed: an access key is needed";
    QTest::newRow("readable by others") << "open.key" << "is open to group or others";
    QTest::newRow("missing") << "missing.key" << "cannot be opened";
    QTest::newRow("blanks around the digits") << "blanks.key" << "does not hold a key of 64 hexadecimal digits";
}

void TestAccess::tcpNeedsAUsableKey()
{
    QFETCH(QString, keyFile);
    QFETCH(QString, message);
    ServerSandbox sandbox;
    QStringList arguments{"--listen", QStringLiteral("127.0.0.1:%1").arg(ServerSandbox::freePort())};
    // The content is a normal key from `newKeyFile`; the added read permission for others is what
    // has to be refused. "missing.key" gets no such branch, so that file is not created.
    if (keyFile == "open.key") {
        QVERIFY(!sandbox.newKeyFile(keyFile).isEmpty());
        QFile::setPermissions(sandbox.path(keyFile), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    }
    // The 64 digits are valid and the permissions are owner-only, which leaves the blanks as the
    // reason for refusal.
    if (keyFile == "blanks.key") {
        QFile key(sandbox.path(keyFile));
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(" " + QByteArray(64, 'a') + " \n");
        key.close();
        QVERIFY(key.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    // The "none" row has an empty name, so the option itself is left out instead of being passed
    // with an empty path.
    if (!keyFile.isEmpty())
        arguments << "--key-file" << sandbox.path(keyFile);

    int exitCode = 0;
    QString output;
    QVERIFY(sandbox.run(arguments, &exitCode, &output));
    QCOMPARE(exitCode, 1);
    QVERIFY2(output.contains("FernolServ: ") && output.contains(message), qPrintable(output));
    // Nothing was opened, not even the local socket.
    QVERIFY(!serverAnswers());
}

void TestAccess::thisMachineByNameNeedsNoKey_data()
{
    QTest::addColumn<QString>("machine");
    QTest::newRow("localhost") << "localhost";
    QTest::newRow("LocalHost") << "LocalHost";
    QTest::newRow("host name") << QSysInfo::machineHostName();
    // The memo line reaches the creation as typed, blanks and all.
    QTest::newRow("blank before localhost") << " localhost";
    QTest::newRow("tab before the host name") << "\t" + QSysInfo::machineHostName();
}

void TestAccess::thisMachineByNameNeedsNoKey()
{
    QFETCH(QString, machine);
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local, true);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    qunsetenv("FERNOL_KEY_FILE");
    ole::ComPtr<IFernolCalc> calc = CoFernolCalc::CreateRemote(machine);
    QVERIFY(calc);
    QCOMPARE(calc->Set_Cols(3), ole::S_OK);
    // With a port the name is a TCP address, which needs the key.
    const auto [code, text] = createError(machine + ":1");
    // The missing key is what gets reported, not the `RPC_S_SERVER_UNAVAILABLE` that an unanswered
    // address gives in `machineThatDoesNotAnswer`.
    QCOMPARE(code, ole::E_ACCESSDENIED);
}

QTEST_GUILESS_MAIN(TestAccess)
#include "tst_access.moc"
