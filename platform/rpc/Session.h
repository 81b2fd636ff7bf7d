#pragma once

#include "ComPtr.h"
#include "Frame.h"
#include "Guid.h"
#include "Message.h"
#include "Unknown.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>

class QIODevice;

namespace rpc {

// Output a session may have waiting to be sent. A peer that sends requests but does not
// read the replies has its connection ended past this, instead of the server buffering
// for it without end; a peer that reads never gets near it (one reply is at most a frame).
inline constexpr qint64 MaxUnsentBytes = 2 * qint64(MaxFrameBytes);

// One connection on the server side. Object ids are handed out per session, each holding
// one counted reference, and mean nothing in another session. When the connection ends
// (closed, broken input, or silent for three keepalive periods) every reference goes.
// Handlers may pump events (a modal box, a long job): frames that arrive meanwhile are
// served nested, and a session that ends meanwhile is torn down once the outermost
// handler has returned.
class Session : public QObject
{
    Q_OBJECT

public:
    explicit Session(std::unique_ptr<QIODevice> socket, QObject* parent = nullptr);
    ~Session() override;

    void end();
    std::size_t objectCount() const { return objects_.size(); }

signals:
    // Once, after the session has ended and no handler of it is running.
    void finished(rpc::Session* session);

private:
    struct Entry
    {
        ole::ComPtr<ole::IUnknown> object; // the pointer QueryInterface gave for iid
        ole::GUID iid;
    };

    void readPending();
    bool serve(const Message& message);
    Reply create(const CreateRequest& request);
    bool call(const CallRequest& request, Reply& reply);
    void release(std::uint64_t obj);
    std::uint64_t keep(ole::ComPtr<ole::IUnknown> object, const ole::GUID& iid);
    void send(const Message& message);
    void checkKeepalive();
    void finishIfIdle();

    std::unique_ptr<QIODevice> socket_;
    std::map<std::uint64_t, Entry> objects_;
    std::uint64_t nextObj_ = 1;
    QTimer keepalive_;
    QElapsedTimer lastTraffic_;
    int depth_ = 0;
    bool sending_ = false;
    bool ended_ = false;
    bool finishedSent_ = false;
};

} // namespace rpc
