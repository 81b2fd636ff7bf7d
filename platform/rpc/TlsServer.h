#pragma once

#include <QByteArray>
#include <QTcpServer>

#include <functional>
#include <memory>

class QIODevice;

namespace rpc {

// Accepts TCP connections and runs the TLS-PSK handshake on each; only a connection
// whose handshake has completed is handed on. Until then nothing it sends is read.
// A peer that does not finish the handshake within connectDeadline() is dropped.
class TlsServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<void(std::unique_ptr<QIODevice>)>;
    TlsServer(QByteArray key, Handler onEncrypted, QObject* parent = nullptr);
    ~TlsServer() override;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QByteArray key_;
    Handler onEncrypted_;
};

} // namespace rpc
