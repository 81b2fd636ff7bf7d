#pragma once

#include <QString>
#include <QStringList>

struct RenderOptions;

// --deep and what comes with it, and --counts (any mode).
struct DeepRenderOptions {
    bool On = false;   // --deep
    QString Re, Im;    // --center as given, in deep mode
    QString Width;     // --width as given, in deep mode
    QString ToRe, ToIm, ToWidth; // --to-center and --to-width so, the last frame's view
};

// Whether the command line asks for --deep; known before the options are read, since it
// changes how --center and --width are read.
bool AsksForDeep(const QStringList& arguments);

// Takes arguments[i] when it is --deep or --counts, or in deep mode --center, --width,
// --to-center or --to-width (advancing i past a value); false for any other. Throws
// EUsage.
bool TakeDeepOption(const QStringList& arguments, qsizetype& i, RenderOptions& options);

// What no deep run may combine, and the view itself (its numbers and the precision it
// needs), checked once every option is read. Throws EUsage.
void CheckDeepOptions(const RenderOptions& options, bool regionGiven);

// The help text's part about --deep and --counts.
QString DeepHelpText();
