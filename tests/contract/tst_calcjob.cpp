// A job on a calculator whose server is lost at one call or another: the job comes back
// for another calculator exactly when it was started and not yet collected, whichever
// client drives it (the window's strips, fernol-render's tiles).
#include "CalcJob.h"
#include "FakeFernolCalc.h"

#include "PixelBuffer.h"

#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<int>)

namespace {

CalcParams Job()
{
    CalcParams job;
    job.ColStart = 8;
    job.Cols = 3;
    job.Lines = 2;
    job.IterMax = 1000;
    job.ReStart = -2.0;
    job.ImStart = -1.0;
    job.ReStep = 0.01;
    job.ImStep = 0.01;
    return job;
}

enum class Client { Window, WindowInPuts, Render };

// The calls of one whole job, as the client makes them.
void Drive(CalcJob& job, FakeFernolCalc& calc, Client client)
{
    const CalcParams params = Job();
    job.send(params, client != Client::WindowInPuts);
    calc.values.CurLine = params.Lines;
    calc.pixels = CreatePixelBuffer(params.Cols, params.Lines);
    if (client == Client::Render) {
        QVERIFY(job.linesDone() >= params.Lines);
        job.collectDone();
    } else {
        QVERIFY(job.look().Done);
        job.collect();
    }
}

} // namespace

class TestCalcJob : public QObject {
    Q_OBJECT
private slots:
    void aLostJobComesBackOnceStarted_data();
    void aLostJobComesBackOnceStarted();
    void collectedAsTheCalculatorHoldsIt();
};

void TestCalcJob::aLostJobComesBackOnceStarted_data()
{
    QTest::addColumn<Client>("client");
    QTest::addColumn<QString>("lostAt"); // the call at which the server is lost; none: never
    QTest::addColumn<bool>("handedBack");
    QTest::addColumn<QStringList>("calls"); // every call made, the failed one last
    const QStringList window{"SetAll", "StartCalc", "Get_Calculating", "Get_CurLine", "Get_Lines",
                             "StopCalc", "Get_ColStart", "Get_Cols", "Get_Lines", "Get_VPixels"};
    const QStringList render{"SetAll", "StartCalc", "Get_CurLine", "Get_VPixels"};
    const QStringList puts{"Set_ColStart 8", "Set_Cols 3", "Set_Lines 2", "Set_CurLine 0", "Set_ReStart",
                           "Set_ImStart", "Set_ReStep", "Set_ImStep", "Set_IterMax 1000", "StartCalc"};
    struct Row {
        const char* name;
        Client client;
        QString lostAt;
        bool handedBack;
        QStringList calls;
    };
    const Row rows[] = {
        {"window, delivered", Client::Window, {}, false, window},
        {"window, lost at SetAll", Client::Window, "SetAll", false, window.mid(0, 1)},
        {"window, lost at StartCalc", Client::Window, "StartCalc", false, window.mid(0, 2)},
        {"window, lost while watched", Client::Window, "Get_Calculating", true, window.mid(0, 3)},
        {"window, lost at StopCalc", Client::Window, "StopCalc", true, window.mid(0, 6)},
        {"window, lost at VPixels", Client::Window, "Get_VPixels", true, window},
        {"window in puts, lost at a put", Client::WindowInPuts, "Set_ImStep", false, puts.mid(0, 8)},
        {"render, delivered", Client::Render, {}, false, render},
        {"render, lost at SetAll", Client::Render, "SetAll", false, render.mid(0, 1)},
        {"render, lost while watched", Client::Render, "Get_CurLine", true, render.mid(0, 3)},
        {"render, lost at VPixels", Client::Render, "Get_VPixels", true, render},
    };
    for (const Row& row : rows)
        QTest::newRow(row.name) << row.client << row.lostAt << row.handedBack << row.calls;
}

void TestCalcJob::aLostJobComesBackOnceStarted()
{
    QFETCH(Client, client);
    QFETCH(QString, lostAt);
    QFETCH(bool, handedBack);
    QFETCH(QStringList, calls);
    ole::ComPtr<FakeFernolCalc> fake(new FakeFernolCalc);
    fake->onCall = [&](const QString& call) {
        if (!lostAt.isEmpty() && call.startsWith(lostAt))
            fake->failure = ole::RPC_S_CALL_FAILED;
    };
    CalcJob job{SafeFernolCalc(ole::ComPtr<IFernolCalc>(fake.get()))};
    bool failed = false;
    try {
        Drive(job, *fake, client);
    } catch (const ole::EOleSysError&) {
        failed = true;
    }
    QCOMPARE(failed, !lostAt.isEmpty());
    QStringList made = fake->calls;
    for (QString& call : made)
        if (call.startsWith("Set_ReStart") || call.startsWith("Set_ImStart") || call.startsWith("Set_ReStep")
            || call.startsWith("Set_ImStep") || call.startsWith("SetAll"))
            call = call.section(u' ', 0, 0);
    QCOMPARE(made, calls);
    const std::optional<CalcParams> back = job.handBack();
    QCOMPARE(back.has_value(), handedBack);
    if (back)
        QVERIFY(*back == Job());
    QVERIFY(!job.handBack());
}

// The window collects the strip where the calculator says it is; fernol-render where it
// sent it.
void TestCalcJob::collectedAsTheCalculatorHoldsIt()
{
    ole::ComPtr<FakeFernolCalc> fake(new FakeFernolCalc);
    CalcJob job{SafeFernolCalc(ole::ComPtr<IFernolCalc>(fake.get()))};
    job.send(Job());
    fake->values.ColStart = 40;
    const CalcJob::Collected asHeld = job.collect();
    QCOMPARE(asHeld.ColStart, 40);
    QVERIFY(!job.held());
    job.send(Job());
    fake->values.ColStart = 40;
    QCOMPARE(job.collect(true).ColStart, 8);
}

QTEST_APPLESS_MAIN(TestCalcJob)
#include "tst_calcjob.moc"
