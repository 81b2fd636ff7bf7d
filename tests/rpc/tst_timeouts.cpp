// The deadlines and periods of the remote calls: their defaults, and what their
// environment variables make of them.
#include "Timeouts.h"

#include <QTest>

using Setting = std::chrono::milliseconds (*)();
Q_DECLARE_METATYPE(Setting)

class TestTimeouts : public QObject
{
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
};

void TestTimeouts::settings_data()
{
    QTest::addColumn<Setting>("setting");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<int>("defaultMs");

    QTest::newRow("keepalive") << Setting(rpc::keepalivePeriod) << QByteArray("FERNOL_KEEPALIVE_MS") << 20000;
    QTest::newRow("connect") << Setting(rpc::connectDeadline) << QByteArray("FERNOL_CONNECT_TIMEOUT_MS") << 5000;
    QTest::newRow("start") << Setting(rpc::startDeadline) << QByteArray("FERNOL_START_TIMEOUT_MS") << 10000;
    QTest::newRow("call") << Setting(rpc::callDeadline) << QByteArray("FERNOL_CALL_TIMEOUT_MS") << 5000;
    QTest::newRow("call ping") << Setting(rpc::callPingPeriod) << QByteArray("FERNOL_CALL_PING_MS") << 1000;
}

void TestTimeouts::settings()
{
    QFETCH(Setting, setting);
    QFETCH(QByteArray, variable);
    QFETCH(int, defaultMs);
    const std::chrono::milliseconds fallback(defaultMs);
    qunsetenv(variable.constData());
    QCOMPARE(setting(), fallback);
    qputenv(variable.constData(), "250");
    QCOMPARE(setting(), std::chrono::milliseconds(250));
    // Anything but a positive whole number keeps the default.
    for (const char* bad : {"0", "-5", "soon", "1.5", ""}) {
        qputenv(variable.constData(), bad);
        QCOMPARE(setting(), fallback);
    }
    qunsetenv(variable.constData());
    // The call deadline no longer follows the keepalive period.
    qputenv("FERNOL_KEEPALIVE_MS", "50");
    QCOMPARE(rpc::callDeadline(), std::chrono::milliseconds(5000));
    qunsetenv("FERNOL_KEEPALIVE_MS");
}

QTEST_GUILESS_MAIN(TestTimeouts)
#include "tst_timeouts.moc"
