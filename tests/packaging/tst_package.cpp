// The Debian package that CPack built from this tree, looked at with dpkg-deb and run
// from an extracted copy (never installed here), and the systemd units of a staged
// install, checked by systemd-analyze.
#include "ActivatedServer.h"

#include "FernolServ_TLB.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    // Stays -1 when the program was killed at the deadline, could not start or crashed, so a check
    // for 0 fails in all three cases.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end, with a clean library path: an extracted program must find
// everything it needs on the system, not in this build.
Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LD_LIBRARY_PATH");
    // Applied after the removal above, so the caller's variables win over inherited ones and could
    // even bring the library path back.
    for (const QString& name : extra.keys())
        environment.insert(name, extra.value(name));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    // A program that could not be started lands here too, since there is nothing to wait for.
    // After the kill, the second wait lets the process end before the QProcess is destroyed.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.err = program + " did not end";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Returns the value of the first line that begins with the key and an equals sign, whatever
// section it is in. A file that cannot be opened and a key that is absent both give an empty
// string.
QString unitValue(const QString& file, const QString& key)
{
    QFile unit(file);
    if (!unit.open(QIODevice::ReadOnly))
        return {};
    // The equals sign is part of the match, so "Exec" does not pick up an "ExecStart=" line. For
    // "Icon=fernol" the value begins at 4 + 1 = 5.
    for (const QByteArray& line : unit.readAll().split('\n'))
        if (line.startsWith(key.toLatin1() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    return {};
}

} // namespace

// initTestCase runs before the other slots and fills the three members they read. If it fails, Qt
// Test does not run them, so they need no check for a missing package.
class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void holdsTheSystemsFiles_data();
    void holdsTheSystemsFiles();
    void declaresItsDependencies_data();
    void declaresItsDependencies();
    void programsRunFromTheExtractedCopy_data();
    void programsRunFromTheExtractedCopy();
    void extractedRenderMatchesTheBuild();
    void extractedServerServesAHandedSocket();
    void unitsNameTheInstalledServer();
    void systemdAcceptsTheUnits();
    void desktopEntryIsValid();

private:
    // Takes a path relative to the package root, without a leading slash, because it is joined to
    // the temporary folder.
    QString extracted(const QString& path) const { return root_.filePath(path); }

    QString package_;
    QString listing_;
    // Deletes the extracted tree when the test object goes, so its paths hold for all slots.
    QTemporaryDir root_;
};

void TestPackage::initTestCase()
{
    const QStringList debs =
        QDir(FERNOL_PACKAGE_DIR).entryList({QStringLiteral("fernol_" FERNOL_PACKAGE_VERSION "_*.deb")}, QDir::Files);
    // None means the package was not built, and two would leave open which one is being tested.
    QCOMPARE(debs.size(), 1);
    package_ = QDir(FERNOL_PACKAGE_DIR).filePath(debs.first());
    const Run contents = run("dpkg-deb", {"-c", package_});
    QVERIFY2(contents.exitCode == 0, qPrintable(contents.err));
    listing_ = contents.out;
    QVERIFY(root_.isValid());
    // -x just unpacks the files: it runs no maintainer scripts and leaves the package database
    // alone.
    const Run extract = run("dpkg-deb", {"-x", package_, root_.path()});
    QVERIFY2(extract.exitCode == 0, qPrintable(extract.err));
}

void TestPackage::holdsTheSystemsFiles_data()
{
    // Paths are written as the archive listing prints them, with a leading "./".
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mode");
    QTest::newRow("client") << "./usr/bin/FernolClt" << "-rwxr-xr-x";
    QTest::newRow("server") << "./usr/bin/FernolServ" << "-rwxr-xr-x";
    QTest::newRow("render") << "./usr/bin/fernol-render" << "-rwxr-xr-x";
    QTest::newRow("desktop entry") << "./usr/share/applications/fernol.desktop" << "-rw-r--r--";
    QTest::newRow("scalable icon") << "./usr/share/icons/hicolor/scalable/apps/fernol.svg" << "-rw-r--r--";
    QTest::newRow("48 px icon") << "./usr/share/icons/hicolor/48x48/apps/fernol.png" << "-rw-r--r--";
    QTest::newRow("node socket") << "./usr/lib/systemd/system/fernol-node@.socket" << "-rw-r--r--";
    QTest::newRow("node service") << "./usr/lib/systemd/system/fernol-node@.service" << "-rw-r--r--";
    QTest::newRow("user socket") << "./usr/lib/systemd/user/fernol.socket" << "-rw-r--r--";
    QTest::newRow("user service") << "./usr/lib/systemd/user/fernol.service" << "-rw-r--r--";
}

void TestPackage::holdsTheSystemsFiles()
{
    QFETCH(QString, path);
    QFETCH(QString, mode);
    const QStringList lines = listing_.split('\n', Qt::SkipEmptyParts);
    // The space before the path makes the whole last column match, not merely the end of a longer
    // path.
    const auto entry = std::find_if(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(' ' + path); });
    QVERIFY2(entry != lines.end(), qPrintable(listing_));
    QVERIFY2(entry->startsWith(mode + " root/root"), qPrintable(*entry));
    // Everything is a system file of /usr, owned by root.
    for (const QString& line : lines)
        QVERIFY2(line.contains(" root/root ") && line.contains(" ./usr/"), qPrintable(line));
}

void TestPackage::declaresItsDependencies_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name") << "Package" << "fernol";
    QTest::newRow("version") << "Version" << FERNOL_PACKAGE_VERSION;
    // Asks dpkg for this machine's architecture instead of fixing one, so the test holds wherever
    // the package is built.
    QTest::newRow("architecture") << "Architecture" << QString::fromLocal8Bit(run("dpkg", {"--print-architecture"}).out.trimmed().toLocal8Bit());
    for (const char* library : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6"})
        QTest::newRow(library) << "Depends" << QString(library);
    QTest::newRow("fonts") << "Recommends" << "fonts-liberation2";
}

void TestPackage::declaresItsDependencies()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const Run value = run("dpkg-deb", {"-f", package_, field});
    QVERIFY2(value.exitCode == 0, qPrintable(value.err));
    // An entry such as "libc6 (>= N)" is trimmed and cut at its first space, leaving "libc6". The
    // names are then compared whole, so the order and the version bounds do not matter.
    if (field == "Depends" || field == "Recommends") {
        // Package names, without their version bounds.
        QStringList names;
        for (const QString& item : value.out.split(',', Qt::SkipEmptyParts))
            names << item.trimmed().section(' ', 0, 0);
        QVERIFY2(names.contains(expected), qPrintable(value.out));
    } else {
        QCOMPARE(value.out.trimmed(), expected);
    }
}

void TestPackage::programsRunFromTheExtractedCopy_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("client") << "FernolClt";
    QTest::newRow("server") << "FernolServ";
    QTest::newRow("render") << "fernol-render";
}

void TestPackage::programsRunFromTheExtractedCopy()
{
    QFETCH(QString, program);
    // Getting as far as the help text shows that the system's libraries satisfy the program, since
    // run() drops the library path of the build.
    const Run help = run(extracted("usr/bin/" + program), {"--help"});
    QVERIFY2(help.exitCode == 0, qPrintable(help.err));
    QVERIFY2(help.out.startsWith("Usage: " + program + ' '), qPrintable(help.out));
}

void TestPackage::extractedRenderMatchesTheBuild()
{
    QTemporaryDir out;
    // "--out" comes last so that each call can append its own file name as that option's value.
    const QStringList view = {"--size", "96x64", "--limit", "120", "--quiet", "--out"};
    const Run packaged = run(extracted("usr/bin/fernol-render"), view + QStringList{out.filePath("packaged.png")});
    QVERIFY2(packaged.exitCode == 0, qPrintable(packaged.err));
    const Run built = run(FERNOL_RENDER_PATH, view + QStringList{out.filePath("built.png")});
    QVERIFY2(built.exitCode == 0, qPrintable(built.err));

    const QImage image(out.filePath("packaged.png"));
    // Checked before the images are compared, because two files that failed to load would give two
    // null images, which count as equal.
    QCOMPARE(image.size(), QSize(96, 64));
    QCOMPARE(image, QImage(out.filePath("built.png")));
}

void TestPackage::extractedServerServesAHandedSocket()
{
    ServerSandbox sandbox;
    const QString key = sandbox.newKeyFile("access.key");
    // Port 0 lets the system choose a free one, and server.address() then supplies the number for
    // the client below.
    ActivatedServer server(sandbox, extracted("usr/bin/FernolServ"), "tcp:0", {"--key-file", key});
    QVERIFY2(server.listening(), qPrintable(server.log()));

    // The client runs inside this process, so it gets the key file through the environment, set
    // before the connection is made and naming the same file the server was given.
    qputenv("FERNOL_KEY_FILE", key.toLocal8Bit());
    ole::ComPtr<IFernolCalc> calc = CoFernolCalc::CreateRemote("127.0.0.1:" + server.address());
    QCOMPARE(calc->Set_Lines(9), ole::S_OK);
    // Starts at a value other than 9, so the comparison cannot pass unless the call wrote its
    // result.
    std::int32_t lines = -1;
    QCOMPARE(calc->Get_Lines(&lines), ole::S_OK);
    QCOMPARE(lines, 9);
    QVERIFY(server.waitFor("started 1"));
    // It registered the extracted program in the sandbox's registry, as any start does.
    QSettings registry(sandbox.registryPath(), QSettings::IniFormat);
    // The keys include their group names, so a search through the joined list finds the entry at
    // any depth.
    QVERIFY2(registry.allKeys().join(' ').contains("LocalServer32"), qPrintable(registry.allKeys().join(' ')));
}

void TestPackage::unitsNameTheInstalledServer()
{
    const QString system = extracted("usr/lib/systemd/system/");
    const QString user = extracted("usr/lib/systemd/user/");
    QCOMPARE(unitValue(system + "fernol-node@.socket", "ListenStream"), QString("%i"));
    QCOMPARE(unitValue(system + "fernol-node@.service", "ExecStart"), QString("/usr/bin/FernolServ --key-file %d/fernol.key"));
    // LoadCredential names the credential fernol.key, and ExecStart finds it under that name in
    // %d, the unit's credentials directory. Renaming it in one place alone would leave the server
    // without its key.
    QCOMPARE(unitValue(system + "fernol-node@.service", "LoadCredential"), QString("fernol.key:/etc/fernol/fernol.key"));
    // %t is the user's runtime directory. The socket's file name is the class id, so the unit has
    // to change together with CLASS_FernolCalc.
    QCOMPARE(unitValue(user + "fernol.socket", "ListenStream"), "%t/fernol/" + CLASS_FernolCalc.toString());
    QCOMPARE(unitValue(user + "fernol.service", "ExecStart"), QString("/usr/bin/FernolServ -Embedding"));
}

void TestPackage::systemdAcceptsTheUnits()
{
    // Installed under a private prefix, so that the programs the units name exist here.
    QTemporaryDir stage;
    const QString prefix = stage.filePath("usr");
    const Run install = run(FERNOL_CMAKE, {"--install", FERNOL_BUILD_DIR, "--prefix", prefix});
    QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
    // The path in the unit has to follow the prefix given at install time; a fixed /usr would
    // point verify at a program that may not exist here.
    QCOMPARE(unitValue(prefix + "/lib/systemd/system/fernol-node@.service", "ExecStart"),
             prefix + "/bin/FernolServ --key-file %d/fernol.key");

    const QString units = prefix + "/lib/systemd/";
    // Template units are checked through an instance, here 7135, and the socket is passed along
    // with the service it starts.
    const Run system = run("systemd-analyze", {"verify", units + "system/fernol-node@7135.socket",
                                               units + "system/fernol-node@7135.service"});
    // Whatever it says of the machine's own units is not ours to judge.
    QVERIFY2(system.exitCode == 0 && !system.err.contains("fernol"), qPrintable(system.out + system.err));

    // A user manager needs a runtime directory of its own.
    QDir(stage.path()).mkdir("run");
    // Access for the owner alone, which is what a runtime directory is required to have.
    QFile::setPermissions(stage.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment runtime;
    runtime.insert("XDG_RUNTIME_DIR", stage.filePath("run"));
    const Run user = run("systemd-analyze", {"--user", "verify", units + "user/fernol.socket", units + "user/fernol.service"}, runtime);
    QVERIFY2(user.exitCode == 0 && !user.err.contains("fernol"), qPrintable(user.out + user.err));
}

void TestPackage::desktopEntryIsValid()
{
    const QString entry = extracted("usr/share/applications/fernol.desktop");
    const Run check = run("desktop-file-validate", {entry});
    // The validator can print remarks and still exit with 0, so its output has to be empty as
    // well.
    QVERIFY2(check.exitCode == 0 && check.out.isEmpty(), qPrintable(check.out + check.err));
    // Desktop entries use the same key=value lines as units, so unitValue reads them too. Exec has
    // no folder and is found through PATH; Icon is a theme name without an extension.
    QCOMPARE(unitValue(entry, "Exec"), QString("FernolClt"));
    QCOMPARE(unitValue(entry, "Icon"), QString("fernol"));
}

// QImage works without a GUI application, so the core application made here is enough.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
