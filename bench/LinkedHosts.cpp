/*
 * Builds a star of network namespaces by running ip, and for slow or lossy links also vde_switch,
 * wirefilter and nft. The constructor makes the client, then for each server a namespace and its
 * link, and stops at the first step that fails, with the reason in error_. What exists so far is
 * noted in hosts_, taps_ and filters_, from which the destructor undoes even a partial build. A
 * thread can step into the client and back, with home_ holding its way home.
 */
#include "LinkedHosts.h"

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr int CommandDeadlineMs = 20000;
// One allowance for both programs that delayed() starts: what vde_switch uses up is missing for
// wirefilter.
constexpr int StartDeadlineMs = 10000;

// False on a timeout, a crash, a nonzero exit code or a program that never started. The exit code
// means something only after a normal exit, so that is tested first.
bool Finished(QProcess& process)
{
    return process.waitForFinished(CommandDeadlineMs) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// `command` with `input` on its standard input, in `host`.
bool RunIn(const QString& host, const QStringList& command, const QByteArray& input)
{
    const QStringList line = LinkedHosts::inHost(host, command);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(line.front(), line.mid(1));
    process.write(input);
    // Gives the command the end of its input. Without it `nft -f -` would go on reading until the
    // deadline.
    process.closeWriteChannel();
    return Finished(process);
}

} // namespace

// Error messages are merged into `output`, which is filled on failure too. run() passes error_, so
// each command replaces the last one's words, and since the callers stop at the first failure, the
// failing command's words remain.
bool LinkedHosts::ip(const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), arguments);
    const bool ok = Finished(process);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

QStringList LinkedHosts::inHost(const QString& host, const QStringList& command)
{
    return QStringList{"ip", "netns", "exec", host} + command;
}

bool LinkedHosts::listening(const QString& host, int port)
{
    // The colon before and the space after keep other ports out: ":80 " matches neither ":8080 "
    // nor ":1080 ".
    QString output;
    return ip({"netns", "exec", host, "ss", "-ltn"}, &output) && output.contains(QStringLiteral(":%1 ").arg(port));
}

QString LinkedHosts::address(int server)
{
    return QStringLiteral("10.201.%1.2").arg(server + 1);
}

LinkedHosts::LinkedHosts(int servers, const QString& folder, LinkKind kind) : tag_(QString::number(::getpid()))
{
    client_ = "fernol" + tag_ + "c";
    made_ = run({"netns", "add", client_});
    if (made_)
        hosts_ << client_;
    // A host enters hosts_ as soon as it exists and before its link is tried, so a failing
    // connect() still leaves it to the destructor. servers_ gets the name earlier, as the command
    // needs it.
    for (int i = 0; made_ && i < servers; ++i) {
        servers_ << "fernol" + tag_ + "s" + QString::number(i);
        made_ = run({"netns", "add", servers_.back()});
        if (made_)
            hosts_ << servers_.back();
        made_ = made_ && connect(i, folder, kind);
    }
    made_ = made_ && run({"-n", client_, "link", "set", "lo", "up"});
}

// The thread goes home first: the ip commands below act in the namespace they are started from,
// and leftover taps are in the original one. Veth pairs need no list of their own, as they vanish
// with their namespaces.
LinkedHosts::~LinkedHosts()
{
    leaveClient();
    for (auto& process : filters_) {
        process->kill();
        process->waitForFinished();
    }
    for (const QString& host : hosts_)
        ip({"netns", "del", host});
    // A tap not yet moved to its host is left in this one.
    for (const QString& tap : taps_)
        ip({"tuntap", "del", "dev", tap, "mode", "tap"});
}

// Process 12345, server 0, client side gives "fv123450c". Linux allows 15 characters for an
// interface name, so the parts have to stay short.
QString LinkedHosts::link(int server, bool clientSide) const
{
    return QStringLiteral("fv%1%2%3").arg(tag_).arg(server).arg(clientSide ? 'c' : 's');
}

// Both ways of making a link end with the same two names in the same two namespaces, so the steps
// after it need not know which was taken. The shared /24 gives each side its route to the other
// once the link is up.
bool LinkedHosts::connect(int i, const QString& folder, const LinkKind& kind)
{
    const QString net = QStringLiteral("10.201.%1.").arg(i + 1);
    return (kind.DelayMs > 0 ? delayed(i, folder, kind.DelayMs) : paired(i))
           && run({"-n", client_, "addr", "add", net + "1/24", "dev", link(i, true)})
           && run({"-n", servers_[i], "addr", "add", net + "2/24", "dev", link(i, false)})
           && run({"-n", client_, "link", "set", link(i, true), "up"})
           && run({"-n", servers_[i], "link", "set", link(i, false), "up"})
           && run({"-n", servers_[i], "link", "set", "lo", "up"})
           && (kind.LossPercent == 0 || lossy(i, kind.LossPercent));
}

bool LinkedHosts::setLink(int server, bool up)
{
    return ip({"-n", servers_[server], "link", "set", link(server, false), up ? "up" : "down"});
}

// A single command creates both ends inside their namespaces, so nothing has to be moved or noted
// in taps_.
bool LinkedHosts::paired(int i)
{
    return run({"-n", client_, "link", "add", link(i, true), "type", "veth", "peer", "name", link(i, false), "netns",
                servers_[i]});
}

// The process joins filters_ before it starts and stays there on failure. delayed() relies on
// back() being the one started last.
bool LinkedHosts::startFilter(const QString& program, const QStringList& arguments)
{
    filters_.push_back(std::make_unique<QProcess>());
    filters_.back()->setProcessChannelMode(QProcess::MergedChannels);
    filters_.back()->start(program, arguments);
    if (filters_.back()->waitForStarted())
        return true;
    error_ = program + ": " + filters_.back()->errorString();
    return false;
}

// Two taps joined by a hub and a wire filter that delays both ways; each tap then goes
// to its host.
bool LinkedHosts::delayed(int i, const QString& folder, int delayMs)
{
    const QString hub = QStringLiteral("%1/hub%2").arg(folder).arg(i);
    for (const bool side : {true, false}) {
        if (!run({"tuntap", "add", "dev", link(i, side), "mode", "tap"}))
            return false;
        taps_ << link(i, side);
    }
    // Both read commands from their input: it stays open, and silent.
    if (!startFilter("vde_switch", {"--hub", "--tap", link(i, true), "--sock", hub}))
        return false;
    QDeadlineTimer deadline(StartDeadlineMs);
    // The control file shows that the hub is ready for wirefilter to join. The short wait below
    // serves as the pause between looks and also lets QProcess notice that the program has ended.
    while (!QFile::exists(hub + "/ctl")) {
        if (deadline.hasExpired() || filters_.back()->state() == QProcess::NotRunning) {
            error_ = "vde_switch did not start: " + QString::fromLocal8Bit(filters_.back()->readAll());
            return false;
        }
        filters_.back()->waitForReadyRead(10);
    }
    if (!startFilter("wirefilter", {"-v", hub + ":tap://" + link(i, false), "-d", QString::number(delayMs)}))
        return false;
    QByteArray said;
    // The word may arrive split over two reads, so the output is gathered and searched as a whole;
    // it also serves the error message.
    while (!(said += filters_.back()->readAll()).contains("starting")) {
        if (deadline.hasExpired() || !filters_.back()->waitForReadyRead(int(deadline.remainingTime()))) {
            error_ = "wirefilter did not start: " + QString::fromLocal8Bit(said);
            return false;
        }
    }
    // The taps move last because both programs look them up by name in this namespace; once
    // opened, they keep working from another one. A moved tap leaves taps_, since it now goes with
    // its host.
    for (const bool side : {true, false}) {
        if (!run({"link", "set", link(i, side), "netns", side ? client_ : servers_[i]}))
            return false;
        taps_.removeAll(link(i, side));
    }
    return true;
}

// The server's packet filter drops that share of what comes and goes.
bool LinkedHosts::lossy(int i, int percent)
{
    // The generator yields 0 to 99, so with 5 percent the values 0 to 4 drop a packet. Each
    // direction draws for itself: a packet and its answer both get through in 0.95 * 0.95, about
    // 90 percent of cases.
    const QByteArray rules = QStringLiteral("table inet fernolloss {\n"
                                            "  chain in { type filter hook input priority 0; numgen random mod 100 < %1 drop; }\n"
                                            "  chain out { type filter hook output priority 0; numgen random mod 100 < %1 drop; }\n"
                                            "}\n")
                                 .arg(percent)
                                 .toLatin1();
    if (RunIn(servers_[i], {"nft", "-f", "-"}, rules))
        return true;
    error_ = "nft refused the packet filter";
    return false;
}

bool LinkedHosts::enterClient()
{
    if (home_ >= 0)
        return true;
    // A namespace belongs to a thread, not the process, hence thread-self. The way back is opened
    // before the move, as afterwards this path would name the client's namespace. The thread that
    // entered must also be the one that leaves, by leaveClient() or the destructor.
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + client_).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    const bool entered = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
    if (!entered) {
        error_ = QStringLiteral("cannot enter the client's network namespace");
        // Closes home_ if it was opened and resets it, so a later call tries again instead of
        // taking the thread for already inside.
        leaveClient();
    }
    return entered;
}

void LinkedHosts::leaveClient()
{
    if (home_ < 0)
        return;
    ::setns(home_, CLONE_NEWNET);
    ::close(home_);
    home_ = -1;
}
