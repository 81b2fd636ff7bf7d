/*
 * Checks how the server's arguments become a start mode, option values and a memory limit. Each
 * test is a table of argument lists, without the program name, run through
 * ServerCommandLine::Parse. Switches with a single prefix choose the mode and are ignored when
 * unknown, while options with two dashes carry values and raise an ECommandLineError when unknown
 * or malformed.
 */
#include "ServerCommandLine.h"

#include <QTest>

Q_DECLARE_METATYPE(StartMode)

class TestServerCommandLine : public QObject {
    Q_OBJECT
private slots:
    void startMode_data();
    void startMode();
    void options_data();
    void options();
    void badOptions_data();
    void badOptions();
    void jobMemoryCap_data();
    void jobMemoryCap();
};

void TestServerCommandLine::startMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<StartMode>("expected");

    QTest::newRow("none") << QStringList{} << StartMode::Standalone;
    QTest::newRow("-Embedding") << QStringList{"-Embedding"} << StartMode::Automation;
    QTest::newRow("/EMBEDDING") << QStringList{"/EMBEDDING"} << StartMode::Automation;
    QTest::newRow("-automation") << QStringList{"-automation"} << StartMode::Automation;
    QTest::newRow("/Automation") << QStringList{"/Automation"} << StartMode::Automation;
    QTest::newRow("-RegServer") << QStringList{"-RegServer"} << StartMode::RegServer;
    QTest::newRow("/regserver") << QStringList{"/regserver"} << StartMode::RegServer;
    QTest::newRow("-UnregServer") << QStringList{"-UnregServer"} << StartMode::UnregServer;
    QTest::newRow("/UNREGSERVER") << QStringList{"/UNREGSERVER"} << StartMode::UnregServer;
    // The order of precedence is fixed and does not follow the command line: Embedding stands last
    // here and still wins.
    QTest::newRow("embedding beats regserver") << QStringList{"-RegServer", "-Embedding"} << StartMode::Automation;
    QTest::newRow("regserver beats unregserver") << QStringList{"-UnregServer", "/RegServer"} << StartMode::RegServer;
    QTest::newRow("no prefix") << QStringList{"Embedding"} << StartMode::Standalone;
    QTest::newRow("other prefix") << QStringList{"+Embedding"} << StartMode::Standalone;
    // The whole word must match; a known switch at its beginning is not enough.
    QTest::newRow("longer word") << QStringList{"-EmbeddingX"} << StartMode::Standalone;
    QTest::newRow("prefix only") << QStringList{"-"} << StartMode::Standalone;
    // Only one prefix character is taken off, which leaves "/Embedding", and that is no known
    // word.
    QTest::newRow("double prefix") << QStringList{"//Embedding"} << StartMode::Standalone;
    QTest::newRow("unknown switch ignored") << QStringList{"/Foo", "-Embedding"} << StartMode::Automation;
}

void TestServerCommandLine::startMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(StartMode, expected);
    QCOMPARE(StartModeFromArguments(arguments), expected);
    // Parse must agree with the separate function on the mode, so both are checked with each row.
    QCOMPARE(ServerCommandLine::Parse(arguments).Mode, expected);
}

void TestServerCommandLine::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QString>("newKeyFile");
    QTest::addColumn<StartMode>("mode");

    // Empty texts in this table stand for options that were not given.
    QTest::newRow("help") << QStringList{"--help"} << true << "" << "" << "" << StartMode::Standalone;
    QTest::newRow("listen and key")
        << QStringList{"--listen", "127.0.0.1:7135", "--key-file", "/tmp/k"} << false << "127.0.0.1:7135" << "/tmp/k"
        << "" << StartMode::Standalone;
    QTest::newRow("equals form")
        << QStringList{"--listen=127.0.0.1:1", "--key-file=/tmp/k", "-Embedding"} << false << "127.0.0.1:1" << "/tmp/k"
        << "" << StartMode::Automation;
    // An option that needs a value takes the next argument whatever it looks like. "-Embedding"
    // becomes the key file's name here and no longer affects the mode.
    QTest::newRow("value is not a switch")
        << QStringList{"--key-file", "-Embedding"} << false << "" << "-Embedding" << "" << StartMode::Standalone;
    QTest::newRow("new key file") << QStringList{"--new-key-file", "/tmp/n"} << false << "" << "" << "/tmp/n"
                                  << StartMode::Standalone;
}

void TestServerCommandLine::options()
{
    QFETCH(QStringList, arguments);
    const ServerCommandLine line = ServerCommandLine::Parse(arguments);
    // QTEST compares with the column of that name in the current row, so these columns need no
    // QFETCH.
    QTEST(line.Help, "help");
    QTEST(line.Listen, "listen");
    QTEST(line.KeyFile, "keyFile");
    QTEST(line.NewKeyFile, "newKeyFile");
    QTEST(line.Mode, "mode");
}

void TestServerCommandLine::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown") << QStringList{"--lisen", "x"} << "Unknown option --lisen (see --help)";
    QTest::newRow("listen without value") << QStringList{"--listen"} << "Option --listen needs a value";
    // Nothing after the equals sign counts as a missing value and gives the same message as an
    // option at the end of the line.
    QTest::newRow("empty equals value") << QStringList{"--key-file="} << "Option --key-file needs a value";
    // The text must be a number as a whole: "1G" is refused, not read as 1. The message repeats
    // what was typed.
    QTest::newRow("cap not a number")
        << QStringList{"--max-job-mb", "1G"}
        << "Option --max-job-mb needs a whole number of MiB from 1 to 64 (what one reply carries), not \"1G\"";
    QTest::newRow("cap zero")
        << QStringList{"--max-job-mb=0"}
        << "Option --max-job-mb needs a whole number of MiB from 1 to 64 (what one reply carries), not \"0\"";
    QTest::newRow("cap beyond a reply")
        << QStringList{"--max-job-mb=1024"}
        << "Option --max-job-mb needs a whole number of MiB from 1 to 64 (what one reply carries), not \"1024\"";
}

void TestServerCommandLine::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    try {
        ServerCommandLine::Parse(arguments);
        // Reached only when Parse accepts the arguments, so a row that raises nothing fails
        // instead of passing silently.
        QFAIL("no error");
    } catch (const ECommandLineError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

void TestServerCommandLine::jobMemoryCap_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<qint64>("bytes");
    // A larger result could not be read: one reply carries the frame less its fields.
    QTest::newRow("default: what one reply carries") << QStringList{} << qint64{rpc::MaxReplyArrayBytes};
    // The option counts in MiB and the result in bytes: 3 << 20 is 3145728.
    QTest::newRow("given") << QStringList{"--max-job-mb", "3"} << qint64{3 << 20};
    // 64 is accepted but cannot be used in full, because the frame's own fields need some of its
    // 64 MiB. The limit is therefore lowered to the same value as the default.
    QTest::newRow("the frame's size") << QStringList{"--max-job-mb=64"} << qint64{rpc::MaxReplyArrayBytes};
}

void TestServerCommandLine::jobMemoryCap()
{
    QFETCH(QStringList, arguments);
    QFETCH(qint64, bytes);
    // The braces allow no narrowing conversion, so a type that does not fit into qint64 would stop
    // the build instead of being cut off.
    QCOMPARE(qint64{ServerCommandLine::Parse(arguments).MaxJobBytes}, bytes);
}

// Parsing needs no window, so this test also runs where there is no display.
QTEST_GUILESS_MAIN(TestServerCommandLine)
#include "tst_servercommandline.moc"
