#pragma once

#include "ServerSandbox.h"

#include "FernolCltU.h"
#include "forms/Dialogs.h"

#include <QImage>
#include <QStringList>

#include <memory>

class QProcess;

// The real client window against real FernolServ processes in one sandbox: servers on
// loopback TCP ports sharing one access key, and the local server registered for
// activation. Every box the client shows is recorded instead.
class DistributedFixture {
public:
    DistributedFixture();
    ~DistributedFixture();

    // Starts `count` servers with --listen; empty when they answer, else the reason.
    QString startTcpServers(int count);
    // "127.0.0.1:port" of server i.
    const QStringList& machines() const { return machines_; }
    QProcess* server(int i) const { return servers_[i]; }
    // The access key the servers share.
    const QString& keyFile() const { return keyFile_; }

    TForm1& form() { return *form_; }
    const QStringList& shown() const { return *shown_; }

    // Types the names into the memo and presses bConnect.
    void connect(const QStringList& names);
    // Clicks bStart and pumps events until the run has shown its elapsed time; false
    // when it did not within the deadline. `strips` of the run: the elapsed time must
    // appear only once all of them were collected.
    bool startAndWait(int strips, QString* failure);
    // Pumps events until every entry's memo line is an idle line.
    bool waitUntilIdle();
    int jobCountSum() const;

private:
    ServerSandbox sandbox_;
    QString keyFile_;
    QStringList machines_;
    QList<QProcess*> servers_;
    std::shared_ptr<QStringList> shown_;
    forms::ScopedDialogHandler recorder_;
    std::unique_ptr<TForm1> form_;
};

// The image a run must leave: each strip of colsPerJob columns computed from its own
// origin, ReStart + ColStart x step in extended precision rounded once, then columns
// and rows by repeated addition of the step.
QImage ExpectedImage(double reStart, double imStart, double step, int width, int height, int colsPerJob,
                     std::int32_t limit);
