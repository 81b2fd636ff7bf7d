/*
 * Listens on a Unix socket and hands out its connections one signal at a time. listen() makes the
 * socket and adopt() takes an existing one; both end in startAccepting(), whose notifier runs
 * acceptWaiting() when clients are queued. The notifier's enabled flag is also the pause state: a
 * failed accept clears it and resume() sets it.
 */
#include "LocalListener.h"

#include "AcceptOne.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace rpc {

LocalListener::LocalListener(QObject* parent) : QObject(parent) {}

LocalListener::~LocalListener()
{
    if (fd_ < 0)
        return;
    // The notifier must go while its descriptor is still open.
    delete notifier_;
    ::close(fd_);
    if (ownsFile_)
        ::unlink(QFile::encodeName(path_).constData());
}

bool LocalListener::listen(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path needs a closing zero byte, so with a 108-byte sun_path 107 bytes fit and 108 are
    // refused.
    if (native.size() >= qsizetype(sizeof address.sun_path)) {
        error_ = QStringLiteral("the path is longer than a socket's %1 bytes").arg(sizeof address.sun_path - 1);
        return false;
    }
    std::memcpy(address.sun_path, native.constData(), native.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const auto fail = [&](bool bound) {
        // The reason is taken first, as close and unlink may change errno.
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        if (bound)
            ::unlink(native.constData());
        return false;
    };
    // When bind fails, a file at the path is not ours, so it is not unlinked.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(false);
    // Nobody can connect before listen(), so the mode is set before anyone can reach it.
    if (::chmod(native.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0)
        return fail(true);
    startAccepting(fd, path);
    // Not set by adopt(), so the destructor leaves a handed-over socket's file in place.
    ownsFile_ = true;
    return true;
}

void LocalListener::adopt(int fd, const QString& path)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    startAccepting(fd, path);
}

void LocalListener::startAccepting(int fd, const QString& path)
{
    fd_ = fd;
    path_ = path;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LocalListener::acceptWaiting);
}

void LocalListener::resume()
{
    if (notifier_ && !notifier_->isEnabled()) {
        notifier_->setEnabled(true);
        acceptWaiting();
    }
}

void LocalListener::acceptWaiting()
{
    while (notifier_ && notifier_->isEnabled()) {
        const Accepted one = acceptOne(fd_);
        if (one.kind == Accepted::NoneWaiting)
            return;
        if (one.kind == Accepted::Connection) {
            emit accepted(one.value);
            continue;
        }
        // Without the pause the event loop would spin on the socket.
        notifier_->setEnabled(false);
        // Sent after the pause is set, so a resume() called from the slot takes effect instead of
        // being undone.
        emit acceptFailed(one.value);
    }
}

} // namespace rpc
