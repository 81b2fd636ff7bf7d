// A real FernolServ on a display (Xvfb) with its Shutdown question open: the connection
// that asked is served meanwhile, its pings and its next requests answered before the
// question's own reply.
#include "CalcServer.h"
#include "CalcPeer.h"

#include <QCborArray>
#include <QCborMap>
#include <QStandardPaths>
#include <QTest>

namespace {

constexpr int SlotShutdown = 7;
constexpr int SlotGetCols = 10;
constexpr int SlotSetCols = 11;
// A bound on a hang: the order of the frames, not their time, shows what waits.
constexpr int AnswerMs = 60000;

} // namespace

class TestQuestionBox : public QObject {
    Q_OBJECT
private slots:
    void connectionIsServedWhileTheQuestionIsOpen();
};

void TestQuestionBox::connectionIsServedWhileTheQuestionIsOpen()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed");
    ServerSandbox sandbox;
    // Xvfb picks a free display and writes its number on its standard output.
    QProcess* display = sandbox.startProgram(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                                             false);
    QVERIFY(pollUntil([display] { return display->canReadLine() || display->state() == QProcess::NotRunning; }));
    const QByteArray number = display->readLine().trimmed();
    QVERIFY2(!number.isEmpty(), "Xvfb did not start");
    const ScopedEnvironment displayName("DISPLAY", ":" + number);
    const ScopedEnvironment platform("QT_QPA_PLATFORM", "xcb");

    // Started as an activation does: a Shutdown asks the local user.
    CalcServer server(sandbox, Transport::Local);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    QString error;
    std::unique_ptr<RawPeer> peer = openRawPeer(Transport::Local, server, &error);
    QVERIFY2(peer, qPrintable(error));
    peer->send(createCalculator());
    QCOMPARE(nextOn(*peer, 10000), QStringLiteral("reply 1"));

    // A Shutdown answered at once would come before these pongs, and before the replies
    // to the calls sent after it.
    peer->send(callOwnObject(2, SlotShutdown));
    for (int i = 0; i < 3; ++i) {
        peer->send(pingFrame());
        QCOMPARE(nextOn(*peer, AnswerMs), QStringLiteral("pong"));
    }
    peer->send(callOwnObject(3, SlotSetCols, QCborArray{QCborArray{3, 7}}));
    peer->send(callOwnObject(4, SlotGetCols));
    QCOMPARE(nextOn(*peer, AnswerMs), QStringLiteral("reply 3"));
    QCborMap reply;
    QCOMPARE(nextOn(*peer, AnswerMs, &reply), QStringLiteral("reply 4"));
    QCOMPARE(valueOf(reply).toInteger(), 7);
    // Nobody answers the question: the Shutdown is still under way, the server runs.
    QCOMPARE(nextOn(*peer, 0), QStringLiteral("silence"));
    QCOMPARE(server.process()->state(), QProcess::Running);
    QVERIFY(!server.process()->readAll().contains("Automation Warning"));
}

QTEST_GUILESS_MAIN(TestQuestionBox)
#include "tst_questionbox.moc"
