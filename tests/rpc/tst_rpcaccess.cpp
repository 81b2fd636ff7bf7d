/*
 * Checks what guards the way to an rpc server: the runtime directory, the user behind a local
 * socket, the access key file, the lock that keeps one server per path, and the listening socket's
 * own mode. Tests work in a fresh temporary directory, give files the modes under test and mostly
 * compare whole error messages, so a change of wording fails them too. The environment and the
 * umask belong to the process, so a test that changes them puts them back for the next one.
 */
#include "KeyFile.h"
#include "LocalListener.h"
#include "RpcError.h"
#include "RuntimeDirectory.h"
#include "ServerLock.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rpc;

namespace {

void writeFile(const QString& path, const QByteArray& content, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // Set explicitly because the mode a new file gets depends on the umask. A failed check in here
    // returns from this helper only; the calling test is marked failed but runs on.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

mode_t modeOf(const QString& path)
{
    // Zeroed so that a failed stat yields mode 0, which matches no mode the tests expect.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

QString errorOf(const std::function<void()>& action)
{
    // Another type of exception passes through and fails the test; the text for no exception
    // equals none of the expected messages.
    try {
        action();
    } catch (const ERpcError& e) {
        return QString::fromStdString(e.what());
    }
    return QStringLiteral("(nothing thrown)");
}

// 64 valid hex digits, so a row that adds a flaw to this key is refused for that flaw alone.
const QByteArray GoodKey = QByteArray(64, 'a');

} // namespace

class TestRpcAccess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void runtimeDirectoryCreatedPrivate();
    void runtimeDirectoryRefused_data();
    void runtimeDirectoryRefused();
    void runtimeDirectoryOfAnotherUser();
    void socketPathsNamedByClass();
    void peerOfAnotherUserRefused_data();
    void peerOfAnotherUserRefused();
    void peerUserOfSocket();
    void keyFileRead();
    void keyFileRefused_data();
    void keyFileRefused();
    void keyFileFromOptionOrEnvironment();
    void newKeyFile();
    void newKeyFileNeverOverwrites();
    void serverLockHeldOnce();
    void localListenerOwnerOnly();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestRpcAccess::init()
{
    // Runs before each test and each data row. Replacing the pointer deletes the former directory
    // with its files, so rows can reuse a name such as "key".
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestRpcAccess::runtimeDirectoryCreatedPrivate()
{
    const QString path = dir_->filePath(QStringLiteral("deeper/fernol"));
    qputenv("FERNOL_RUNTIME_DIR", QFile::encodeName(path));
    // With no umask the requested mode bits arrive unchanged, so 0700 has to come from
    // runtimeDirectory itself. The old mask returns before the checks, which may leave early.
    const ::mode_t old = ::umask(0);
    const QString made = runtimeDirectory();
    ::umask(old);
    QCOMPARE(made, path);
    QCOMPARE(modeOf(path), mode_t(0700));
    QCOMPARE(runtimeDirectory(), path); // a second use accepts it
    qunsetenv("FERNOL_RUNTIME_DIR");
}

void TestRpcAccess::runtimeDirectoryRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("problem");
    QTest::newRow("open to others") << 0755 << QStringLiteral("is open to group or others (mode 0755); it must be 0700");
    // One bit is enough to refuse: 0710 & 0077 leaves 0010, and 0702 in the next row leaves 0002.
    QTest::newRow("group may enter") << 0710 << QStringLiteral("is open to group or others (mode 0710); it must be 0700");
    QTest::newRow("others may write") << 0702 << QStringLiteral("is open to group or others (mode 0702); it must be 0700");
}

void TestRpcAccess::runtimeDirectoryRefused()
{
    QFETCH(int, mode);
    QFETCH(QString, problem);
    const QString path = dir_->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    qputenv("FERNOL_RUNTIME_DIR", QFile::encodeName(path));
    QCOMPARE(errorOf([] { runtimeDirectory(); }), QStringLiteral("Runtime directory %1 %2").arg(path, problem));
    QCOMPARE(modeOf(path), mode_t(mode)); // refused, not repaired behind the user's back
    qunsetenv("FERNOL_RUNTIME_DIR");
}

void TestRpcAccess::runtimeDirectoryOfAnotherUser()
{
    const QString path = dir_->filePath(QStringLiteral("mine"));
    QVERIFY(QDir().mkdir(path));
    ::chmod(QFile::encodeName(path).constData(), 0700);
    QCOMPARE(privateDirectoryProblem(path, ::getuid()), QString());
    // Giving a directory away needs root, so the test keeps its own directory and names a
    // different user as the expected owner.
    QCOMPARE(privateDirectoryProblem(path, ::getuid() + 1),
             QStringLiteral("Runtime directory %1 belongs to another user").arg(path));

    // The target would pass, as the first check showed, so this refusal comes from the link
    // itself: it is not followed.
    const QString link = dir_->filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(path, link));
    QCOMPARE(privateDirectoryProblem(link, ::getuid()), QStringLiteral("Runtime directory %1 is not a directory").arg(link));
}

void TestRpcAccess::socketPathsNamedByClass()
{
    qputenv("FERNOL_RUNTIME_DIR", QFile::encodeName(dir_->path()));
    ::chmod(QFile::encodeName(dir_->path()).constData(), 0700);
    const ole::GUID clsid = ole::GuidFromLiteral("{1B3F4C5D-0A1B-4C2D-8E9F-0123456789AB}");
    // The name is the class id with braces and capital digits; the lock stands beside the socket
    // with a suffix of its own.
    QCOMPARE(localSocketPath(clsid), dir_->path() + QStringLiteral("/{1B3F4C5D-0A1B-4C2D-8E9F-0123456789AB}"));
    QCOMPARE(serverLockPath(clsid), dir_->path() + QStringLiteral("/{1B3F4C5D-0A1B-4C2D-8E9F-0123456789AB}.lock"));
    qunsetenv("FERNOL_RUNTIME_DIR");
}

void TestRpcAccess::peerOfAnotherUserRefused_data()
{
    QTest::addColumn<uint>("peer");
    QTest::addColumn<uint>("self");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("same user") << 1000u << 1000u << true;
    QTest::newRow("other user") << 1001u << 1000u << false;
    // Root gets no exception in either direction: the two ids must be equal.
    QTest::newRow("root peer, user server") << 0u << 1000u << false;
    QTest::newRow("user peer, root server") << 1000u << 0u << false;
}

void TestRpcAccess::peerOfAnotherUserRefused()
{
    QFETCH(uint, peer);
    QFETCH(uint, self);
    QFETCH(bool, allowed);
    QCOMPARE(peerUserAllowed(uid_t(peer), uid_t(self)), allowed);
}

void TestRpcAccess::peerUserOfSocket()
{
    // Both ends belong to this process, so the peer's user is known without a second account.
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    QCOMPARE(peerUserOf(pair[0]), std::optional<uid_t>(::getuid()));
    ::close(pair[0]);
    ::close(pair[1]);
    // A failed lookup must give no value rather than 0, since 0 is root's id.
    QCOMPARE(peerUserOf(-1), std::optional<uid_t>());
}

void TestRpcAccess::keyFileRead()
{
    const QString path = dir_->filePath(QStringLiteral("key"));
    // Small and capital digits are mixed on purpose, and the 64 of them decode to 32 bytes.
    const QByteArray hex = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
    writeFile(path, hex + "\n", 0600);
    QCOMPARE(readKeyFile(path), QByteArray::fromHex(hex));
    writeFile(path, hex, 0400); // read-only for the owner is stricter still
    QCOMPARE(readKeyFile(path).size(), 32);
    writeFile(path, hex + "\r\n", 0600);
    QCOMPARE(readKeyFile(path), QByteArray::fromHex(hex));
}

void TestRpcAccess::keyFileRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("problem");
    // The key itself is good, so the mode alone causes the refusal. The %1 is filled in by
    // keyFileRefused, which knows the path.
    QTest::newRow("readable by others") << GoodKey << 0644
                                        << QStringLiteral("is open to group or others (mode 0644); it must be 0600 (chmod 600 %1)");
    QTest::newRow("readable by group") << GoodKey << 0640
                                       << QStringLiteral("is open to group or others (mode 0640); it must be 0600 (chmod 600 %1)");
    // 62 and 66 digits are even counts, which decode cleanly to 31 and 33 bytes, so the length
    // itself must be checked.
    QTest::newRow("too short") << QByteArray(62, 'a') << 0600 << QStringLiteral("does not hold a key of 64 hexadecimal digits");
    QTest::newRow("too long") << QByteArray(66, 'a') << 0600 << QStringLiteral("does not hold a key of 64 hexadecimal digits");
    // 63 digits and a g make the right length, leaving the bad digit as the one flaw.
    QTest::newRow("not hex") << QByteArray(63, 'a') + 'g' << 0600 << QStringLiteral("does not hold a key of 64 hexadecimal digits");
    QTest::newRow("empty") << QByteArray() << 0600 << QStringLiteral("does not hold a key of 64 hexadecimal digits");
    // 118 bytes that begin with a good key and end in a line break; what lies between must still
    // refuse the file.
    QTest::newRow("key, then other bytes") << GoodKey + QByteArray(52, '\r') + "\xff\n" << 0600
                                           << QStringLiteral("does not hold a key of 64 hexadecimal digits");
    // QByteArray::fromHex skips characters that are no hex digits, so decoding alone would get 32
    // bytes from this row and the next two. The raw content has to be judged.
    QTest::newRow("blanks before the key") << "  " + GoodKey + '\n' << 0600
                                           << QStringLiteral("does not hold a key of 64 hexadecimal digits");
    QTest::newRow("a blank after the key") << GoodKey + " \n" << 0600
                                           << QStringLiteral("does not hold a key of 64 hexadecimal digits");
    QTest::newRow("two line breaks") << GoodKey + "\n\n" << 0600
                                     << QStringLiteral("does not hold a key of 64 hexadecimal digits");
    QTest::newRow("key, then a second one") << GoodKey + '\n' + GoodKey + '\n' << 0600
                                            << QStringLiteral("does not hold a key of 64 hexadecimal digits");
}

void TestRpcAccess::keyFileRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, problem);
    const QString path = dir_->filePath(QStringLiteral("key"));
    writeFile(path, content, mode_t(mode));
    const QString message = errorOf([&] { readKeyFile(path); });
    QCOMPARE(message, QStringLiteral("Key file %1 ").arg(path) + QString(problem).replace(QLatin1String("%1"), path));
    // An empty string is contained in every string, so the row with no content would fail this
    // check.
    if (!content.isEmpty())
        QVERIFY(!message.contains(QLatin1String(content.left(8)))); // the key is never shown
}

void TestRpcAccess::keyFileFromOptionOrEnvironment()
{
    // Set first, so that the next check proves the option wins over the environment and the one
    // after it proves the fallback.
    qputenv("FERNOL_KEY_FILE", "/from/environment");
    QCOMPARE(keyFilePath(QStringLiteral("/from/option")), QStringLiteral("/from/option"));
    QCOMPARE(keyFilePath(), QStringLiteral("/from/environment"));
    qunsetenv("FERNOL_KEY_FILE");
    QCOMPARE(keyFilePath(), QString());
    // An empty path gets a message naming both ways to supply one, not a failure to open.
    QCOMPARE(errorOf([] { readKeyFile({}); }), QStringLiteral("No key file given (--key-file or FERNOL_KEY_FILE)"));
    const QString missing = dir_->filePath(QStringLiteral("missing"));
    QCOMPARE(errorOf([&] { readKeyFile(missing); }),
             QStringLiteral("Key file %1 cannot be opened: No such file or directory").arg(missing));
}

void TestRpcAccess::newKeyFile()
{
    const QString path = dir_->filePath(QStringLiteral("new.key"));
    const ::mode_t old = ::umask(0); // a lax umask must not open the file up
    const QString line = writeNewKeyFile(path);
    ::umask(old);
    QCOMPARE(line, QStringLiteral("Wrote a new access key to %1").arg(path));
    QCOMPARE(modeOf(path), mode_t(0600));
    const QByteArray key = readKeyFile(path);
    QCOMPARE(key.size(), 32);
    QVERIFY(!line.contains(QLatin1String(key.toHex())));

    const QString second = dir_->filePath(QStringLiteral("second.key"));
    // Two calls must give different keys, which a fixed or repeated key would not.
    writeNewKeyFile(second);
    QVERIFY(readKeyFile(second) != key);
}

void TestRpcAccess::newKeyFileNeverOverwrites()
{
    const QString path = dir_->filePath(QStringLiteral("existing"));
    // Neither mode nor content would do for a key, yet the message speaks of existence: being
    // there is enough to refuse.
    writeFile(path, "precious", 0644);
    QCOMPARE(errorOf([&] { writeNewKeyFile(path); }),
             QStringLiteral("Key file %1 already exists; it is left unchanged").arg(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious"));
    // Missing parent directories are not made here, unlike those of the runtime directory.
    const QString noDir = dir_->filePath(QStringLiteral("no/such/dir/key"));
    QCOMPARE(errorOf([&] { writeNewKeyFile(noDir); }),
             QStringLiteral("Key file %1 cannot be created: No such file or directory").arg(noDir));
}

void TestRpcAccess::serverLockHeldOnce()
{
    const QString path = dir_->filePath(QStringLiteral("class.lock"));
    std::unique_ptr<ServerLock> first = ServerLock::tryAcquire(path);
    QVERIFY(first);
    QVERIFY(!ServerLock::tryAcquire(path)); // flock is per open file: a second taker fails
    // Destroying the holder releases the lock, so the same path can be taken again.
    first.reset();
    QVERIFY(ServerLock::tryAcquire(path));
}

void TestRpcAccess::localListenerOwnerOnly()
{
    const QString path = dir_->filePath(QStringLiteral("{CLASS}"));
    std::vector<int> accepted;
    {
        LocalListener listener;
        // The signal hands over a bare descriptor, which the receiver has to close.
        connect(&listener, &LocalListener::accepted, this, [&](int descriptor) { accepted.push_back(descriptor); });
        const ::mode_t old = ::umask(0);
        QVERIFY2(listener.listen(path), qPrintable(listener.errorString()));
        ::umask(old);
        QCOMPARE(modeOf(path), mode_t(0600));
        // Taken, not bound twice.
        LocalListener second;
        QVERIFY(!second.listen(path));
        QCOMPARE(second.errorString(), QStringLiteral("Address already in use"));
        // The refused second listener must leave the first one's socket file in place.
        QVERIFY(QFile::exists(path));

        QLocalSocket client;
        // The system completes the connection from the listen queue before anyone accepts it;
        // QTRY_COMPARE then runs the event loop so that the listener, on this same thread, can
        // accept.
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(2000));
        QTRY_COMPARE(accepted.size(), std::size_t(1));
        QCOMPARE(peerUserOf(accepted[0]), std::optional<uid_t>(::getuid()));
        ::close(accepted[0]);
    }
    // Leaving the block destroyed the listener, which takes its socket file with it.
    QVERIFY(!QFile::exists(path));

    LocalListener tooLong;
    // The 120 characters of the name exceed 107 on their own, so the length of the temporary
    // directory's path does not matter.
    QVERIFY(!tooLong.listen(dir_->filePath(QString(120, QLatin1Char('x')))));
    QCOMPARE(tooLong.errorString(), QStringLiteral("the path is longer than a socket's 107 bytes"));
}

QTEST_GUILESS_MAIN(TestRpcAccess)
#include "tst_rpcaccess.moc"
