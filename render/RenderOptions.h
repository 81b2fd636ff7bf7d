#pragma once

#include "BatchOptions.h"
#include "DeepRenderOptions.h"
#include "PictureRegion.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>

// A command line that cannot be served; its text names the argument and what is wrong.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The view given by its centre and width.
struct CenteredView {
    double Re = 0.0;
    double Im = 0.0;
    double Width = 0.0;
};

// fernol-render's command line, checked whole before any work.
struct RenderOptions {
    bool Help = false;
    bool PrintRegion = false;
    bool Quiet = false;
    PictureRegion Region; // --region, else the home view
    std::optional<CenteredView> Center;
    std::int32_t Columns = 425;
    std::int32_t Rows = 305;
    std::int32_t Limit = 250;
    QString Out;
    int Threads = 0; // 0: every core this process may run on
    std::int64_t MaxPictureBytes = std::int64_t{4096} << 20;
    QStringList Servers; // --servers, then the lines of --servers-file
    QString KeyFile;
    int JobsPerServer = 2;
    BatchOptions Batch; // frames, shares and bands for array tasks
    DeepRenderOptions Deep;
    QString Counts; // --counts FILE.npy

    // `arguments` excludes the program's path. Throws EUsage.
    static RenderOptions Parse(const QStringList& arguments);
    static QString HelpText();

    // The region to render: --region as given, or the one around --center. Throws
    // ERenderFault when working it out faults.
    PictureRegion region() const;
    // Threads to run: --threads, else one per core this process may run on.
    int threadCount() const;
};
