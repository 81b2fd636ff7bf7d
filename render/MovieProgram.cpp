/*
 * Plans a zoom sequence, checks it and writes one PNG per frame with a manifest beside them.
 * RunMovie works out the regions and can refuse the whole sequence before a folder is made. It
 * then hands WriteMovie the manifest and two closures, so the writing loop does not depend on how
 * a frame is computed. For each frame of its share WriteMovie opens the counts, renders, writes
 * counts and picture, and commits the counts last. An early return leaves the frames already
 * finished in place.
 */
#include "MovieProgram.h"

#include "BatchProgram.h"
#include "RenderExit.h"
#include "ExactNumber.h"
#include "InterruptSignals.h"
#include "LocalRender.h"
#include "RenderFault.h"
#include "RenderOptions.h"
#include "ZoomPath.h"

#include "KernelChoice.h"
#include "image/PngFile.h"

#include <QDir>
#include <QSaveFile>

#include <chrono>
#include <cstdio>
#include <new>

namespace {

using namespace batch;
using namespace RenderExit;
using Clock = std::chrono::steady_clock;

// Passes the start view on in the form it was given, with Centered telling which form that is;
// nothing is converted here.
GivenView FirstView(const RenderOptions& options)
{
    GivenView view;
    view.Region = options.Region;
    if (options.Center) {
        view.Centered = true;
        view.Re = options.Center->Re;
        view.Im = options.Center->Im;
        view.Width = options.Center->Width;
    }
    return view;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

QString FrameFileName(int index, const QString& extension)
{
    // Five digits are a minimum: frame 42 becomes frame_00042, while frame 123456 keeps its six.
    // Names sort in frame order up to 99999.
    return QStringLiteral("frame_%1").arg(index, 5, 10, QLatin1Char('0')) + extension;
}

QByteArray FrameManifest(const std::vector<PictureRegion>& regions, std::int32_t columns, std::int32_t rows,
                         std::int32_t limit)
{
    QByteArray text = "index\tfile\tregion\tsize\tlimit\n";
    // Size and limit are the same for the whole sequence, so the end of the line is built once.
    const QByteArray tail = '\t' + QByteArray::number(columns) + 'x' + QByteArray::number(rows) + '\t'
                          + QByteArray::number(limit) + '\n';
    for (std::size_t i = 0; i < regions.size(); ++i)
        text += QByteArray::number(qulonglong(i)) + '\t' + FrameFileName(int(i)).toLatin1() + '\t'
              + RegionText(regions[i]).c_str() + tail;
    return text;
}

int RunMovie(const RenderOptions& options)
{
    const BatchOptions& batch = options.Batch;
    const int frames = batch.Frames;
    std::vector<PictureRegion> regions;
    try {
        // LastView must hold a value by the time this runs.
        regions = ZoomRegions(FirstView(options), *batch.LastView, frames, options.Columns, options.Rows);
    } catch (const ERenderFault& fault) {
        return Complain(Failed, std::string(fault.what()) + "; no frame written");
    }
    // Goes through the whole sequence, not just this share's frames, so that shares started with
    // the same options agree on refusing it and none writes part of a sequence that another
    // rejects.
    for (int i = 0; i < frames; ++i) {
        try {
            if (const auto why = UnresolvedStep(regions[std::size_t(i)], options.Columns, options.Rows))
                return Complain(BadArgument, "frame " + std::to_string(i) + " of " + std::to_string(frames)
                                                 + " is too deep: region " + RegionText(regions[std::size_t(i)])
                                                 + ": " + *why
                                                 + ", so the window's arithmetic resolves no finer view; no frame "
                                                   "written");
        } catch (const ERenderFault& fault) {
            return Complain(Failed, "frame " + std::to_string(i) + ": " + fault.what() + "; no frame written");
        }
    }
    const QByteArray manifest = FrameManifest(regions, options.Columns, options.Rows, options.Limit);
    // Placed after the view checks and before any folder is made, so printing leaves nothing on
    // disk.
    if (options.PrintRegion) {
        std::fwrite(manifest.constData(), 1, std::size_t(manifest.size()), stdout);
        return Done;
    }
    try {
        // Called for its exception: an unusable kernel choice ends here as a bad argument instead
        // of surfacing in the middle of the rendering.
        ActiveKernel();
    } catch (const EKernelChoice& error) {
        return Complain(BadArgument, error.what());
    }
    MovieFrames movie;
    movie.Manifest = manifest;
    // Both closures refer to the local regions and to options, so movie must not outlive this
    // call.
    movie.Describe = [&](int i) { return "region " + RegionText(regions[std::size_t(i)]); };
    movie.Render = [&](int i, int threads) {
        // A fault thrown by ComputeCoordinates passes through movie.Render to the handler in
        // WriteMovie, which adds the frame and its path.
        return RenderOnThreads(ComputeCoordinates(regions[std::size_t(i)], options.Columns, options.Rows),
                               options.Limit, threads);
    };
    return WriteMovie(options, movie);
}

int WriteMovie(const RenderOptions& options, const MovieFrames& movie)
{
    const BatchOptions& batch = options.Batch;
    const int frames = batch.Frames;
    const QByteArray& manifest = movie.Manifest;
    // Without --part a default PartIndex stands in, so the loop and the manifest test need no
    // separate case.
    const PartIndex part = batch.Part.value_or(PartIndex{});
    const QDir folder(options.Out);
    const std::string folderName = options.Out.toStdString();
    // --counts names a folder for the frames' counts, as --out does for their pictures.
    const QDir countsFolder(options.Counts);
    if (!options.Counts.isEmpty() && !QDir().mkpath(options.Counts))
        return Complain(BadArgument, "--counts \"" + options.Counts.toStdString() + "\": cannot make the folder");
    if (!QDir().mkpath(options.Out))
        return Complain(BadArgument, "--out \"" + folderName + "\": cannot make the folder");
    // Installed before the first file is written: from here on a signal only sets a flag, which
    // the loop looks at between its steps so that it can end in an orderly way.
    InterruptSignals::install();
    const auto interrupted = [&] { return Interrupted(options.Quiet, "the frame in progress is not written"); };
    if (part.K == 0) {
        // QSaveFile puts the text in place only on commit, so a failed write does not leave half a
        // manifest under the final name.
        QSaveFile file(folder.filePath(QStringLiteral("frames.tsv")));
        if (!file.open(QIODevice::WriteOnly) || file.write(manifest) != manifest.size() || !file.commit())
            return Complain(Failed, "--out \"" + folderName + "\": cannot write frames.tsv: "
                                        + file.errorString().toStdString());
    }

    const int threads = BatchThreadCount(options.Threads, options.threadCount());
    const auto started = Clock::now();
    int written = 0;
    // Share 1 of 3 with 8 frames takes 1, 4 and 7.
    for (int i = part.K; i < frames; i += part.N) {
        const auto frameStarted = Clock::now();
        const QString path = folder.filePath(FrameFileName(i));
        const std::string where = "frame " + std::to_string(i) + " (" + path.toStdString() + ")";
        // An empty path means that no counts are wanted; the calls on counts are made either way.
        // Opening comes before rendering, so a failure there costs no computing time.
        CountsBeside counts(options.Counts.isEmpty() ? QString() : countsFolder.filePath(FrameFileName(i, QStringLiteral(".npy"))));
        if (const std::optional<int> status = counts.open())
            return *status;
        RenderResult result;
        try {
            result = movie.Render(i, threads);
        } catch (const ERenderFault& fault) {
            return Complain(Failed, std::string(fault.what()) + " in " + where + "; not written");
        } catch (const std::bad_alloc&) {
            return Complain(Failed, "not enough memory for " + where);
        }
        // The signal is tested as well as the outcome, since it can arrive after the last tile,
        // when the result is complete and not marked Stopped.
        if (InterruptSignals::received() || result.Outcome == RenderResult::Stopped)
            return interrupted();
        if (result.Outcome == RenderResult::Failed)
            return Complain(Failed, result.Error.toStdString() + " in " + where + "; not written");
        if (const std::optional<int> status = counts.write(result, options.Columns, options.Limit))
            return *status;
        image::PngFile file(path, [] { return InterruptSignals::received() != 0; });
        if (!file.write(result.Picture)) {
            // A failed write can come from the cancel callback or from a real error; asking for
            // the signal first picks the right message and status.
            if (InterruptSignals::received())
                return interrupted();
            return Complain(Failed, "\"" + path.toStdString() + "\": writing failed: " + file.errorString().toStdString());
        }
        // The commit waits for the picture, so a picture that fails returns before its counts are
        // made final.
        if (const std::optional<int> status = counts.commit())
            return *status;
        ++written;
        if (!options.Quiet)
            std::fprintf(stderr, "fernol-render: wrote %s: frame %d of %d, %s, %.2f s\n",
                         path.toLocal8Bit().constData(), i, frames, movie.Describe(i).c_str(),
                         SecondsSince(frameStarted));
    }
    // Tests batch.Part and not part, because part holds a value even without --part.
    if (!options.Quiet && batch.Part)
        std::fprintf(stderr, "fernol-render: share %d/%d: %d of %d frames, %dx%d, limit %d, %d threads, %.2f s\n",
                     part.K, part.N, written, frames, options.Columns, options.Rows, options.Limit, threads,
                     SecondsSince(started));
    else if (!options.Quiet)
        std::fprintf(stderr, "fernol-render: wrote %d frames to %s: %dx%d, limit %d, %d threads, %.2f s\n", written,
                     folderName.c_str(), options.Columns, options.Rows, options.Limit, threads, SecondsSince(started));
    return Done;
}
