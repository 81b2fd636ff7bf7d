#pragma once

#include <QString>

#include <memory>

namespace rpc {

// An exclusive flock on a file beside a server's socket, held while the object lives.
// The kernel drops it when the process dies, so a crashed server leaves no lock behind.
class ServerLock
{
public:
    // Empty when another process holds the lock; throws ERpcError when the file is unusable.
    static std::unique_ptr<ServerLock> tryAcquire(const QString& path);

    ~ServerLock();
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

private:
    explicit ServerLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace rpc
