#include "DeepRenderOptions.h"

#include "OptionValues.h"
#include "RenderOptions.h"

#include "DeepView.h"
#include "EscapeCount.h"

bool AsksForDeep(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--deep"));
}

bool TakeDeepOption(const QStringList& arguments, qsizetype& i, RenderOptions& options)
{
    QString value;
    if (arguments[i] == u"--deep")
        return true;
    if (TakeValue(arguments, i, "--counts", value)) {
        options.Counts = value;
        return true;
    }
    if (!options.Deep.On)
        return false;
    if (TakeValue(arguments, i, "--center", value)) {
        const QStringList parts = value.split(u',');
        if (parts.size() != 2)
            throw EUsage("--center " + quoted(value) + ": give 2 numbers, RE,IM");
        options.Deep.Re = parts[0].trimmed();
        options.Deep.Im = parts[1].trimmed();
        return true;
    }
    if (TakeValue(arguments, i, "--width", value)) {
        options.Deep.Width = value.trimmed();
        return true;
    }
    return false;
}

void CheckDeepOptions(const RenderOptions& options, bool regionGiven)
{
    // The colours carry the counts only while the colour step is at least 1.
    if (!options.Deep.On) {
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
    if (options.Deep.Re.isNull() || options.Deep.Width.isNull())
        throw EUsage("--deep needs --center RE,IM and --width W");
    try {
        DeepView::make(options.Deep.Re.toStdString(), options.Deep.Im.toStdString(), options.Deep.Width.toStdString(),
                       options.Columns, options.Rows);
    } catch (const EDeepView& error) {
        throw EUsage(std::string("--deep: ") + error.what());
    }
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
        "                       height x width), whole or not at all, in any mode\n");
}
