#pragma once

#include <QAbstractSocket>
#include <QIODevice>
#include <QLocalSocket>

namespace rpc {

// Writes what a socket buffered at once instead of on the event loop's next pass: a
// server that dispatches once per pixel would otherwise answer a pixel late.
inline void flushNow(QIODevice& device)
{
    if (auto* local = qobject_cast<QLocalSocket*>(&device))
        local->flush();
    else if (auto* socket = qobject_cast<QAbstractSocket*>(&device))
        socket->flush();
}

} // namespace rpc
