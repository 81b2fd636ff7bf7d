#pragma once

#include "ServerSandbox.h"

#include "FernolServ_TLB.h"

#include <QString>

enum class Transport { Local, Tcp };
Q_DECLARE_METATYPE(Transport)

// A "transport" column with a row for each, named "local" and "tcp".
void AddTransportRows();

// A FernolServ reached over one transport inside a sandbox. Local: the server is
// registered with -RegServer; the test starts it with -Embedding as an activation
// does, or, with `byActivation`, leaves that to the first creation. Tcp: the test
// starts it by hand with --listen on a loopback port and a key file. `options` go to
// the server the test starts.
// The test's own processes are killed with the sandbox; a server started by
// activation must end by itself.
class CalcServer {
public:
    CalcServer(ServerSandbox& sandbox, Transport transport, bool byActivation = false,
               const QStringList& options = {});

    // Empty when the server could not be prepared; the reason is in error().
    bool ready() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    // A new calculator; raises EOleSysError as CoFernolCalc does.
    ole::ComPtr<IFernolCalc> create() const;
    // The process when the test started it, else null.
    QProcess* process() const { return process_; }
    QString machine() const;

private:
    ServerSandbox& sandbox_;
    Transport transport_;
    QProcess* process_ = nullptr;
    quint16 port_ = 0;
    QString error_;
};

// True once no server of the class holds its lock in the sandbox's runtime directory.
// Only for a server that is ending: probing the lock while one starts could make it
// think that another server runs.
bool serverGone();
// True when a server accepts connections on the class's local socket.
bool serverAnswers();
