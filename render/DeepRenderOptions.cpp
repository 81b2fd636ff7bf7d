/*
 * Recognises the deep-mode arguments, keeps their text in RenderOptions and later judges the
 * combination. The numbers stay text from the command line to DeepView::make, so no digits are
 * lost to a double on the way. TakeDeepOption takes one option per call and reads the view options
 * only while options.Deep.On is set, so that flag has to be set before the parsing starts;
 * AsksForDeep can answer that early. CheckDeepOptions belongs after the last option, since it
 * takes a null string to mean an option that was not given.
 */
#include "DeepRenderOptions.h"

#include "OptionValues.h"
#include "RenderOptions.h"

#include "DeepView.h"
#include "EscapeCount.h"

#include <tuple>
#include <utility>

bool AsksForDeep(const QStringList& arguments)
{
    // Compares whole arguments at any position, so --deep may come after the --center whose
    // reading it changes.
    return arguments.contains(QStringLiteral("--deep"));
}

bool TakeDeepOption(const QStringList& arguments, qsizetype& i, RenderOptions& options)
{
    QString value;
    // Consumed without storing anything: On must already be set, because the test further down
    // relies on it for options that stand before --deep.
    if (arguments[i] == u"--deep")
        return true;
    if (TakeValue(arguments, i, "--counts", value)) {
        options.Counts = value;
        return true;
    }
    // Outside deep mode --center and --width are left unconsumed, so that the caller can read them
    // in the ordinary way.
    if (!options.Deep.On)
        return false;
    DeepRenderOptions& deep = options.Deep;
    // The tuples hold pointers into options.Deep, so one loop body serves both options and still
    // writes to the caller's object.
    for (const auto& [name, re, im] : {std::tuple{"--center", &deep.Re, &deep.Im}, std::tuple{"--to-center", &deep.ToRe, &deep.ToIm}}) {
        if (!TakeValue(arguments, i, name, value))
            continue;
        // Only the number of parts is judged here: "-0.75,0.1" gives two, while "1,2,3" gives
        // three and is refused. Whether the parts are numbers is left to CheckDeepView, which
        // needs the picture's final size as well.
        const QStringList parts = value.split(u',');
        if (parts.size() != 2)
            throw EUsage(std::string(name) + " " + quoted(value) + ": give 2 numbers, RE,IM");
        *re = parts[0].trimmed();
        *im = parts[1].trimmed();
        return true;
    }
    for (const auto& [name, width] : {std::pair{"--width", &deep.Width}, std::pair{"--to-width", &deep.ToWidth}}) {
        if (TakeValue(arguments, i, name, value)) {
            *width = value.trimmed();
            return true;
        }
    }
    return false;
}

namespace {

// The view's numbers and the precision its grid needs; `which` names it in the message.
void CheckDeepView(const QString& re, const QString& im, const QString& width, const RenderOptions& options,
                   const char* which)
{
    try {
        // The view made here is dropped; the call is for its exception, which turns into a usage
        // error before any rendering. Columns and rows go in because the precision depends on how
        // finely the width is divided.
        DeepView::make(re.toStdString(), im.toStdString(), width.toStdString(), options.Columns, options.Rows);
    } catch (const EDeepView& error) {
        throw EUsage(std::string("--deep: ") + which + error.what());
    }
}

} // namespace

void CheckDeepOptions(const RenderOptions& options, bool regionGiven)
{
    // The colours carry the counts only while the colour step is at least 1.
    if (!options.Deep.On) {
        // With a step of 0 every pixel would be black, and CountsOfPicture would return the limit
        // for each of them.
        if (!options.Counts.isEmpty() && ColourStep(options.Limit) == 0)
            throw EUsage("--counts needs --limit 16777216 or less, or --deep: above it every colour is 0");
        return;
    }
    if (!options.Servers.isEmpty())
        throw EUsage("--deep computes on this machine's threads only: drop --servers and --servers-file");
    if (regionGiven)
        throw EUsage("--deep takes the view as --center RE,IM --width W, not --region");
    if (options.PrintRegion)
        throw EUsage("--print-region is not for --deep: its view is --center and --width as given");
    if (!options.Batch.Assemble.isEmpty())
        throw EUsage("--assemble reads the view from the bands: give it without --deep");
    if (options.Batch.ToRegionGiven)
        throw EUsage("--deep takes the last frame's view as --to-center RE,IM --to-width W, not --to-region");
    const DeepRenderOptions& deep = options.Deep;
    // TakeDeepOption sets Re and Im together, so testing Re covers both.
    if (deep.Re.isNull() || deep.Width.isNull())
        throw EUsage("--deep needs --center RE,IM and --width W");
    CheckDeepView(deep.Re, deep.Im, deep.Width, options, "");
    // The two null tests differ when just one of the pair was given: with --to-center alone, ToRe
    // is set and ToWidth is null, so the message asks for --to-width.
    if (deep.ToRe.isNull() != deep.ToWidth.isNull())
        throw EUsage(deep.ToRe.isNull() ? "--to-width needs --to-center" : "--to-center needs --to-width");
    if (!deep.ToRe.isNull())
        CheckDeepView(deep.ToRe, deep.ToIm, deep.ToWidth, options, "the last frame's view: ");
}

QString DeepHelpText()
{
    return QStringLiteral(
        "\n"
        "Deep zoom (docs/deep.md tells the method and how exact it is):\n"
        "  --deep               render past the doubles' end: --center RE,IM and --width W\n"
        "                       are read as decimals of any length (W > 0, such as\n"
        "                       1e-1000) and the grid is formed with as many bits as the\n"
        "                       width needs (at most 16384); one reference orbit is\n"
        "                       iterated with that precision and every pixel as a small\n"
        "                       difference from it. Same grid, PNG and colours as\n"
        "                       without --deep; on this machine's threads only\n"
        "  --counts FILE.npy    also write the raw counts as a NumPy array (int32, shape\n"
        "                       height x width), whole or not at all, in any mode; with\n"
        "                       --part as FILE.K-of-N.npy, with --frames in the folder\n"
        "                       FILE as frame_00000.npy, ... beside --out's PNGs\n"
        "  --deep with --frames N --to-center RE,IM --to-width W\n"
        "                       a deep zoom sequence, its path worked out in MPFR;\n"
        "                       frames.tsv gives each frame's centre and width as the\n"
        "                       decimals it was rendered from. --part K/N deals frames\n"
        "                       or bands as without --deep; a band's text chunk names\n"
        "                       the deep view, and every band takes the whole picture's\n"
        "                       reference orbit, so the bands joined are the picture\n");
}
