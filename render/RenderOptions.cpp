/*
 * Turns the command line into a RenderOptions, or throws EUsage with a message for the user. One
 * pass offers each argument to the option families in turn, and the first that recognises it
 * stores its value. What can only be judged together, such as --center with --width, is noted in a
 * GivenAlone during the pass and checked after it, so the options may come in any order. Those
 * checks go from the view and the batch modes to the picture's memory and last the servers, whose
 * check may read the key file. The region and the thread count are worked out when asked for, from
 * the options as they finally stand.
 */
#include "RenderOptions.h"

#include "ExactNumber.h"
#include "OptionValues.h"

#include "Activation.h"
#include "KeyFile.h"
#include "MachineAddress.h"
#include "RpcError.h"
#include "commandline/OptionValue.h"

#include <QFile>

#include <optional>

#include <sched.h>

namespace {

// At this limit a picture of 4 bytes a pixel takes 4 * 65535 * 65535 = 17179344900 bytes, too many
// for 32 bits, so byte counts are kept in 64.
constexpr std::int32_t MaxSide = 65535;
constexpr int MaxThreads = 4096;
constexpr int MaxJobsPerServer = 20;
// In MiB: 2^20 of them shifted left by 20 are 2^40 bytes, so the shift in TakeOutputOption cannot
// overflow.
constexpr std::int64_t MaxMebibytes = std::int64_t{1} << 20;

} // namespace

std::string quoted(const QString& text)
{
    return '"' + text.toStdString() + '"';
}

// Takes the value of `--name VALUE` or `--name=VALUE`, refusing none in this program's
// words; false when `arguments[i]` is another option.
bool TakeValue(const QStringList& arguments, qsizetype& i, const char* name, QString& value)
{
    return commandline::TakeOptionValue(arguments, i, QString::fromLatin1(name), value,
                                        [&] { throw EUsage(std::string(name) + " needs a value"); });
}

// `what` names the number within its option, so a bad second part of --region is reported as
// REEND. Blanks around the number are dropped before parsing, which lets a quoted "-2.267, 1,
// -1.125" through, while the message shows the text as it was typed.
double NumberValue(const char* option, const char* what, const QString& text)
{
    const ParsedDouble parsed = ParseExactDouble(text.trimmed().toStdString());
    switch (parsed.problem) {
    case NumberProblem::None:
        return parsed.value;
    case NumberProblem::NotANumber:
        throw EUsage(std::string(option) + ": " + what + " " + quoted(text)
                     + " is not a number (give a decimal such as -2.267 or a hexadecimal literal such as -0x1.2p+1)");
    case NumberProblem::OutOfRange:
        // Leaves the switch for the throw below, which therefore ends every path that has not
        // returned a value.
        break;
    }
    throw EUsage(std::string(option) + ": " + what + " " + quoted(text) + " is not a finite double");
}

// The comma-separated numbers of an option, named by `what`.
std::vector<double> NumberList(const char* option, const QString& text, const std::vector<const char*>& what)
{
    // Empty parts are kept: "1,,2" counts as three, and its empty middle goes to NumberValue
    // instead of vanishing and moving the 2 into its place.
    const QStringList parts = text.split(u',');
    if (parts.size() != qsizetype(what.size())) {
        std::string names;
        for (const char* name : what)
            names += (names.empty() ? "" : ",") + std::string(name);
        throw EUsage(std::string(option) + " " + quoted(text) + ": give " + std::to_string(what.size())
                     + " numbers, " + names);
    }
    std::vector<double> values;
    // The count check above keeps parts[k] within the list, and pairs each part with the name it
    // is reported under.
    for (std::size_t k = 0; k < what.size(); ++k)
        values.push_back(NumberValue(option, what[k], parts[qsizetype(k)]));
    return values;
}

// Only equal edges are refused, as the step would be 0. A REEND below RESTART passes and gives a
// negative width.
PictureRegion RegionValue(const char* option, const QString& text)
{
    const std::vector<double> v = NumberList(option, text, {"RESTART", "REEND", "IMSTART"});
    if (v[1] == v[0])
        throw EUsage(std::string(option) + " " + quoted(text) + ": REEND must differ from RESTART (the width is 0)");
    return {v[0], v[1], v[2]};
}

double WidthValue(const char* option, const QString& text)
{
    const double width = NumberValue(option, "W", text);
    // Written as a negation so that a NaN would be refused as well: every comparison with one is
    // false.
    if (!(width > 0))
        throw EUsage(std::string(option) + " " + quoted(text) + ": the width must be above 0");
    return width;
}

// Both bounds are allowed values. Callers cast the result to narrower types without a further
// check, so `max` must fit the type the option is stored in. Unlike NumberValue this passes the
// text on untrimmed.
std::int64_t WholeValue(const char* option, const QString& text, std::int64_t min, std::int64_t max)
{
    const ParsedWholeNumber parsed = ParseWholeNumber(text.toStdString(), min, max);
    if (parsed.problem == NumberProblem::None)
        return parsed.value;
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    if (parsed.problem == NumberProblem::NotANumber)
        throw EUsage(std::string(option) + " " + quoted(text) + ": not a whole number from " + range);
    throw EUsage(std::string(option) + " " + quoted(text) + ": out of range " + range);
}

namespace {

void ParseSize(const QString& text, RenderOptions& options)
{
    // "425X305" is accepted too. With empty parts kept, "425x" still has two sides and is refused
    // by the number parser, while "1x2x3" has three and is refused by the count.
    const QStringList sides = text.split(u'x', Qt::KeepEmptyParts, Qt::CaseInsensitive);
    const auto notASize = [&] {
        return EUsage("--size " + quoted(text) + ": give WIDTHxHEIGHT in pixels, such as 425x305");
    };
    if (sides.size() != 2)
        throw notASize();
    std::int32_t values[2];
    for (int k = 0; k < 2; ++k) {
        const ParsedWholeNumber side = ParseWholeNumber(sides[k].toStdString(), 1, MaxSide);
        if (side.problem == NumberProblem::NotANumber)
            throw notASize();
        if (side.problem == NumberProblem::OutOfRange)
            throw EUsage("--size " + quoted(text) + ": each side must be 1 to " + std::to_string(MaxSide) + " pixels");
        // The cast loses nothing, since the parser was given MaxSide as its upper bound.
        values[k] = static_cast<std::int32_t>(side.value);
    }
    options.Columns = values[0];
    options.Rows = values[1];
}

// One name per line as the window's server box takes them; blank lines are skipped.
QStringList ServerFileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw EUsage("--servers-file " + quoted(path) + ": cannot read it: " + file.errorString().toStdString());
    QStringList names;
    // A line is one name and is not split at commas, unlike the value of --servers. Trimming also
    // removes a carriage return left at a line's end.
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (!line.trimmed().isEmpty())
            names << line.trimmed();
    }
    if (names.isEmpty())
        throw EUsage("--servers-file " + quoted(path) + ": names no server");
    return names;
}

// Finds server options that cannot work before any server is called. Names of this machine need no
// key, so a run with only those may go without one; a single other machine makes it required. A
// key file that is named is read in either case, so a bad one is refused even when all servers are
// local.
void CheckServers(const RenderOptions& options, bool jobsGiven)
{
    // --jobs-per-server and --key-file have no effect without servers, so they are refused rather
    // than ignored.
    if (options.Servers.isEmpty()) {
        if (jobsGiven)
            throw EUsage("--jobs-per-server needs --servers or --servers-file");
        if (!options.KeyFile.isEmpty())
            throw EUsage("--key-file needs --servers or --servers-file");
        return;
    }
    bool remote = false;
    for (const QString& name : options.Servers) {
        if (rpc::namesThisMachine(name))
            continue;
        if (!rpc::parseMachineAddress(name))
            throw EUsage("server " + quoted(name) + " is not a machine name (host, host:port or [v6]:port)");
        remote = true;
    }
    const QString keyFile = rpc::keyFilePath(options.KeyFile);
    if (keyFile.isEmpty()) {
        if (remote)
            throw EUsage("servers on other machines need the access key: give --key-file PATH or set FERNOL_KEY_FILE");
        return;
    }
    // The key is not kept: the file is read here only so that one readKeyFile refuses is reported
    // as a bad argument before anything is computed.
    try {
        QByteArray key = rpc::readKeyFile(keyFile);
        key.fill('\0');
    } catch (const rpc::ERpcError& error) {
        throw EUsage("access key " + quoted(keyFile) + ": " + error.what());
    }
}

// Rounds up, so a picture just over the cap never seems to equal it: with a cap of 4096 MiB, 4
// bytes more are told as 4097. The default 425x305 takes 518500 bytes and would be told as 1.
std::string MebibytesText(std::int64_t bytes)
{
    return std::to_string((bytes + (std::int64_t{1} << 20) - 1) >> 20);
}

} // namespace

namespace {

// What the options say only together: the view's two forms, a view beside the bands
// that carry theirs, and --jobs-per-server without servers.
struct GivenAlone {
    // Kept apart because the Region in the options holds a view even when none was given, so its
    // value cannot tell.
    bool regionGiven = false;
    const char* viewOption = nullptr; // the last of --region, --center, --width, --size, --limit
    std::optional<double> width;
    std::optional<std::vector<double>> center;
    // Needed for the same reason: the number of jobs has a default, and typing that very number
    // must still count as giving it.
    bool jobsGiven = false;
};

// Returns false, with nothing stored, when the argument belongs to another family.
bool TakeViewOption(const QStringList& arguments, qsizetype& i, RenderOptions& options, GivenAlone& given)
{
    // Copied before the value is taken, because `i` may then stand on the value: after "--size
    // 10x10" arguments[i] could be "10x10", which names no option.
    const QString taken = arguments[i];
    QString value;
    if (TakeValue(arguments, i, "--region", value)) {
        options.Region = RegionValue("--region", value);
        given.regionGiven = true;
    } else if (TakeValue(arguments, i, "--center", value)) {
        given.center = NumberList("--center", value, {"RE", "IM"});
    } else if (TakeValue(arguments, i, "--width", value)) {
        given.width = WidthValue("--width", value);
    } else if (TakeValue(arguments, i, "--size", value)) {
        ParseSize(value, options);
    } else if (TakeValue(arguments, i, "--limit", value)) {
        options.Limit = static_cast<std::int32_t>(WholeValue("--limit", value, 1, 2147483647));
    } else {
        return false;
    }
    // The option was recognised above, so a prefix is enough to tell which it was, whether written
    // "--size 10x10" or "--size=10x10". This relies on none of the five names being the start of
    // another. The pointer kept is to a string literal and stays valid.
    for (const char* option : {"--region", "--center", "--width", "--size", "--limit"})
        if (taken.startsWith(QLatin1String(option)))
            given.viewOption = option;
    return true;
}

bool TakeOutputOption(const QStringList& arguments, qsizetype& i, RenderOptions& options)
{
    QString value;
    // Flags are compared whole, so "--quiet=1" is not taken as --quiet.
    if (arguments[i] == u"--print-region") {
        options.PrintRegion = true;
    } else if (arguments[i] == u"--quiet" || arguments[i] == u"-q") {
        options.Quiet = true;
    } else if (TakeValue(arguments, i, "--out", value)) {
        options.Out = value;
    } else if (TakeValue(arguments, i, "--max-mb", value)) {
        // From MiB to bytes: 4096 becomes 4294967296.
        options.MaxPictureBytes = WholeValue("--max-mb", value, 1, MaxMebibytes) << 20;
    } else {
        return false;
    }
    return true;
}

bool TakeWorkerOption(const QStringList& arguments, qsizetype& i, RenderOptions& options, GivenAlone& given)
{
    QString value;
    if (TakeValue(arguments, i, "--threads", value)) {
        options.Threads = static_cast<int>(WholeValue("--threads", value, 1, MaxThreads));
    } else if (TakeValue(arguments, i, "--servers", value)) {
        // --servers may be repeated and mixed with --servers-file: the names add up in the order
        // given, duplicates included. Comparing with the count before makes "--servers ," an error
        // even when an earlier option already named a server.
        const qsizetype before = options.Servers.size();
        for (const QString& name : value.split(u','))
            if (!name.trimmed().isEmpty())
                options.Servers << name.trimmed();
        if (options.Servers.size() == before)
            throw EUsage("--servers needs at least one machine name");
    } else if (TakeValue(arguments, i, "--servers-file", value)) {
        options.Servers << ServerFileLines(value);
    } else if (TakeValue(arguments, i, "--key-file", value)) {
        options.KeyFile = value;
    } else if (TakeValue(arguments, i, "--jobs-per-server", value)) {
        options.JobsPerServer = static_cast<int>(WholeValue("--jobs-per-server", value, 1, MaxJobsPerServer));
        given.jobsGiven = true;
    } else {
        return false;
    }
    return true;
}

void CheckView(RenderOptions& options, const GivenAlone& given)
{
    if (given.center && !given.width)
        throw EUsage("--center needs --width");
    if (given.width && !given.center)
        throw EUsage("--width needs --center");
    if (given.center && given.regionGiven)
        throw EUsage("give either --region or --center with --width, not both");
    // The checks above leave no centre without a width, so both optionals hold a value here.
    if (given.center)
        options.Center = CenteredView{(*given.center)[0], (*given.center)[1], *given.width};
}

// Joined bands are the view, size and limit they were rendered with.
void CheckModes(const RenderOptions& options, const GivenAlone& given)
{
    const BatchOptions& batch = options.Batch;
    const char* batchOption = batch.Frames > 0 ? "--frames" : batch.Part ? "--part" : !batch.Assemble.isEmpty() ? "--assemble" : nullptr;
    if (!batchOption)
        return;
    // viewOption holds the last one given, so with both --size and --limit beside --assemble the
    // message names only the later.
    if (!batch.Assemble.isEmpty() && given.viewOption)
        throw EUsage(std::string("--assemble takes the view, size and limit from the bands: give it without ")
                     + given.viewOption);
    // Bands and frames write their counts beside their pictures; joining bands joins pictures only.
    if (!options.Counts.isEmpty() && !batch.Assemble.isEmpty())
        throw EUsage("--counts is written by the runs that compute the bands, not by --assemble");
}

void CheckPictureSize(const RenderOptions& options)
{
    // The 64-bit factor comes first so that the whole product is computed in 64 bits. A picture
    // exactly as large as the cap is allowed.
    const std::int64_t pictureBytes = std::int64_t{4} * options.Columns * HeldRows(options);
    if (pictureBytes > options.MaxPictureBytes)
        throw EUsage("--size " + std::to_string(options.Columns) + "x" + std::to_string(options.Rows)
                     + (options.Batch.bands() ? ": the band needs " : ": the picture needs ") + MebibytesText(pictureBytes)
                     + " MiB, above the cap of " + std::to_string(options.MaxPictureBytes >> 20) + " MiB (--max-mb)");
}

} // namespace

RenderOptions RenderOptions::Parse(const QStringList& arguments)
{
    RenderOptions options;
    GivenAlone given;
    // Looked up in the whole list beforehand, so every option is taken with deep mode already
    // known, even if what asks for it comes last.
    options.Deep.On = AsksForDeep(arguments);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Returns at once without the checks below, so a caller must look at Help before using the
        // rest. A bad option standing earlier still throws first.
        if (argument == u"--help" || argument == u"-h") {
            options.Help = true;
            return options;
        }
        // The chain stops at the first family that takes the argument. Each gets `i` by reference,
        // so that a value in the following argument is consumed along with its option.
        if (TakeDeepOption(arguments, i, options) || TakeViewOption(arguments, i, options, given)
            || TakeOutputOption(arguments, i, options) || TakeWorkerOption(arguments, i, options, given)
            || ParseBatchOption(arguments, i, options.Batch))
            continue;
        // Both cases end the parse; the dash only chooses the wording.
        if (argument.startsWith(u'-'))
            throw EUsage("unknown option " + quoted(argument));
        throw EUsage("unexpected argument " + quoted(argument));
    }

    // The order matters to the user, who sees just the first problem. CheckView also stores the
    // centred view, and the servers come after the size because their check may read a file.
    CheckDeepOptions(options, given.regionGiven);
    CheckView(options, given);
    CheckBatchOptions(options);
    CheckModes(options, given);
    CheckPictureSize(options);
    CheckServers(options, given.jobsGiven);
    // --print-region ends without rendering, so it needs no file to write.
    if (options.Out.isEmpty() && !options.PrintRegion)
        throw EUsage("--out is missing: name the PNG file to write");
    return options;
}

PictureRegion RenderOptions::region() const
{
    // Worked out on each call rather than while parsing, because --size may follow --center and
    // the region around a centre depends on both sides of the picture.
    if (!Center)
        return Region;
    return RegionAroundCenter(Center->Re, Center->Im, Center->Width, Columns, Rows);
}

// Answers for this machine alone; whether servers were named plays no part. WholeValue refuses a
// --threads below 1, so a count not above 0 means none was given.
int RenderOptions::threadCount() const
{
    if (Threads > 0)
        return Threads;
    // Counts the cores this process may run on, not those installed: restricted to 4 cores of a
    // 16-core machine it gives 4.
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return CPU_COUNT(&cores);
    // Reached when the call fails, as it does where the kernel's CPU mask is larger than a
    // cpu_set_t.
    return 1;
}

QString RenderOptions::HelpText()
{
    // The ranges and defaults in this text are typed by hand, not built from MaxSide, MaxThreads
    // or MaxJobsPerServer, so a change to a limit must be made here as well.
    return QStringLiteral(
        "Usage: fernol-render [options] --out FILE.png\n"
        "Renders a view of the escape-time fractal of z <- z^2 + c to a PNG file, pixel\n"
        "for pixel as the window's bDirect paints it, on every core of this machine or\n"
        "on calculation servers.\n"
        "\n"
        "The view (default: the window's home view, -2.267,1,-1.125):\n"
        "  --region RESTART,REEND,IMSTART\n"
        "                       the window's three numbers: the real coordinate of the\n"
        "                       left column and of the right edge, the imaginary\n"
        "                       coordinate of the top row (it grows downward); pixels\n"
        "                       are square, the step is (REEND - RESTART) / width\n"
        "  --center RE,IM --width W\n"
        "                       the view W wide (W > 0) centred on RE + IM i\n"
        "  --size WxH           picture size in pixels, 1 to 65535 a side\n"
        "                       (default 425x305)\n"
        "  --limit N            iteration limit, 1 to 2147483647 (default 250)\n"
        "Numbers are read in the C locale whatever the user's: decimals such as -2.267\n"
        "or 1e-10, correctly rounded, or hexadecimal literals such as -0x1.2229p+1, bit\n"
        "for bit. Any double can be given; the region is printed back the same way.\n"
        "\n"
        "Output:\n"
        "  --out FILE.png       the picture; written under a temporary name beside it\n"
        "                       and renamed when complete, so a failed or interrupted\n"
        "                       run leaves no file\n"
        "  --print-region       print the region as RESTART,REEND,IMSTART on stdout\n"
        "                       (shortest exact decimals) and end without rendering\n"
        "  --max-mb N           refuse a picture that needs more than N MiB in memory\n"
        "                       (4 bytes a pixel; default 4096)\n"
        "  --quiet, -q          no progress bar and no summary line\n"
        "\n"
        "Where it computes:\n"
        "  --threads N          N threads of this machine, 1 to 4096 (default: one per\n"
        "                       core this process may run on; with servers, none)\n"
        "  --servers NAME,...   calculation servers, as the window's server box takes\n"
        "                       them: host, host:port or [v6]:port (default port 7135),\n"
        "                       localhost for this user's server here, started when\n"
        "                       none runs and ending by itself after the run\n"
        "  --servers-file F     the same, one name a line\n"
        "  --key-file PATH      the servers' access key (default: FERNOL_KEY_FILE)\n"
        "  --jobs-per-server N  calculators on each server, each computing one tile at\n"
        "                       a time, 1 to 20 (default 2)\n"
        "The picture is cut into tiles handed to whichever thread or calculator is\n"
        "free: 64 x 64 pixels for a thread; for a server as many as it computes in about\n"
        "150 ms, as measured on its earlier tiles, smaller near the end. Each server is\n"
        "called from a thread of its own, its next tile queued before the last ends, so\n"
        "a server that does not answer holds up no other. Once no tile waits, an idle\n"
        "worker also computes a tile a server holds; the first result counts. A server\n"
        "that cannot be reached is left out; one that fails during the run is told once\n"
        "on stderr and its tiles are computed by the others. The run fails only when no\n"
        "worker is left. The picture is the same wherever it is computed.\n"
        "\n")
        + BatchHelpText() + QStringLiteral(
        "  --help, -h           this text\n"
        "\n"
        "On a terminal, stderr shows a progress bar (share of pixels, pixels per second,\n"
        "time left) while it computes; at the end one summary line on stderr tells what\n"
        "was written, with the region printed back exactly.\n"
        "Exit status: 0 done; 1 the rendering failed (a floating-point fault, as the\n"
        "window reports it, no worker left, or a write error); 2 a bad argument\n"
        "(nothing is computed); 130 interrupted by Ctrl+C; 143 terminated.\n")
         + DeepHelpText();
}
