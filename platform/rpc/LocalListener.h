#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace rpc {

// A listening Unix domain socket, readable and writable by its owner only. Unlike
// QLocalServer, which closes itself and removes its file when an accept fails, it never
// gives up its socket: after a failed accept (no descriptors left, say) it pauses,
// connections wait in the system's queue, and resume() takes them again.
class LocalListener : public QObject
{
    Q_OBJECT

public:
    explicit LocalListener(QObject* parent = nullptr);
    // Closes the socket, and removes its file when listen() made it.
    ~LocalListener() override;

    // False, with the reason in errorString(), when the path cannot be listened on.
    bool listen(const QString& path);
    // Accepts on a listening socket at `path` that was handed over. Its file belongs to
    // whoever made it and outlives us: it is never unlinked, replaced or bound anew.
    void adopt(int fd, const QString& path);
    const QString& path() const { return path_; }
    int descriptor() const { return fd_; }
    const QString& errorString() const { return error_; }

    void resume();
    // Accepts every connection waiting, unless paused: for a caller that polls the
    // socket itself while the event loop does not run.
    void acceptWaiting();

signals:
    // A connected socket (non-blocking, closed on exec); the receiver owns it.
    void accepted(int descriptor);
    // An accept failed with this errno; accepting is paused until resume().
    void acceptFailed(int error);

private:
    void startAccepting(int fd, const QString& path);

    int fd_ = -1;
    bool ownsFile_ = false;
    QString path_;
    QString error_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace rpc
