#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// What lies between the client and each server.
struct LinkKind {
    int DelayMs = 0;     // each way, through a hub and a wire filter
    int LossPercent = 0; // each way, dropped by the server's packet filter
};

// Hosts on one machine, each a network namespace of this process's own: a client with
// one link to each of `servers` server hosts (veth pairs, or taps joined by vde_switch
// and wirefilter when the link delays: this kernel has no netem). Needs root. All that
// was made, half made included, is undone when the object goes; the names carry this
// process's id, so two runs side by side do not meet.
class LinkedHosts {
public:
    LinkedHosts(int servers, const QString& folder, LinkKind kind = {});
    ~LinkedHosts();
    LinkedHosts(const LinkedHosts&) = delete;
    LinkedHosts& operator=(const LinkedHosts&) = delete;

    bool made() const { return made_; }
    const QString& error() const { return error_; }
    const QString& client() const { return client_; }
    const QStringList& servers() const { return servers_; }
    // Server host `server`'s address as the client reaches it.
    static QString address(int server);
    // The server's side of its link down (packets dropped without a word) or up again.
    bool setLink(int server, bool up);
    // `command` run in `host` (one of the namespaces above) when started.
    static QStringList inHost(const QString& host, const QStringList& command);
    // Whether something in `host` listens on TCP `port`.
    static bool listening(const QString& host, int port);

    // Moves the calling thread, and the threads it starts from then on, into the client
    // host; leaveClient() takes it back (the object's end does too).
    bool enterClient();
    void leaveClient();

    // "ip ARGUMENTS", true when it succeeded; what it said in `output`.
    static bool ip(const QStringList& arguments, QString* output = nullptr);

private:
    QString link(int server, bool clientSide) const;
    bool connect(int server, const QString& folder, const LinkKind& kind);
    bool paired(int server);
    bool delayed(int server, const QString& folder, int delayMs);
    bool lossy(int server, int percent);
    bool startFilter(const QString& program, const QStringList& arguments);
    bool run(const QStringList& arguments) { return ip(arguments, &error_); }

    QString tag_;
    QString client_;
    QStringList servers_;
    QStringList hosts_; // made, to be deleted
    QStringList taps_;  // made, to be deleted
    QString error_;
    bool made_ = false;
    int home_ = -1;     // the thread's own namespace while it is in the client's
    std::vector<std::unique_ptr<QProcess>> filters_;
};
