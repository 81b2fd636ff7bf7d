/*
 * Reads and creates access key files. Reading opens the file once, checks type and mode on that
 * open descriptor, strips one line break and turns the digits into the key's bytes. Creating
 * writes the same form, so the reader accepts what it wrote. Failures in both leave by fail(),
 * after an open descriptor has been closed.
 */
#include "KeyFile.h"

#include "RpcError.h"

#include <QFile>
#include <QRandomGenerator>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpc {
namespace {

constexpr int KeyBytes = 32;

[[noreturn]] void fail(const QString& message)
{
    throw ERpcError(message.toStdString());
}

// Call this before any other library call can change errno.
QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString keyFilePath(const QString& optionValue)
{
    if (!optionValue.isEmpty())
        return optionValue;
    return qEnvironmentVariable("FERNOL_KEY_FILE");
}

QString keyFileModeProblem(const QString& path, unsigned mode)
{
    // Only the bits for group and others count: 0600 and 0400 pass, while 0640 & 077 leaves 040
    // and is refused, shown as 0640.
    if ((mode & 077) == 0)
        return {};
    return QStringLiteral("Key file %1 is open to group or others (mode %2); it must be 0600 (chmod 600 %1)")
        .arg(path)
        .arg(mode & 0777, 4, 8, QLatin1Char('0'));
}

QByteArray readKeyFile(const QString& path)
{
    if (path.isEmpty())
        fail(QStringLiteral("No key file given (--key-file or FERNOL_KEY_FILE)"));
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        fail(QStringLiteral("Key file %1 cannot be opened: %2").arg(path, systemReason()));
    struct stat info {};
    // Asking the descriptor rather than the path means the file checked is the file read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(QStringLiteral("Key file %1 is not a regular file").arg(path));
    }
    if (const QString problem = keyFileModeProblem(path, info.st_mode); !problem.isEmpty()) {
        ::close(fd);
        fail(problem);
    }
    // Room for the key and more: a file that fills it holds something else.
    char text[256];
    ssize_t total = 0;
    for (ssize_t n = 0; total < ssize_t(sizeof text); total += n) {
        n = ::read(fd, text + total, sizeof text - total);
        if (n < 0 && errno == EINTR) {
            // The loop adds n to total even after continue, so an interrupted read must count as 0
            // bytes, not -1.
            n = 0;
            continue;
        }
        if (n <= 0)
            break;
    }
    ::close(fd);

    // Exactly the digits, then at most one line break (LF or CR LF): nothing else.
    QByteArray hex(text, total);
    std::memset(text, 0, sizeof text);
    if (hex.endsWith("\r\n"))
        hex.chop(2);
    else if (hex.endsWith('\n'))
        hex.chop(1);
    bool allHex = total < ssize_t(sizeof text) && hex.size() == 2 * KeyBytes;
    for (char c : hex)
        allHex = allHex && std::isxdigit(static_cast<unsigned char>(c));
    // fromHex skips characters that are not digits, so the text has to be checked before it is
    // decoded.
    const QByteArray key = allHex ? QByteArray::fromHex(hex) : QByteArray();
    hex.fill('\0');
    if (key.size() != KeyBytes)
        fail(QStringLiteral("Key file %1 does not hold a key of %2 hexadecimal digits").arg(path).arg(2 * KeyBytes));
    return key;
}

QString writeNewKeyFile(const QString& path)
{
    if (path.isEmpty())
        fail(QStringLiteral("No path given for the new key file"));
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the call fail when the path exists, so a key in use cannot be overwritten.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            fail(QStringLiteral("Key file %1 already exists; it is left unchanged").arg(path));
        fail(QStringLiteral("Key file %1 cannot be created: %2").arg(path, systemReason()));
    }
    // Eight words of 4 bytes make the 32 key bytes, written as 64 digits and a line feed.
    quint32 words[KeyBytes / 4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray line = QByteArray(reinterpret_cast<const char*>(words), KeyBytes).toHex() + '\n';
    std::memset(words, 0, sizeof words);
    errno = 0;
    // The umask can take bits away from the mode given to open, so it is set again here. The chain
    // stops at the first failure, which keeps that step's errno.
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, line.constData(), line.size()) == line.size()
                         && ::fsync(fd) == 0;
    // A short write leaves errno alone: the disk is full then.
    const QString reason = errno != 0 ? systemReason() : QString::fromLocal8Bit(std::strerror(ENOSPC));
    ::close(fd);
    // A partly written file is removed, or the next try would stop at EEXIST.
    if (!written) {
        ::unlink(native.constData());
        fail(QStringLiteral("Key file %1 cannot be written: %2").arg(path, reason));
    }
    return QStringLiteral("Wrote a new access key to %1").arg(path);
}

} // namespace rpc
