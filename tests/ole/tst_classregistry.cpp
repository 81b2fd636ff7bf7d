/*
 * Exercises ClassRegistry, which keeps backslash-separated keys and their default values in an
 * INI-like text file, and the type library registration built on it. Each test works in a fresh
 * temporary directory made by init(). Values are mostly written through one registry object and
 * read through another on the same path, which proves that they passed through the file. The
 * failure tests compare the error text, which names the file and the cause, and check that a file
 * which cannot be read as a registry keeps its bytes.
 */
#include "ClassRegistry.h"
#include "OleErrors.h"
#include "TypeLibRegistration.h"
#include "TypeLibraryLoader.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>
#include <QTest>

using namespace ole;

class TestClassRegistry : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and before each data row, so a row starts
    // without a registry file.
    void init();

    void roundTripThroughTheFile_data();
    void roundTripThroughTheFile();
    void missingKeysHaveNoValue();
    void deleteKeyTakesChildren();
    void writersKeepEachOthersKeys();
    void failingWriteIsReported();
    void unusableFileIsLeftAsItWas_data();
    void unusableFileIsLeftAsItWas();
    void pathFromEnvironment();
    void typeLibraryKeys();

private:
    QString registryPath() const { return dir_->filePath(QStringLiteral("registry.ini")); }
    // Assigning a new directory in init() destroys the old one, and QTemporaryDir then removes its
    // folder with the contents.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestClassRegistry::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestClassRegistry::roundTripThroughTheFile_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("class key") << R"(CLSID\{D1C0A000-1111-4222-8333-000000000003})" << "FernolCalcObject";
    // The quotes belong to the value and must come back with it, although INI readers commonly
    // strip them.
    QTest::newRow("local server, quoted path")
        << R"(CLSID\{D1C0A000-1111-4222-8333-000000000003}\LocalServer32)" << R"("/opt/fern ol/FernolServ")";
    QTest::newRow("value with braces") << R"(FernolServ.FernolCalc\Clsid)" << "{D1C0A000-1111-4222-8333-000000000003}";
    QTest::newRow("value with backslashes") << R"(Odd\Path)" << R"(C:\Programme\Fernol\FernolServ.exe)";
    // Slash, percent, General and @ have a meaning of their own in the INI form that QSettings
    // uses, so this row and the next three need names to be escaped or kept apart.
    QTest::newRow("name with a slash") << R"(Odd\a/b)" << "slash";
    // The name contains what looks like an escaped slash. It must come back as 100%2F and not as
    // 100/, so the percent sign itself has to be escaped.
    QTest::newRow("name with percent signs") << R"(Odd\100%2F)" << "percent";
    QTest::newRow("name General") << R"(General)" << "general";
    QTest::newRow("name @") << R"(Odd\@)" << "at";
    QTest::newRow("INI specials") << R"(Odd\a=b;c [d])" << R"(x = "y" ; z)";
    // An empty value is still a value: the reader must return an optional holding "" and not
    // std::nullopt.
    QTest::newRow("empty value") << R"(Odd\Empty)" << "";
    QTest::newRow("German") << R"(Odd\Größe)" << "Überlauf";
    // A raw line break in the value would split the entry over two lines of the file, so control
    // characters have to be escaped in names and values alike.
    QTest::newRow("control characters") << "Odd\\Ctl\x01\t" << "line\nbreak\r\x02\ttab";
}

void TestClassRegistry::roundTripThroughTheFile()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    {
        ClassRegistry writer(registryPath());
        writer.setDefaultValue(key, value);
        // Each key also gets a child, which shows that a key can hold a value and be a parent at
        // the same time.
        writer.setDefaultValue(key + QStringLiteral("\\Child"), QStringLiteral("below"));
    }
    // Read a copy, so that nothing can come from what this process still holds in memory.
    const QString copy = dir_->filePath(QStringLiteral("copy.ini"));
    QVERIFY(QFile::copy(registryPath(), copy));
    ClassRegistry reader(copy);
    QCOMPARE(reader.defaultValue(key), std::optional<QString>(value));
    QCOMPARE(reader.defaultValue(key + QStringLiteral("\\Child")), std::optional<QString>(QStringLiteral("below")));
    // keys() gives full paths, the parent before its child, and lists nothing beyond the two keys
    // written.
    QCOMPARE(reader.keys(), (QStringList{key, key + QStringLiteral("\\Child")}));
}

void TestClassRegistry::missingKeysHaveNoValue()
{
    ClassRegistry registry(registryPath());
    // No file exists yet; a lookup then finds nothing and raises no error.
    QCOMPARE(registry.defaultValue(QStringLiteral("CLSID\\{X}")), std::nullopt);
    registry.setDefaultValue(QStringLiteral("CLSID\\{X}\\LocalServer32"), QStringLiteral("/bin/x"));
    // A parent only made to hold the child has no value of its own.
    QCOMPARE(registry.defaultValue(QStringLiteral("CLSID\\{X}")), std::nullopt);
    // Names are compared exactly.
    QCOMPARE(registry.defaultValue(QStringLiteral("clsid\\{x}\\LocalServer32")), std::nullopt);
    // The parent without a value is missing from keys() as well, and the failed lookups have added
    // nothing.
    QCOMPARE(registry.keys(), QStringList{QStringLiteral("CLSID\\{X}\\LocalServer32")});
}

void TestClassRegistry::deleteKeyTakesChildren()
{
    ClassRegistry registry(registryPath());
    const QStringList keys = {
        QStringLiteral("CLSID\\{A}"),
        QStringLiteral("CLSID\\{A}\\LocalServer32"),
        QStringLiteral("CLSID\\{A}\\ProgID"),
        QStringLiteral("CLSID\\{AB}"),
        QStringLiteral("FernolServ.FernolCalc\\Clsid"),
    };
    for (const QString& k : keys)
        registry.setDefaultValue(k, QStringLiteral("v"));
    // Removes the key itself with LocalServer32 and ProgID below it. The sibling {AB} has a
    // similar name but is no child, so it stays.
    registry.deleteKey(QStringLiteral("CLSID\\{A}"));
    QCOMPARE(ClassRegistry(registryPath()).keys(),
             (QStringList{QStringLiteral("CLSID\\{AB}"), QStringLiteral("FernolServ.FernolCalc\\Clsid")}));
    registry.deleteKey(QStringLiteral("Nothing\\Here")); // absent: nothing happens
    // Deleting from a registry without a file is no error, and it must not create the file as a
    // side effect.
    ClassRegistry(dir_->filePath(QStringLiteral("absent.ini"))).deleteKey(QStringLiteral("CLSID"));
    QVERIFY(!QFile::exists(dir_->filePath(QStringLiteral("absent.ini"))));
}

void TestClassRegistry::writersKeepEachOthersKeys()
{
    // The server registers while a client looks up: each works on the file as it is now.
    ClassRegistry server(registryPath());
    // Both objects exist before the first write, so contents cached at construction would be out
    // of date in the checks below.
    ClassRegistry client(registryPath());
    server.setDefaultValue(QStringLiteral("CLSID\\{A}\\LocalServer32"), QStringLiteral("/bin/a"));
    QCOMPARE(client.defaultValue(QStringLiteral("CLSID\\{A}\\LocalServer32")),
             std::optional<QString>(QStringLiteral("/bin/a")));
    client.setDefaultValue(QStringLiteral("CLSID\\{B}"), QStringLiteral("b"));
    // The server last wrote before {B} was added. It has to merge its change into the current
    // file; writing back its own earlier view would lose {B}.
    server.setDefaultValue(QStringLiteral("CLSID\\{A}\\LocalServer32"), QStringLiteral("/bin/a2"));
    QCOMPARE(ClassRegistry(registryPath()).keys(),
             (QStringList{QStringLiteral("CLSID\\{A}\\LocalServer32"), QStringLiteral("CLSID\\{B}")}));
    // The client has already looked this key up once and must still see the new value.
    QCOMPARE(client.defaultValue(QStringLiteral("CLSID\\{A}\\LocalServer32")),
             std::optional<QString>(QStringLiteral("/bin/a2")));
}

void TestClassRegistry::failingWriteIsReported()
{
    // A regular file where the registry's directory should be: no user can write there.
    const QString blocker = dir_->filePath(QStringLiteral("blocker"));
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    ClassRegistry registry(blocker + QStringLiteral("/registry.ini"));
    try {
        registry.setDefaultValue(QStringLiteral("CLSID\\{A}"), QStringLiteral("v"));
        QFAIL("no error raised");
    } catch (const EOleRegistrationError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Error creating system registry entry: ")
                                                  + registry.filePath() + QStringLiteral(": its folder cannot be created"));
    }
    try {
        // The key consists of two separators and names nothing. The file is not at fault here, so
        // the message carries neither path nor cause.
        ClassRegistry(registryPath()).setDefaultValue(QStringLiteral("\\\\"), QStringLiteral("v"));
        QFAIL("no error raised");
    } catch (const EOleRegistrationError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Error creating system registry entry"));
    }
}

// Each row gives the contents of a file that is no registry and the start of the cause that the
// error must name.
void TestClassRegistry::unusableFileIsLeftAsItWas_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("cause");
    QByteArray noise(4096, Qt::Uninitialized);
    // A fixed seed gives the same 4096 bytes on each run, so a failure can be repeated.
    QRandomGenerator random(12);
    for (char& c : noise)
        c = char(random.bounded(256));
    // The cause stops short of any detail, since the test compares just the start of the message
    // and does not depend on which check refuses the noise.
    QTest::newRow("random bytes") << noise << "not a registry file";
    QTest::newRow("not UTF-8") << QByteArray("[CLSID]\nA\\%40=\xff\xfe\n") << "not a registry file (not UTF-8 text)";
    // The length is given because a NUL would end a plain C string: 8 bytes for [CLSID] and its
    // line break, 6 for the name and equals sign, then x and the NUL make 16.
    QTest::newRow("NUL byte") << QByteArray("[CLSID]\nA\\%40=x\0y\n", 16)
                              << "not a registry file (line 2 is neither [section] nor key=value)";
    // Lines are counted from 1, and a single bad line after two good ones is enough to refuse the
    // whole file.
    QTest::newRow("line of prose") << QByteArray("[CLSID]\nA\\%40=x\nthis is not a registry\n")
                                   << "not a registry file (line 3 is neither [section] nor key=value)";
    // A null array, as opposed to an empty one, marks the row for which the test makes a folder in
    // place of a file.
    QTest::newRow("a folder") << QByteArray() << "a folder, not a file";
}

void TestClassRegistry::unusableFileIsLeftAsItWas()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, cause);
    if (contents.isNull()) {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("registry.ini")));
    } else {
        // The QFile lives just in this block; its destructor closes it, so the bytes are on disk
        // before the registry looks.
        QFile file(registryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    ClassRegistry registry(registryPath());
    // Returns the text of the registration error, or a fixed text that matches neither expected
    // prefix if the call succeeds. An exception of another type passes through and fails the test.
    const auto messageOf = [](const std::function<void()>& write) {
        try {
            write();
        } catch (const EOleRegistrationError& e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("no error raised");
    };
    const QString create = messageOf([&] { registry.setDefaultValue(QStringLiteral("CLSID\\{A}"), QStringLiteral("v")); });
    QVERIFY2(create.startsWith(QStringLiteral("Error creating system registry entry: ") + registryPath() + QStringLiteral(": ")
                               + cause),
             qPrintable(create));
    // Deleting has to rewrite the file as well, so it must refuse just as setting does, with its
    // own wording.
    const QString remove = messageOf([&] { registry.deleteKey(QStringLiteral("CLSID")); });
    QVERIFY2(remove.startsWith(QStringLiteral("Error removing system registry entry: ") + registryPath()), qPrintable(remove));
    if (!contents.isNull()) {
        QFile file(registryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared after both attempts, byte for byte: neither may truncate, repair or replace the
        // file.
        QCOMPARE(file.readAll(), contents);
    }
}

void TestClassRegistry::pathFromEnvironment()
{
    // qgetenv returns a null array for an unset variable, which lets the end of the test tell
    // unset from set to an empty value.
    const QByteArray saved = qgetenv("FERNOL_REGISTRY");
    qputenv("FERNOL_REGISTRY", registryPath().toLocal8Bit());
    // Without a path the registry takes the one in FERNOL_REGISTRY, so the variable must be set
    // before this line.
    ClassRegistry registry;
    QCOMPARE(registry.filePath(), registryPath());
    registry.setDefaultValue(QStringLiteral("K"), QStringLiteral("v"));
    QVERIFY(QFile::exists(registryPath()));
    qunsetenv("FERNOL_REGISTRY");
    // The variable is gone by now, so the path must be worked out anew at this call and not
    // remembered from the constructor above.
    QVERIFY(ClassRegistry::defaultFilePath().endsWith(QStringLiteral("/fernol/registry.ini")));
    if (!saved.isNull())
        qputenv("FERNOL_REGISTRY", saved);
}

void TestClassRegistry::typeLibraryKeys()
{
    // The leading colon makes this a path into the Qt resources built into the test, so it does
    // not depend on the working directory.
    TypeLibrary lib = LoadTypeLibraryFile(QStringLiteral(":/fixtures/gadgets.json"));
    ClassRegistry registry(registryPath());
    // A second version of the same library, which unregistering version 1.0 must leave alone.
    registry.setDefaultValue(QStringLiteral("TypeLib\\{D1C0A000-1111-4222-8333-000000000001}\\2.0"),
                             QStringLiteral("a later version"));
    RegisterTypeLib(lib, QStringLiteral("/opt/gadgets/bin/GadgetServ"), registry);
    const QString version = QStringLiteral("TypeLib\\{D1C0A000-1111-4222-8333-000000000001}\\1.0");
    const QString iface = QStringLiteral("Interface\\{D1C0A000-1111-4222-8333-000000000002}");
    ClassRegistry reader(registryPath());
    QCOMPARE(reader.defaultValue(version), std::optional<QString>(QStringLiteral("Gadgets Library")));
    QCOMPARE(reader.defaultValue(version + QStringLiteral("\\0\\win32")),
             std::optional<QString>(QStringLiteral("/opt/gadgets/bin/GadgetServ")));
    QCOMPARE(reader.defaultValue(version + QStringLiteral("\\FLAGS")), std::optional<QString>(QStringLiteral("0")));
    // HELPDIR is the server path without its last part: /opt/gadgets/bin/GadgetServ gives
    // /opt/gadgets/bin.
    QCOMPARE(reader.defaultValue(version + QStringLiteral("\\HELPDIR")),
             std::optional<QString>(QStringLiteral("/opt/gadgets/bin")));
    QCOMPARE(reader.defaultValue(iface), std::optional<QString>(QStringLiteral("IGadget")));
    // The interface points back to its library by GUID, which is how a client gets from an
    // interface id to the library keys.
    QCOMPARE(reader.defaultValue(iface + QStringLiteral("\\TypeLib")),
             std::optional<QString>(QStringLiteral("{D1C0A000-1111-4222-8333-000000000001}")));

    UnRegisterTypeLib(lib, registry);
    // The version 1.0 keys and the interface keys are gone, and the library key stays as the
    // parent of 2.0.
    QCOMPARE(ClassRegistry(registryPath()).keys(),
             QStringList{QStringLiteral("TypeLib\\{D1C0A000-1111-4222-8333-000000000001}\\2.0")});
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestClassRegistry)
#include "tst_classregistry.moc"
