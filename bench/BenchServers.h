#pragma once

#include "FernolServ_TLB.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// A benchmark that cannot go on; its message says why, in one line.
class EBenchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The FernolServ processes of one benchmark run, each started by hand with --listen on
// its own free loopback port and one shared access key. Each has its own registry file
// and runtime directory in a private temporary folder (one runtime directory holds one
// server's lock, so four servers need four); this process uses a private pair too and
// the key as client. Every server is killed when this object goes, and by the system
// should the benchmark itself die first.
class BenchServers {
public:
    // serverPath empty: the FernolServ built beside this program.
    explicit BenchServers(const QString& serverPath);
    ~BenchServers();
    BenchServers(const BenchServers&) = delete;
    BenchServers& operator=(const BenchServers&) = delete;

    // Starts `count` more servers and waits until each creates a calculator.
    // Throws EBenchError with the reason (and the server's own words) otherwise.
    void start(int count);
    // Starts one more server, run through `wrapper` (such as "ip netns exec HOST"),
    // listening on `machine`; waits until `serving` says it listens there.
    void startWrapped(const QStringList& wrapper, const QString& machine, const std::function<bool()>& serving);

    // "127.0.0.1:PORT" of every started server, in order.
    QStringList machines() const;
    // A new calculator on server `index`; raises EOleSysError as CoFernolCalc does.
    ole::ComPtr<IFernolCalc> create(int index) const;
    // Points this process's class registry and runtime directory at those of server
    // `index`, so that a local creation (CoFernolCalc::Create) reaches it over its local
    // socket instead of starting a server of its own.
    void reachLocally(int index) const;
    qint64 processId(int index) const;

private:
    struct Server {
        std::unique_ptr<QProcess> process;
        QString machine;
    };

    QString folder(const QString& name) const;
    QProcessEnvironment serverEnvironment(const QString& name) const;
    std::unique_ptr<QProcess> launch(const QStringList& arguments, const QProcessEnvironment& environment,
                                     const QStringList& wrapper = {}) const;
    void startOne(int index);
    void stopAll();

    QString serverPath_;
    QTemporaryDir dir_;
    QString keyFile_;
    std::vector<Server> servers_;
};

// The default of every benchmark's --server option.
QString DefaultServerPath();
