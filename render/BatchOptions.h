#pragma once

#include "PictureRegion.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

struct RenderOptions;

// A view as the command line gives it: a region, or a centre and a width.
struct GivenView {
    bool Centered = false;
    PictureRegion Region;
    double Re = 0.0;
    double Im = 0.0;
    double Width = 0.0;
};

// The K-th of N shares of the work, K counted from 0 as array task ids are.
struct PartIndex {
    int K = 0;
    int N = 1;
};

// What fernol-render does for a batch scheduler's array tasks: a zoom sequence of
// frames, one share of the frames or of a picture's bands, or the bands joined.
struct BatchOptions {
    int Frames = 0;                   // --frames; 0 for one picture
    std::optional<GivenView> LastView; // --to-region, or --to-center with --to-width
    std::optional<PartIndex> Part;    // --part
    QString Assemble;                 // --assemble FILE.png

    // The picture is cut into bands and this run renders one.
    bool bands() const { return Part && Frames == 0 && Assemble.isEmpty(); }

    // Filled while the options are read, checked and resolved by CheckBatchOptions.
    std::optional<std::vector<double>> ToCenter;
    std::optional<double> ToWidth;
    bool ToRegionGiven = false;
};

// Reads one batch option at arguments[i] (and its value); false when it is none of them.
// Throws EUsage.
bool ParseBatchOption(const QStringList& arguments, qsizetype& i, BatchOptions& batch);

// Checks the batch options against the others once all are read, before the picture's
// memory is weighed; --assemble becomes the output. Throws EUsage.
void CheckBatchOptions(RenderOptions& options);

// The rows this run holds in memory at once: a band's for a band, none to assemble.
std::int64_t HeldRows(const RenderOptions& options);

// --part's index from the environment, as the schedulers give it to array tasks:
// SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_COUNT (and SLURM_ARRAY_TASK_MIN and _STEP
// when the array does not count 0, 1, ...), else JOB_COMPLETION_INDEX (Kubernetes
// Indexed Jobs) with the count given as env/N. Throws EUsage.
PartIndex PartFromEnvironment(std::optional<int> count);

// The first rows of band K of N and the one after its last: the picture's rows dealt
// as evenly as they go.
std::int32_t BandStart(std::int32_t rows, PartIndex part);
std::int32_t BandEnd(std::int32_t rows, PartIndex part);

// The part of --help that tells of zoom sequences, shares and bands.
QString BatchHelpText();
