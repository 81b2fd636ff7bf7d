/*
 * Lets a test talk to the server in raw frames: it opens a connection, builds requests and reduces
 * each answer to a short string that is easy to compare. The request builders hand their map to
 * frameOfMap, which makes the bytes to send. On one connection createCalculator has to go before
 * callOwnObject, and nextOn then reads the answers one at a time.
 */
#include "CalcPeer.h"

#include "Frame.h"
#include "KeyFile.h"
#include "RuntimeDirectory.h"

std::unique_ptr<RawPeer> openRawPeer(Transport transport, const CalcServer& server, QString* error)
{
    auto peer = std::make_unique<RawPeer>();
    if (transport == Transport::Local) {
        if (!peer->openLocal(rpc::localSocketPath(CLASS_FernolCalc), error))
            return nullptr;
        return peer;
    }
    // CalcServer's constructor sets this variable for Tcp, so the server must be constructed
    // before the peer.
    const QByteArray key = rpc::readKeyFile(QString::fromLocal8Bit(qgetenv("FERNOL_KEY_FILE")));
    const QString machine = server.machine();
    if (!peer->openTls(machine.section(':', 0, 0), machine.section(':', 1).toUShort(), key, error))
        return nullptr;
    return peer;
}

QByteArray frameOfMap(const QCborMap& map)
{
    return rpc::encodeFrame(map);
}

QByteArray createCalculator()
{
    return frameOfMap({{"v", 1}, {"op", "create"}, {"id", 1}, {"clsid", CLASS_FernolCalc.toString()},
                       {"iid", IID_IFernolCalc.toString()}});
}

QByteArray callOwnObject(qint64 id, int opnum, const QCborArray& args)
{
    return frameOfMap({{"v", 1}, {"op", "call"}, {"id", id}, {"obj", 1}, {"iid", IID_IFernolCalc.toString()},
                       {"opnum", opnum}, {"args", args}});
}

QByteArray pingFrame()
{
    return frameOfMap({{"v", 1}, {"op", "ping"}});
}

// The pong test comes before hr because a missing hr reads as 0 and counts as success: a map with
// id 7 and neither op nor hr gives "reply 7".
QString nextOn(RawPeer& peer, int deadlineMs, QCborMap* reply)
{
    QCborValue item;
    switch (peer.next(item, deadlineMs)) {
    case RawPeer::Next::Closed:
        return QStringLiteral("closed");
    case RawPeer::Next::Silent:
        return QStringLiteral("silence");
    case RawPeer::Next::Broken:
        return QStringLiteral("broken");
    case RawPeer::Next::Frame:
        break;
    }
    const QCborMap map = item.toMap();
    if (reply)
        *reply = map;
    if (map.value("op").toString() == QLatin1String("pong"))
        return QStringLiteral("pong");
    if (map.value("hr").toInteger() != 0)
        return QStringLiteral("failure %1").arg(map.value("hr").toInteger());
    return QStringLiteral("reply %1").arg(map.value("id").toInteger());
}

QCborValue valueOf(const QCborMap& reply)
{
    return reply.value("ret").toArray().at(1);
}
