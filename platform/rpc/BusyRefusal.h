#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QIODevice;

namespace rpc {

// A connection of one of our peers (a local peer of this user, a TLS peer with the key)
// turned away for load. The connection's first request, call id 1, is answered at once
// with RPC_S_SERVER_TOO_BUSY and `reason`; the connection is closed once the peer has
// sent that request, or after a moment. Deletes itself.
class BusyRefusal : public QObject
{
    Q_OBJECT

public:
    BusyRefusal(std::unique_ptr<QIODevice> socket, const QString& reason, QObject* parent);
    ~BusyRefusal() override;

    // The answer alone, for a connection that cannot be kept even that moment.
    static void answer(QIODevice& socket, const QString& reason);

private:
    void finish();

    std::unique_ptr<QIODevice> socket_;
    bool finished_ = false;
};

} // namespace rpc
