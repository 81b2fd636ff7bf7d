#pragma once

#include "CalcServer.h"
#include "RawPeer.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>

#include <memory>

// A raw connection to a FernolServ: over the class's local socket, or TLS-PSK on
// loopback with the sandbox's access key. Null when the connection or handshake
// failed; the reason is in `error`.
std::unique_ptr<RawPeer> openRawPeer(Transport transport, const CalcServer& server, QString* error);

// Well-formed frames: a map; the creation of a calculator, object 1 of the peer's
// session; a call on that object.
QByteArray frameOfMap(const QCborMap& map);
QByteArray createCalculator();
QByteArray callOwnObject(qint64 id, int opnum, const QCborArray& args = {});
QByteArray pingFrame();

// "pong", or "reply ID" for a successful reply, "failure HR" for a failed one, or
// "closed", "silence" or "broken"; `reply` gets the frame.
QString nextOn(RawPeer& peer, int deadlineMs, QCborMap* reply = nullptr);
// A reply's value: [vt, value].
QCborValue valueOf(const QCborMap& reply);
