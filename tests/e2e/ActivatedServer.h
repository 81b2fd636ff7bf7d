#pragma once

#include "ServerSandbox.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A server program run under socket_activator inside a sandbox: the activator listens
// on `address` ("unix:PATH" or "tcp:PORT", 0 for a free one) and starts the program
// with `arguments` whenever a connection waits and none runs.
class ActivatedServer {
public:
    ActivatedServer(ServerSandbox& sandbox, const QString& program, const QString& address, const QStringList& arguments);

    // Waits until the activator listens; false when it failed (see log and errors).
    bool listening();
    // The Unix path or the TCP port it listens on.
    const QString& address() const { return address_; }
    // Waits for this line of the activator ("started N", "ended N STATUS").
    bool waitFor(const QByteArray& line);

    QString log();
    QString errors();

private:
    void readAll();

    QProcess* process_;
    QByteArray out_, err_;
    QString address_;
};
