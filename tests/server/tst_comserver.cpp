/*
 * Checks when a ComServer posts its quit, with a quit handler of the test's own standing in for
 * the end of the application. Two routes lead there: Terminate, which may put a question first,
 * and UncountObject bringing the count of live objects back to zero. Each case builds a fresh
 * server in one StartMode, installs the handler, raises the count with CountObject where it needs
 * live objects, then looks at the quits, the boxes asked or both. Except in the headless case, a
 * scoped dialog handler answers the boxes, so no test waits for a person.
 */
#include "ComServer.h"

#include "forms/Dialogs.h"

#include <QApplication>
#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(StartMode)
Q_DECLARE_METATYPE(forms::MsgAnswer)

// Records every box asked and answers with a fixed button.
class AnsweringDialogs {
public:
    // The handler holds this, so the object must stay where it was built for as long as boxes can
    // be asked.
    explicit AnsweringDialogs(forms::MsgAnswer answer)
        : scope_([this, answer](const forms::MessageRequest& request) {
            asked.push_back(request);
            return answer;
        })
    {
    }
    std::vector<forms::MessageRequest> asked;

private:
    // Declared after asked, so it is destroyed first, while the vector its handler writes to still
    // exists.
    forms::ScopedDialogHandler scope_;
};

class TestComServer : public QObject {
    Q_OBJECT
private slots:
    void terminateRule_data();
    void terminateRule();
    void warningBox();
    void headlessAnswersNo();
    void lastObjectQuits_data();
    void lastObjectQuits();
};

void TestComServer::terminateRule_data()
{
    QTest::addColumn<StartMode>("mode");
    QTest::addColumn<int>("objects");
    QTest::addColumn<forms::MsgAnswer>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("quits");

    // The No in the rows that expect no box has a use: had the server asked after all, that answer
    // could hold back the quit, as in the last row.
    QTest::newRow("by hand, no calculators") << StartMode::Standalone << 0 << forms::MsgAnswer::No << false << true;
    QTest::newRow("by hand, calculators live") << StartMode::Standalone << 2 << forms::MsgAnswer::No << false << true;
    QTest::newRow("by runtime, no calculators") << StartMode::Automation << 0 << forms::MsgAnswer::No << false << true;
    QTest::newRow("by runtime, live, Yes") << StartMode::Automation << 1 << forms::MsgAnswer::Yes << true << true;
    QTest::newRow("by runtime, live, No") << StartMode::Automation << 3 << forms::MsgAnswer::No << true << false;
}

void TestComServer::terminateRule()
{
    QFETCH(StartMode, mode);
    QFETCH(int, objects);
    QFETCH(forms::MsgAnswer, answer);
    QFETCH(bool, asks);
    QFETCH(bool, quits);

    ComServer server(mode);
    int quitCount = 0;
    server.SetQuitHandler([&] { ++quitCount; });
    for (int i = 0; i < objects; ++i)
        server.CountObject();

    AnsweringDialogs dialogs(answer);
    QCOMPARE(server.Terminate(), quits);
    QCOMPARE(dialogs.asked.size(), asks ? 1u : 0u);
    QCOMPARE(quitCount, quits ? 1 : 0);
    // Terminate leaves the count alone whatever it decides: after No with three objects there are
    // still three.
    QCOMPARE(server.ObjectCount(), objects);
}

void TestComServer::warningBox()
{
    ComServer server(StartMode::Automation);
    server.SetQuitHandler([] {});
    server.CountObject();
    AnsweringDialogs dialogs(forms::MsgAnswer::No);
    server.Terminate();

    QCOMPARE(dialogs.asked.size(), 1u);
    // QCOMPARE leaves the function on a mismatch, so front is not reached with an empty list.
    const forms::MessageRequest& box = dialogs.asked.front();
    QCOMPARE(box.kind, forms::MessageRequest::Kind::Box);
    QCOMPARE(box.caption, QString("Automation Warning"));
    QCOMPARE(box.text,
             QString("This application has been launched via Automation, and one or more clients currently have "
                     "references to this application.  This application should be closed from a client, and "
                     "manually closing this application will likely cause your client application(s) to fail."
                     "\n\nAre you sure you want to close this application?"));
    QCOMPARE(box.buttons, forms::MsgButtons::YesNo);
    QCOMPARE(box.icon, forms::MsgIcon::Warning);
    QCOMPARE(box.defaultButton, forms::MsgAnswer::No);
}

void TestComServer::headlessAnswersNo()
{
    // Nobody can answer on the offscreen platform: the server must keep running.
    QVERIFY(forms::Dialogs::headless());
    ComServer server(StartMode::Automation);
    int quitCount = 0;
    server.SetQuitHandler([&] { ++quitCount; });
    server.CountObject();
    QVERIFY(!server.Terminate());
    QCOMPARE(quitCount, 0);
}

void TestComServer::lastObjectQuits_data()
{
    QTest::addColumn<StartMode>("mode");
    QTest::addColumn<bool>("quits");

    QTest::newRow("by runtime") << StartMode::Automation << true;
    QTest::newRow("by hand") << StartMode::Standalone << false;
}

void TestComServer::lastObjectQuits()
{
    QFETCH(StartMode, mode);
    QFETCH(bool, quits);

    ComServer server(mode);
    int quitCount = 0;
    server.SetQuitHandler([&] { ++quitCount; });
    AnsweringDialogs dialogs(forms::MsgAnswer::Yes);
    server.CountObject();
    server.CountObject();
    // The count goes from 2 to 1 here and must post nothing; the second call takes it to 0, and
    // then only the server started by the runtime quits.
    server.UncountObject();
    QCOMPARE(quitCount, 0);
    server.UncountObject();
    QCOMPARE(quitCount, quits ? 1 : 0);
    // The last one going is no close of the window: nobody is asked.
    QVERIFY(dialogs.asked.empty());
}

QTEST_MAIN(TestComServer)
#include "tst_comserver.moc"
