/*
 * Turns the command line's batch options into checked values and does the arithmetic that cuts a
 * picture into bands. ParseBatchOption judges each option alone; CheckBatchOptions must run after
 * the last one, since it compares them with each other, merges a centre and width into LastView
 * and may set options.Out. A --part is resolved to numbers as soon as it is read, from its own
 * text or through PartFromEnvironment, and both ways end in CheckedPart. HeldRows builds on
 * BandStart and BandEnd, so the rows weighed are the rows a band covers.
 */
#include "BatchOptions.h"

#include "ExactNumber.h"
#include "OptionValues.h"
#include "RenderOptions.h"

#include <QFileInfo>

namespace {

constexpr int MaxFrames = 100000; // frame_00000.png to frame_99999.png
constexpr int MaxParts = 1000000;

// Nothing when the variable is not set, so callers can fall back to a default or another
// scheduler; a value that is set but unreadable is an error instead of a silent default.
std::optional<std::int64_t> EnvironmentNumber(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    const QString text = qEnvironmentVariable(name).trimmed();
    const ParsedWholeNumber parsed = ParseWholeNumber(text.toStdString(), 0, MaxParts);
    if (parsed.problem != NumberProblem::None)
        throw EUsage("--part env: " + std::string(name) + "=" + quoted(text) + " is not a whole number from 0 to "
                     + std::to_string(MaxParts));
    return parsed.value;
}

// Takes 64-bit numbers so that the range is judged before the casts to int. K has no lower check
// here, so callers must pass 0 or more. Part 4 of 5 passes; 5 of 5 is refused, as parts count from
// 0 to 4.
PartIndex CheckedPart(std::int64_t k, std::int64_t n, const std::string& what)
{
    if (n < 1)
        throw EUsage(what + ": the count of parts must be at least 1");
    if (k >= n)
        throw EUsage(what + ": part " + std::to_string(k) + " is out of range: parts count from 0 to "
                     + std::to_string(n - 1));
    return {int(k), int(n)};
}

// Settles the count before the part, since env/N needs it too. "2/5" gives {2, 5}; "env" passes no
// count on and "env/5" passes 5; "3" alone and "1/2/3" are malformed.
PartIndex ParsePart(const QString& text)
{
    const std::string option = "--part " + quoted(text);
    const QStringList halves = text.split(u'/');
    const auto malformed = [&] {
        return EUsage(option + ": give K/N (part K of N, K from 0 to N-1), env or env/N");
    };
    if (halves.size() > 2)
        throw malformed();
    std::optional<int> count;
    if (halves.size() == 2) {
        // Zero is let through the parser so that it gets the message about at least 1, not the one
        // about the upper limit.
        const ParsedWholeNumber n = ParseWholeNumber(halves[1].toStdString(), 0, MaxParts);
        if (n.problem == NumberProblem::NotANumber)
            throw malformed();
        if (n.problem == NumberProblem::OutOfRange)
            throw EUsage(option + ": the count of parts must be at most " + std::to_string(MaxParts));
        if (n.value < 1)
            throw EUsage(option + ": the count of parts must be at least 1");
        count = int(n.value);
    }
    if (halves[0] == u"env")
        return PartFromEnvironment(count);
    if (!count)
        throw malformed();
    const ParsedWholeNumber k = ParseWholeNumber(halves[0].toStdString(), 0, MaxParts);
    if (k.problem == NumberProblem::NotANumber)
        throw malformed();
    if (k.problem == NumberProblem::OutOfRange)
        throw EUsage(option + ": part " + halves[0].toStdString() + " is out of range: parts count from 0 to "
                     + std::to_string(*count - 1));
    return CheckedPart(k.value, *count, option);
}

} // namespace

// Slurm's variables win when both schedulers' are set. The task id becomes a part counted from 0:
// an array of ids 1, 4, 7, 10 has minimum 1, step 3 and 4 tasks, so id 7 gives (7 - 1) / 3 = 2,
// part 2 of 4.
PartIndex PartFromEnvironment(std::optional<int> count)
{
    if (const auto id = EnvironmentNumber("SLURM_ARRAY_TASK_ID")) {
        const auto tasks = EnvironmentNumber("SLURM_ARRAY_TASK_COUNT");
        if (!tasks)
            throw EUsage("--part env: SLURM_ARRAY_TASK_ID is set but SLURM_ARRAY_TASK_COUNT is not");
        // Under Slurm a count given as env/N is only a cross-check: with N = 8 and 4 tasks, parts
        // 4 to 7 would have no task to render them.
        if (count && *count != *tasks)
            throw EUsage("--part env/" + std::to_string(*count) + ": the array has " + std::to_string(*tasks)
                         + " tasks (SLURM_ARRAY_TASK_COUNT)");
        const std::int64_t min = EnvironmentNumber("SLURM_ARRAY_TASK_MIN").value_or(0);
        // At least 1, so that the remainder and the division below cannot divide by zero.
        const std::int64_t step = std::max<std::int64_t>(1, EnvironmentNumber("SLURM_ARRAY_TASK_STEP").value_or(1));
        // The test against min comes first and keeps the difference from being negative. With
        // minimum 1 and step 3, id 5 leaves remainder 1 and is refused instead of sharing part 1
        // with id 4.
        if (*id < min || (*id - min) % step != 0)
            throw EUsage("--part env: SLURM_ARRAY_TASK_ID " + std::to_string(*id) + " is not in the array "
                         + std::to_string(min) + ", " + std::to_string(min + step) + ", ...");
        return CheckedPart((*id - min) / step, *tasks, "--part env (SLURM_ARRAY_TASK_ID)");
    }
    if (const auto index = EnvironmentNumber("JOB_COMPLETION_INDEX")) {
        if (!count)
            throw EUsage("--part env: JOB_COMPLETION_INDEX gives no count of parts: give --part env/N");
        return CheckedPart(*index, *count, "--part env (JOB_COMPLETION_INDEX)");
    }
    throw EUsage("--part env: neither SLURM_ARRAY_TASK_ID nor JOB_COMPLETION_INDEX is set; give --part K/N outside "
                 "an array task");
}

bool ParseBatchOption(const QStringList& arguments, qsizetype& i, BatchOptions& batch)
{
    QString value;
    if (TakeValue(arguments, i, "--frames", value)) {
        // Starts at 1, so that Frames == 0 keeps meaning that the option was not given.
        batch.Frames = int(WholeValue("--frames", value, 1, MaxFrames));
    } else if (TakeValue(arguments, i, "--to-region", value)) {
        GivenView view;
        view.Region = RegionValue("--to-region", value);
        batch.LastView = view;
        batch.ToRegionGiven = true;
    } else if (TakeValue(arguments, i, "--to-center", value)) {
        // Kept aside and not made a view yet, because the width may come before it, after it or
        // not at all.
        batch.ToCenter = NumberList("--to-center", value, {"RE", "IM"});
    } else if (TakeValue(arguments, i, "--to-width", value)) {
        batch.ToWidth = WidthValue("--to-width", value);
    } else if (TakeValue(arguments, i, "--part", value)) {
        batch.Part = ParsePart(value);
    } else if (TakeValue(arguments, i, "--assemble", value)) {
        // An empty name would pass for no --assemble at all, since isEmpty() is how the option is
        // tested for later.
        if (value.isEmpty())
            throw EUsage("--assemble needs the name of the PNG file to join");
        batch.Assemble = value;
    } else {
        return false;
    }
    return true;
}

// The centre and width are paired and merged into LastView first, so that the checks on --frames
// see one view however it was given.
void CheckBatchOptions(RenderOptions& options)
{
    BatchOptions& batch = options.Batch;
    // The deep mode reads its last view itself, as text (CheckDeepOptions).
    const bool deepLastView = !options.Deep.ToRe.isNull();
    if (batch.ToCenter && !batch.ToWidth)
        throw EUsage("--to-center needs --to-width");
    if (batch.ToWidth && !batch.ToCenter)
        throw EUsage("--to-width needs --to-center");
    if (batch.ToCenter && batch.ToRegionGiven)
        throw EUsage("give either --to-region or --to-center with --to-width, not both");
    if (batch.ToCenter) {
        GivenView view;
        view.Centered = true;
        view.Re = (*batch.ToCenter)[0];
        view.Im = (*batch.ToCenter)[1];
        view.Width = *batch.ToWidth;
        batch.LastView = view;
    }
    if ((batch.LastView || deepLastView) && batch.Frames == 0)
        throw EUsage("--to-region and --to-center give the last frame's view: they need --frames");
    if (batch.Frames > 0 && !batch.LastView && !deepLastView)
        throw EUsage("--frames needs the last frame's view: --to-region, or --to-center with --to-width");

    // Takes over Out and returns early: the checks further down concern frames and bands, which
    // are refused here beside --assemble.
    if (!batch.Assemble.isEmpty()) {
        if (batch.Frames > 0 || batch.Part || !options.Out.isEmpty() || !options.Servers.isEmpty())
            throw EUsage("--assemble joins the bands of the picture it names: give it without --out, --frames, "
                         "--part and --servers");
        options.Out = batch.Assemble;
        return;
    }
    if ((batch.Frames > 0 || batch.Part) && !options.Servers.isEmpty())
        throw EUsage(std::string(batch.Frames > 0 ? "--frames" : "--part")
                     + " renders on this machine's threads: give it without --servers");
    if (batch.Frames > 0 && !options.Out.isEmpty()) {
        const QFileInfo folder(options.Out);
        if (folder.exists() && !folder.isDir())
            throw EUsage("--out " + quoted(options.Out) + ": --frames writes a folder of frames, and this is a file");
    }
    if (batch.bands()) {
        // With no more bands than rows, each band gets at least one row. Cutting 3 rows into 5
        // would leave band 0 empty, from 0 to 3 * 1 / 5 = 0.
        if (batch.Part->N > options.Rows)
            throw EUsage("--part " + std::to_string(batch.Part->K) + "/" + std::to_string(batch.Part->N)
                         + ": the picture has only " + std::to_string(options.Rows) + " rows to cut into bands");
        if (QFileInfo(options.Out).isDir())
            throw EUsage("--out " + quoted(options.Out) + ": name the PNG file whose band to write");
    }
}

// Band 2 of 5 of 1100 rows holds 660 - 440 = 220. A share of frames counts the full height, since
// bands() is false with --frames.
std::int64_t HeldRows(const RenderOptions& options)
{
    const BatchOptions& batch = options.Batch;
    if (!batch.Assemble.isEmpty())
        return 0;
    if (batch.bands())
        return BandEnd(options.Rows, *batch.Part) - BandStart(options.Rows, *batch.Part);
    return options.Rows;
}

// Rounds down, so 10 rows in 3 bands start at 0, 3 and 6 and have 3, 3 and 4 rows. The product is
// made in 64 bits because rows * K can pass the 32-bit range even where the quotient fits.
std::int32_t BandStart(std::int32_t rows, PartIndex part)
{
    return static_cast<std::int32_t>(std::int64_t(rows) * part.K / part.N);
}

// Taken as the next band's start, so neighbours neither overlap nor leave a gap. For the last band
// K + 1 equals N and the result is exactly rows.
std::int32_t BandEnd(std::int32_t rows, PartIndex part)
{
    return BandStart(rows, {part.K + 1, part.N});
}

// Repeats limits and file names that the code sets elsewhere, such as the 100000 of MaxFrames, so
// a change there has to be made here too.
QString BatchHelpText()
{
    return QStringLiteral(
        "Zoom sequences, shares for array tasks, posters in bands:\n"
        "  --frames N           render N frames (1 to 100000) from the view above to the\n"
        "                       one given by --to-region or --to-center and --to-width:\n"
        "                       the width changes by the same factor from frame to frame\n"
        "                       and the centre in step with it, so the zoom goes\n"
        "                       straight; --out names a folder (made if missing) that\n"
        "                       gets frame_00000.png, ... and frames.tsv, one line a\n"
        "                       frame: index, file, region (exact), size and limit, so\n"
        "                       any frame can be rendered alone with --region. A frame\n"
        "                       finer than the arithmetic resolves (a step that no\n"
        "                       longer moves a coordinate) is refused before any work;\n"
        "                       with --print-region the manifest goes to stdout instead\n"
        "  --to-region RESTART,REEND,IMSTART\n"
        "  --to-center RE,IM --to-width W\n"
        "                       the last frame's view\n"
        "  --part K/N           render share K (0 to N-1) of N: with --frames the frames\n"
        "                       K, K+N, K+2N, ... (share 0 writes frames.tsv); else band\n"
        "                       K of N of the picture's rows, written as FILE.K-of-N.png\n"
        "                       beside --out FILE.png, with the view, size and band in a\n"
        "                       text chunk (--max-mb then weighs one band)\n"
        "  --part env, --part env/N\n"
        "                       K and N from the scheduler: SLURM_ARRAY_TASK_ID and\n"
        "                       SLURM_ARRAY_TASK_COUNT (Slurm's --array), or\n"
        "                       JOB_COMPLETION_INDEX with N given (Kubernetes Indexed\n"
        "                       Jobs)\n"
        "  --assemble FILE.png  join the bands FILE.K-of-N.png into FILE.png, once every\n"
        "                       band is there once and all belong to the same view and\n"
        "                       size; read and written a row at a time, so no more than\n"
        "                       a row is held whatever the size\n"
        "Shares render on this machine's threads: --threads, else the task's\n"
        "SLURM_CPUS_PER_TASK, else every core. A share run again writes the same files;\n"
        "each appears whole or not at all.\n"
        "\n");
}
