/*
 * Renders one band of a picture to a PNG file of its own and routes the batch modes. RunBatchMode
 * picks the mode; RunBand cuts the whole picture's coordinates down to the band and hands
 * WriteBand a callback that renders them. WriteBand keeps the order of work: open both outputs,
 * compute once, write the counts, finish the PNG, then commit the counts. CountsBeside holds no
 * file when its path is empty, and its steps then succeed without doing anything.
 */
#include "BatchProgram.h"
#include "RenderExit.h"

#include "Assemble.h"
#include "BandFile.h"
#include "ExactNumber.h"
#include "InterruptSignals.h"
#include "LocalRender.h"
#include "MovieProgram.h"
#include "PictureCounts.h"
#include "RenderFault.h"
#include "RenderOptions.h"

#include "KernelChoice.h"
#include "CountsFile.h"
#include "image/PngRowWriter.h"

#include <QRegularExpression>

#include <chrono>
#include <cstdio>
#include <new>

using namespace RenderExit;

namespace batch {

CountsBeside::CountsBeside(const QString& path) : path_(path) {}

// Defined here and not in the header, where CountsFile is only declared: deleting it through the
// unique_ptr needs the whole type.
CountsBeside::~CountsBeside() = default;

// Reads file_, so it may be called only once open() has made it.
std::optional<int> CountsBeside::failed(int status, const char* doing) const
{
    return Complain(status, "--counts \"" + path_.toStdString() + "\": " + doing + ": " + file_->errorString().toStdString());
}

std::optional<int> CountsBeside::open()
{
    if (path_.isEmpty())
        return std::nullopt;
    file_ = std::make_unique<image::CountsFile>(path_);
    return file_->open() ? std::nullopt : failed(BadArgument, "cannot write it");
}

std::optional<int> CountsBeside::write(const RenderResult& result, std::int32_t columns, std::int32_t limit)
{
    if (!file_)
        return std::nullopt;
    // Counts that the rendering kept are used in place, without a copy; otherwise they are read
    // back from the picture, which takes the limit. The height follows from the size: 330000
    // counts at 1500 columns are a band of 220 rows.
    const std::vector<std::int32_t> read = result.Counts.empty() ? CountsOfPicture(result.Picture, limit)
                                                                 : std::vector<std::int32_t>();
    const std::vector<std::int32_t>& counts = result.Counts.empty() ? read : result.Counts;
    return file_->write(counts, columns, std::int32_t(counts.size() / std::size_t(columns))) ? std::nullopt
                                                                                               : failed(Failed, "writing failed");
}

std::optional<int> CountsBeside::commit()
{
    return !file_ || file_->commit() ? std::nullopt : failed(Failed, "writing failed");
}

} // namespace batch

namespace {

using namespace batch;

// The scheduler counts the band's rows from 0; the user counts the picture's.
QString PictureRows(QString error, std::int32_t firstRow)
{
    // "at pixel (12, 30)" in a band that starts at row 440 becomes "at pixel (12, 470)"; a message
    // without such a place is returned unchanged.
    static const QRegularExpression pixel(QStringLiteral("at pixel \\((\\d+), (\\d+)\\)"));
    const QRegularExpressionMatch match = pixel.match(error);
    if (match.hasMatch())
        error.replace(match.capturedStart(), match.capturedLength(),
                      QStringLiteral("at pixel (%1, %2)").arg(match.captured(1)).arg(match.captured(2).toLongLong() + firstRow));
    return error;
}

// Band K of N of the picture: its rows, computed with the coordinates the whole
// picture reaches them by, written as FILE.K-of-N.png with its label.
int RunBand(const RenderOptions& options)
{
    const PartIndex part = *options.Batch.Part;
    const std::int32_t first = BandStart(options.Rows, part);
    const std::int32_t end = BandEnd(options.Rows, part);
    PictureRegion region;
    PictureCoordinates coordinates;
    try {
        region = options.region();
        coordinates = ComputeCoordinates(region, options.Columns, options.Rows);
    } catch (const ERenderFault& fault) {
        return Complain(Failed, std::string(fault.what()) + "; no file written");
    }
    try {
        // The result is not used here: the call makes a kernel choice that cannot be met fail
        // before any file is opened.
        ActiveKernel();
    } catch (const EKernelChoice& error) {
        return Complain(BadArgument, error.what());
    }
    // One entry more than the band has rows: rows 440 to 659 take entries 440 to 660, and the last
    // band needs the entry at index Rows. The columns' coordinates stay whole, since a band has
    // the picture's full width.
    coordinates.Im = std::vector<double>(coordinates.Im.begin() + first, coordinates.Im.begin() + end + 1);
    BandLabel label{region, {}, options.Columns, options.Rows, options.Limit, part};
    // Moves the coordinates out, so the callback is good for one call, which is what WriteBand
    // makes.
    return WriteBand(options, label, [&] {
        RenderResult result = RenderOnThreads(std::move(coordinates), options.Limit,
                                              BatchThreadCount(options.Threads, options.threadCount()));
        if (result.Outcome == RenderResult::Failed)
            result.Error = PictureRows(result.Error, first);
        return result;
    });
}

} // namespace

int WriteBand(const RenderOptions& options, const BandLabel& label, const std::function<RenderResult()>& compute)
{
    const PartIndex part = label.Band;
    const std::int32_t first = BandStart(options.Rows, part);
    const std::int32_t end = BandEnd(options.Rows, part);
    const std::string where = "band " + std::to_string(part.K) + " of " + std::to_string(part.N) + " (rows "
                            + std::to_string(first) + " to " + std::to_string(end - 1) + ")";
    InterruptSignals::install();
    const QString path = BandPath(options.Out, part);
    image::PngRowWriter file(path, [] { return InterruptSignals::received() != 0; });
    if (!file.open(options.Columns, end - first, {{BandKeyword, label.text()}}))
        return Complain(BadArgument, "--out \"" + path.toStdString() + "\": cannot write it: "
                                         + file.errorString().toStdString());
    CountsBeside counts(options.Counts.isEmpty() ? QString() : BandPath(options.Counts, part, QStringLiteral(".npy")));
    if (const std::optional<int> status = counts.open())
        return *status;
    const auto started = std::chrono::steady_clock::now();
    RenderResult result;
    try {
        result = compute();
    } catch (const ERenderFault& fault) {
        return Complain(Failed, std::string(fault.what()) + " in " + where + "; no file written");
    } catch (const std::bad_alloc&) {
        return Complain(Failed, "not enough memory for " + where);
    }
    // Asked before the Failed case, so that a run cut short by a signal ends as interrupted
    // whatever the result says.
    if (InterruptSignals::received() || result.Outcome == RenderResult::Stopped)
        return Interrupted(options.Quiet);
    if (result.Outcome == RenderResult::Failed)
        return Complain(Failed, result.Error.toStdString() + " in " + where + "; no file written");
    if (const std::optional<int> status = counts.write(result, options.Columns, options.Limit))
        return *status;
    // A failed row only ends the loop; the interruption or the error is told after finish() below.
    // The lines are read as QRgb, so the picture must have 32 bits a pixel.
    for (int y = 0; y < result.Picture.height(); ++y)
        if (!file.writeRow(reinterpret_cast<const QRgb*>(result.Picture.constScanLine(y))))
            break;
    if (!file.finish()) {
        if (InterruptSignals::received())
            return Interrupted(options.Quiet);
        return Complain(Failed, "--out \"" + path.toStdString() + "\": writing failed: " + file.errorString().toStdString());
    }
    if (const std::optional<int> status = counts.commit())
        return *status;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.Quiet)
        std::fprintf(stderr, "fernol-render: wrote %s: %s of %dx%d, %s, limit %d, %.2f s\n",
                     path.toLocal8Bit().constData(), where.c_str(), options.Columns, options.Rows,
                     label.viewText().c_str(), options.Limit, seconds);
    return Done;
}

// Frames are asked before bands, so --part with --frames goes to RunMovie as a share of frames. A
// band with PrintRegion set gets nothing here, and the caller goes on as for a plain rendering.
std::optional<int> RunBatchMode(const RenderOptions& options)
{
    const BatchOptions& batch = options.Batch;
    if (!batch.Assemble.isEmpty())
        return RunAssemble(options);
    if (batch.Frames > 0)
        return RunMovie(options);
    if (batch.bands() && !options.PrintRegion)
        return RunBand(options);
    return std::nullopt;
}
