/*
 * Turns the server's arguments into its start settings. Parse walks them once: a known option is
 * taken together with its value, an unknown one starting with two dashes is an error, and the rest
 * is collected as switches, from which the start mode is chosen at the end. Errors are thrown as
 * ECommandLineError, so a caller gets a whole result or none.
 */
#include "ServerCommandLine.h"

#include "commandline/OptionValue.h"

#include <algorithm>
#include <string>

namespace {

// Takes the value of `--name VALUE` or `--name=VALUE`, refusing none in the server's
// words; false when `argument` is another option.
bool TakeValue(const QStringList& arguments, qsizetype& i, const QString& name, QString& value)
{
    // The index goes by reference so that a value standing as an argument of its own can be
    // stepped over and is not parsed again as a switch.
    return commandline::TakeOptionValue(arguments, i, name, value, [&] {
        throw ECommandLineError("Option " + name.toStdString() + " needs a value");
    });
}

// A job's cap: a whole number of mebibytes, from 1 to what one reply carries (the
// frame's 64 MiB, less the reply's own fields).
std::int64_t JobCapValue(const QString& name, const QString& value)
{
    constexpr qlonglong most = rpc::MaxFrameBytes >> 20;
    bool ok = false;
    const qlonglong mebibytes = value.toLongLong(&ok);
    // Text that is no whole number, such as "1.5", leaves ok false; 0 and 65 fail the range, 64
    // being the most. Checking before the shift below also keeps the byte count small enough for
    // 64 bits.
    if (!ok || mebibytes < 1 || mebibytes > most)
        throw ECommandLineError("Option " + name.toStdString() + " needs a whole number of MiB from 1 to "
                                + std::to_string(most) + " (what one reply carries), not \"" + value.toStdString()
                                + "\"");
    // Shifting by 20 turns MiB into bytes: 16 gives 16777216. The top value, 64, would give the
    // whole frame, so the minimum lowers it to what is left beside the reply's own fields.
    return std::min<std::int64_t>(std::int64_t{mebibytes} << 20, DefaultMaxJobBytes);
}

} // namespace

ServerCommandLine ServerCommandLine::Parse(const QStringList& arguments)
{
    ServerCommandLine result;
    QStringList switches;
    QString maxJobMiB;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Help is only noted and the loop goes on, so a bad option after it still raises its
        // error. In the next branch the conditions themselves store the values, hence its empty
        // body.
        if (argument == u"--help" || argument == u"-h") {
            result.Help = true;
        } else if (TakeValue(arguments, i, QStringLiteral("--listen"), result.Listen)
                   || TakeValue(arguments, i, QStringLiteral("--key-file"), result.KeyFile)
                   || TakeValue(arguments, i, QStringLiteral("--new-key-file"), result.NewKeyFile)) {
        } else if (TakeValue(arguments, i, QStringLiteral("--max-job-mb"), maxJobMiB)) {
            result.MaxJobBytes = JobCapValue(QStringLiteral("--max-job-mb"), maxJobMiB);
        } else if (argument.startsWith(u"--")) {
            // Reached only after each known option was tried. A switch such as -Embedding has a
            // single dash and passes on to the list below.
            throw ECommandLineError("Unknown option " + argument.toStdString() + " (see --help)");
        } else {
            // The runtime may pass switches of its own: anything else is left alone.
            switches << argument;
        }
    }
    result.Mode = StartModeFromArguments(switches);
    return result;
}

QString ServerCommandLine::HelpText()
{
    // The range 1 to 64 is written out here but computed in JobCapValue from the frame size, so a
    // change there needs one here too.
    return QStringLiteral(
        "Usage: FernolServ [switch] [options]\n"
        "Calculation server: serves FernolCalc calculator objects to local clients over\n"
        "a private local socket and, when asked, to remote clients over TLS.\n"
        "It registers itself in the class registry at every start.\n"
        "\n"
        "Switches (with - or /, case ignored):\n"
        "  -Embedding, -Automation  started by a client's activation: ends by itself\n"
        "                           when its last calculator is released\n"
        "  -RegServer               write the registry entries and end\n"
        "  -UnregServer             remove the registry entries and end\n"
        "\n"
        "Options:\n"
        "  --listen HOST:PORT       also accept remote clients on this TCP address\n"
        "                           (TLS with a pre-shared access key)\n"
        "  --key-file PATH          the access key file (mode 0600); default: the file\n"
        "                           named by FERNOL_KEY_FILE\n"
        "  --new-key-file PATH      write a new random access key to PATH and end\n"
        "  --max-job-mb N           refuse jobs whose pixels need more than N MiB\n"
        "                           (1 to 64, the default: what one reply carries)\n"
        "  --help                   show this text and end\n"
        "\n"
        "Environment: FERNOL_REGISTRY (class registry file), FERNOL_RUNTIME_DIR\n"
        "(directory of the local socket), FERNOL_KEY_FILE, FERNOL_MAX_SESSIONS (most\n"
        "connections held at once; default 512, or the descriptor limit less 64: an\n"
        "eighth each for TCP peers yet silent and TLS handshakes, half the rest each\n"
        "for local and keyed sessions),\n"
        "FERNOL_MAX_UNSENT_MB (replies waiting to be sent, all sessions; default 256).\n"
        "\n"
        "Socket activation: listening sockets handed over by systemd (LISTEN_FDS,\n"
        "LISTEN_PID) are served as they are and never unlinked or bound anew: a TCP\n"
        "one as --listen would serve it (with the access key), a Unix one as the\n"
        "local socket. Units: fernol-node@PORT.socket, and fernol.socket per user.\n");
}
