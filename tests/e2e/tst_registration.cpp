// What FernolServ writes into the class registry, and how a start that cannot write
// it ends.
#include "CalcServer.h"

#include "ClassRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <map>

namespace {

// Opens the file with a registry object of its own, so the map shows what is stored in the file
// now, not what an earlier reader saw. A key without a default value still gets an entry, "<no
// value>", so that comparisons report it instead of missing it.
std::map<QString, QString> registryContents(const QString& file)
{
    ole::ClassRegistry registry(file);
    std::map<QString, QString> contents;
    for (const QString& key : registry.keys())
        contents[key] = registry.defaultValue(key).value_or("<no value>");
    return contents;
}

// Holds just the keys of the class itself. The caller gives the expected LocalServer32 value,
// because that one depends on where the program lies.
std::map<QString, QString> serverKeys(const QString& localServer)
{
    const QString cls = CLASS_FernolCalc.toString();
    return {
        {"CLSID\\" + cls, "FernolCalcObject"},
        {"CLSID\\" + cls + "\\LocalServer32", localServer},
        {"FernolServ.FernolCalc", "FernolCalcObject"},
        {"FernolServ.FernolCalc\\Clsid", cls},
        {"CLSID\\" + cls + "\\ProgID", "FernolServ.FernolCalc"},
        {"CLSID\\" + cls + "\\Version", "1.0"},
        {"CLSID\\" + cls + "\\TypeLib", LIBID_FernolServ.toString()},
    };
}

// Canonical, because the tests compare the registered path as text: a link or ".." in the
// configured path would make two spellings of the same file differ. For a program that does not
// exist the result is empty.
QString serverPath()
{
    return QFileInfo(QStringLiteral(FERNOL_SERVER_PATH)).canonicalFilePath();
}

} // namespace

// Qt Test runs a slot once for each row that its "_data" partner adds. Each test makes its own
// ServerSandbox and relies on nothing an earlier test or row has registered.
class TestRegistration : public QObject {
    Q_OBJECT
private slots:
    void regServerWritesTheKeysAndEnds();
    void pathWithBlankIsQuotedAndStillStarts();
    void unregServerRemovesOnlyOurKeys();
    void everyStartRegisters_data();
    void everyStartRegisters();
    void failedRegistryWriteEndsTheStart_data();
    void failedRegistryWriteEndsTheStart();
    void corruptRegistryEndsTheStartUntouched_data();
    void corruptRegistryEndsTheStartUntouched();
    void helpAndBadOptions_data();
    void helpAndBadOptions();
    void deadDisplayRunsOffscreen_data();
    void deadDisplayRunsOffscreen();
    void noRuntimeDirectoryGivesNoWarning();
};

void TestRegistration::regServerWritesTheKeysAndEnds()
{
    ServerSandbox sandbox;
    // Starts at -1 so that a code that was never filled in cannot pass for success.
    int exitCode = -1;
    QVERIFY(sandbox.run({"-RegServer"}, &exitCode));
    QCOMPARE(exitCode, 0);
    // Without a window: it never listened.
    QVERIFY(!serverAnswers());

    const std::map<QString, QString> contents = registryContents(sandbox.registryPath());
    // The path is expected without quotes here, which holds for a program path without a blank.
    for (const auto& [key, value] : serverKeys(serverPath())) {
        // Looked up first, since at() would throw for an absent key and the failure would not name
        // it.
        QVERIFY2(contents.count(key), qPrintable("missing " + key));
        QCOMPARE(contents.at(key), value);
    }
    // The rest is the type library's registration: the library and its interface.
    for (const auto& [key, value] : contents) {
        if (serverKeys(serverPath()).count(key))
            continue;
        // The library prefix ends in a backslash, so only keys below the library's own pass, such
        // as the "\1.0" one checked further down. The interface prefix has none, as the
        // interface's own key carries a value too.
        QVERIFY2(key.startsWith("TypeLib\\" + LIBID_FernolServ.toString() + "\\")
                     || key.startsWith("Interface\\" + IID_IFernolCalc.toString()),
                 qPrintable("unexpected " + key));
    }
    QCOMPARE(contents.at("Interface\\" + IID_IFernolCalc.toString()), QString("IFernolCalc"));
    QCOMPARE(contents.at("TypeLib\\" + LIBID_FernolServ.toString() + "\\1.0"), QString("FernolServ Library"));
}

void TestRegistration::pathWithBlankIsQuotedAndStillStarts()
{
    ServerSandbox sandbox;
    QVERIFY(QDir(sandbox.path("")).mkdir("with blank"));
    const QString copy = sandbox.path("with blank/FernolServ");
    // QFile::copy takes the permissions along, so the copy can be started like the original.
    QVERIFY(QFile::copy(serverPath(), copy));

    QProcess* reg = sandbox.startProgram(copy, {"/REGSERVER"});
    QVERIFY(ServerSandbox::waitForEnd(reg));
    QCOMPARE(reg->exitCode(), 0);
    const QString canonical = QFileInfo(copy).canonicalFilePath();
    // Without the quotes, the blank in "with blank/FernolServ" would leave open where the
    // program's path ends and its arguments begin.
    QCOMPARE(registryContents(sandbox.registryPath()).at("CLSID\\" + CLASS_FernolCalc.toString() + "\\LocalServer32"),
             '"' + canonical + '"');

    // Activation starts the program through the quoted path, and it ends by itself.
    ole::ComPtr<IFernolCalc> calc = CoFernolCalc::Create();
    // A call that succeeds shows that the started program really serves the calculator.
    QCOMPARE(calc->Set_Lines(305), ole::S_OK);
    // The activated server ends only once its last calculator is released, so this has to come
    // before the wait.
    calc.reset();
    QVERIFY(pollUntil([] { return serverGone(); }));
}

void TestRegistration::unregServerRemovesOnlyOurKeys()
{
    ServerSandbox sandbox;
    {
        // The inner scope destroys this registry object before a server process works on the same
        // file.
        ole::ClassRegistry registry(sandbox.registryPath());
        // These foreign keys have the same shape as the server's own, a CLSID entry and a name
        // with its Clsid, so a removal that went by shape and not by identity would take them too.
        registry.setDefaultValue("CLSID\\{00000000-0000-0000-0000-000000000001}", "Other");
        registry.setDefaultValue("Other.Thing\\Clsid", "{00000000-0000-0000-0000-000000000001}");
    }
    int exitCode = -1;
    QVERIFY(sandbox.run({"-RegServer"}, &exitCode));
    QCOMPARE(exitCode, 0);
    // The switch works in lower case as well, and below with a slash in place of the dash.
    QVERIFY(sandbox.run({"-unregserver"}, &exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY(!serverAnswers());

    const std::map<QString, QString> expected = {
        {"CLSID\\{00000000-0000-0000-0000-000000000001}", "Other"},
        {"Other.Thing\\Clsid", "{00000000-0000-0000-0000-000000000001}"},
    };
    // Comparing whole maps catches both mistakes at once: a key of the server left behind and a
    // foreign key lost or changed.
    QVERIFY(registryContents(sandbox.registryPath()) == expected);

    // Removing what is not there is no error.
    QVERIFY(sandbox.run({"/UnregServer"}, &exitCode));
    QCOMPARE(exitCode, 0);
}

void TestRegistration::everyStartRegisters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("by hand") << QStringList{};
    QTest::newRow("by activation") << QStringList{"-Embedding"};
    QTest::newRow("automation") << QStringList{"/AUTOMATION"};
}

void TestRegistration::everyStartRegisters()
{
    QFETCH(QStringList, arguments);
    ServerSandbox sandbox;
    QProcess* process = sandbox.start(arguments);
    QVERIFY(pollUntil([] { return serverAnswers(); }));
    // Checked without waiting, so the keys must be written before the server begins to answer.
    QVERIFY(registryContents(sandbox.registryPath()).count("CLSID\\" + CLASS_FernolCalc.toString()
                                                           + "\\LocalServer32"));
    // Registering does not end these starts, unlike one with -RegServer.
    QCOMPARE(process->state(), QProcess::Running);
}

void TestRegistration::failedRegistryWriteEndsTheStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("-RegServer") << QStringList{"-RegServer"};
    QTest::newRow("by hand") << QStringList{};
    QTest::newRow("by activation") << QStringList{"-Embedding"};
}

void TestRegistration::failedRegistryWriteEndsTheStart()
{
    QFETCH(QStringList, arguments);
    ServerSandbox sandbox;
    // A registry file below a plain file: no user can create it, root included.
    QFile plain(sandbox.path("plain"));
    // Opening for writing creates the file, and it can stay empty: that it is no directory is
    // enough to make every path below it fail.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Set once the sandbox exists and before the run, so the server process inherits this path.
    qputenv("FERNOL_REGISTRY", sandbox.path("plain/registry.ini").toLocal8Bit());

    // Starts at 0, the value that fails the check below, so a code that was never filled in cannot
    // pass as an error.
    int exitCode = 0;
    QString output;
    // Two of the rows would keep running if registration worked, so that the process ends at all
    // is part of what is tested.
    QVERIFY(sandbox.run(arguments, &exitCode, &output));
    QVERIFY(exitCode != 0);
    QVERIFY2(output.contains("FernolServ: Error creating system registry entry"), qPrintable(output));
    QVERIFY(!serverAnswers());
}

void TestRegistration::corruptRegistryEndsTheStartUntouched_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Only the beginning of the message; the test appends the registry path and the reason.
    // Removing keys has its own wording, hence the separate text in the last row.
    const QString create = "FernolServ: Error creating system registry entry: ";
    QTest::newRow("-RegServer") << QStringList{"-RegServer"} << create;
    QTest::newRow("by hand") << QStringList{} << create;
    QTest::newRow("by activation") << QStringList{"-Embedding"} << create;
    QTest::newRow("-UnregServer") << QStringList{"-UnregServer"} << "FernolServ: Error removing system registry entry: ";
}

void TestRegistration::corruptRegistryEndsTheStartUntouched()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    ServerSandbox sandbox;
    QByteArray noise(2048, Qt::Uninitialized);
    // bounded(256) excludes its upper limit and gives 0 to 255, so every byte value can occur,
    // zero bytes and line ends included. The loop fills the whole array, which starts
    // uninitialized.
    for (char& c : noise)
        c = char(QRandomGenerator::global()->bounded(256));
    QFile file(sandbox.registryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(noise);
    file.close();

    int exitCode = 0;
    QString output;
    QVERIFY(sandbox.run(arguments, &exitCode, &output));
    QVERIFY(exitCode != 0);
    QVERIFY2(output.contains(message + sandbox.registryPath() + ": not a registry file"), qPrintable(output));
    QVERIFY(!serverAnswers());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte: a server that gives up on the file must neither truncate it nor
    // write its keys into it.
    QCOMPARE(file.readAll(), noise);
}

void TestRegistration::helpAndBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("kernel"); // FERNOL_KERNEL, unset when empty

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: FernolServ [switch] [options]" << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "FernolServ: Unknown option --bogus (see --help)"
                                    << QByteArray();
    QTest::newRow("listen without value") << QStringList{"--listen"} << 2 << "FernolServ: Option --listen needs a value"
                                          << QByteArray();
    QTest::newRow("help names the kernel")
        << QStringList{"--help"} << 0 << "Escape-time kernel: x87" << QByteArray("x87");
    // No arguments, so this is an ordinary start that the kernel name alone brings to an end. It
    // ends with 1, while the bad options above end with 2.
    QTest::newRow("unknown kernel") << QStringList{} << 1 << "FernolServ: FERNOL_KERNEL=sse9 names no kernel"
                                    << QByteArray("sse9");
}

void TestRegistration::helpAndBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QFETCH(QByteArray, kernel);
    ServerSandbox sandbox;
    if (kernel.isEmpty())
        qunsetenv("FERNOL_KERNEL");
    else
        qputenv("FERNOL_KERNEL", kernel);
    int code = -1;
    QString output;
    const bool ran = sandbox.run(arguments, &code, &output);
    // Cleared before the first check, because a failing QVERIFY or QCOMPARE returns from the
    // function at once and would leave the kernel set for the tests that follow.
    qunsetenv("FERNOL_KERNEL");
    QVERIFY(ran);
    QCOMPARE(code, exitCode);
    QVERIFY2(output.contains(text), qPrintable(output));
    // None of them touches the registry.
    QVERIFY(!QFile::exists(sandbox.registryPath()));
}

// Without XDG_RUNTIME_DIR the server picks a folder of its own, and Qt's warning about
// the variable would tell the user nothing.
void TestRegistration::noRuntimeDirectoryGivesNoWarning()
{
    ServerSandbox sandbox;
    // Declared after the sandbox and therefore destroyed before it.
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", QByteArray());
    int exitCode = -1;
    QString output;
    QVERIFY(sandbox.run({"-RegServer"}, &exitCode, &output));
    QCOMPARE(exitCode, 0);
    QVERIFY2(!output.contains(QLatin1String("XDG_RUNTIME_DIR")), qPrintable(output));
}

void TestRegistration::deadDisplayRunsOffscreen_data()
{
    QTest::addColumn<QStringList>("arguments");
    // True for the starts that go on to serve; the two registry switches do their work and end.
    QTest::addColumn<bool>("serves");
    QTest::newRow("-RegServer") << QStringList{"-RegServer"} << false;
    QTest::newRow("-UnregServer") << QStringList{"-UnregServer"} << false;
    QTest::newRow("by hand") << QStringList{} << true;
    QTest::newRow("by activation") << QStringList{"-Embedding"} << true;
}

void TestRegistration::deadDisplayRunsOffscreen()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, serves);
    ServerSandbox sandbox;
    // No X server runs on this display; the platform is left to the server.
    const ScopedEnvironment display("DISPLAY", ":65000");
    const ScopedEnvironment wayland("WAYLAND_DISPLAY", QByteArray());
    const ScopedEnvironment platform("QT_QPA_PLATFORM", QByteArray());
    const QString said = "FernolServ: cannot open the display \":65000\"; running on the offscreen platform";

    // The registry switches must still succeed with exit code 0: a display that cannot be opened
    // is reported but is no error.
    if (!serves) {
        int exitCode = -1;
        QString output;
        QVERIFY(sandbox.run(arguments, &exitCode, &output));
        QCOMPARE(exitCode, 0);
        QVERIFY2(output.contains(said), qPrintable(output));
        return;
    }
    QProcess* process = sandbox.start(arguments);
    // Also stops when the process has ended, so a server that fails to start shows up in the next
    // check and not as a timeout.
    QVERIFY(pollUntil([&] { return serverAnswers() || process->state() == QProcess::NotRunning; }));
    QCOMPARE(process->state(), QProcess::Running);
    ole::ComPtr<IFernolCalc> calc = CoFernolCalc::Create();
    // Goes beyond listening: a calculator can be created and called on the offscreen platform.
    QCOMPARE(calc->Set_Cols(7), ole::S_OK);
    // readAll does not wait for more output, so it comes after the server has answered a call and
    // its start is over.
    const QString output = QString::fromLocal8Bit(process->readAll());
    QVERIFY2(output.contains(said), qPrintable(output));
}

// Without a GUI application the test program needs no display itself, so the display variables set
// above matter only to the servers it starts.
QTEST_GUILESS_MAIN(TestRegistration)
#include "tst_registration.moc"
