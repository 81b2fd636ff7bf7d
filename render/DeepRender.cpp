/*
 * Renders deep views, whose centre and width travel as text, as one picture, a zoom sequence or a
 * band. RunDeepRender chooses among them; the sequence and the band go through DeepRows, which
 * turns a range of rows into a RenderResult for WriteMovie or WriteBand, while a single picture is
 * done in RunDeepRender itself with a progress display. Either way PrepareDeepPicture comes first,
 * its result feeds ComputeDeepCounts, and PictureOfCounts makes the image from the counts. Both
 * long steps poll InterruptSignals through callbacks.
 */
#include "DeepRender.h"

#include "BandFile.h"
#include "BatchProgram.h"
#include "InterruptSignals.h"
#include "MovieProgram.h"
#include "PictureCounts.h"
#include "ProgressDisplay.h"
#include "RenderExit.h"
#include "RenderOptions.h"

#include "LocalRender.h"

#include "CountsFile.h"
#include "DeepPicture.h"
#include "DeepZoom.h"
#include "image/PngFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

#include <unistd.h>

using namespace RenderExit;

namespace {

QString ReferenceNotice(const DeepPicture& picture)
{
    const QString from = picture.ReferenceColumn < 0
                             ? QString()
                             : QStringLiteral(" from pixel (%1, %2), the centre's escaping early")
                                   .arg(picture.ReferenceColumn)
                                   .arg(picture.ReferenceRow);
    // QString::arg fills the lowest number left, so the arguments go in by number and not by
    // place: %5, the reference pixel, is given last but stands in the middle. The words on skip
    // tables are left out when there are no levels.
    return QStringLiteral("reference orbit: %1 iterations at %2 bits%5 in %3 s%4")
        .arg(picture.Orbit.Length)
        .arg(picture.Orbit.Precision)
        .arg(picture.Orbit.Seconds, 0, 'f', 2)
        .arg(picture.Table.levels() > 0
                 ? QStringLiteral(", skip tables of %1 levels in %2 s").arg(picture.Table.levels()).arg(picture.TableSeconds, 0, 'f', 2)
                 : QString())
        .arg(from);
}

DeepView ViewOf(const DeepViewText& view, const RenderOptions& options)
{
    return DeepView::make(view.Re, view.Im, view.Width, options.Columns, options.Rows);
}

// Rows first .. end - 1 of the view's picture on up to `threads` threads, with the
// whole picture's reference and tables; Stopped when interrupted.
RenderResult DeepRows(const RenderOptions& options, const DeepView& view, std::int32_t first, std::int32_t end,
                      int threads)
{
    // No more threads than rows, and at least one: 8 threads for a band of 3 rows become 3.
    threads = std::max(1, std::min(threads, end - first));
    RenderResult result;
    // The two callbacks in this method have opposite senses: this one returns true to stop, the
    // one given to ComputeDeepCounts returns true to go on. Swapping them would abandon runs that
    // nobody interrupted.
    const std::shared_ptr<const DeepPicture> deep =
        PrepareDeepPicture(view, options.Limit, [] { return InterruptSignals::received() != 0; }, true, threads);
    if (!deep) {
        result.Outcome = RenderResult::Stopped;
        return result;
    }
    if (!options.Quiet)
        std::fprintf(stderr, "fernol-render: %s\n", ReferenceNotice(*deep).toLocal8Bit().constData());
    // Holds only the rows asked for, so counts[0] belongs to row `first` of the whole picture,
    // which is why ComputeDeepCounts is told it.
    std::vector<std::int32_t> counts(std::size_t(options.Columns) * std::size_t(end - first));
    DeepCounters counters;
    if (!ComputeDeepCounts(*deep, first, counts, threads, counters, [] { return InterruptSignals::received() == 0; })) {
        result.Outcome = RenderResult::Stopped;
        return result;
    }
    result.Picture = PictureOfCounts(counts, options.Columns, end - first, options.Limit);
    // A null image is treated as a failed allocation, so that callers need to handle only one kind
    // of memory failure.
    if (result.Picture.isNull())
        throw std::bad_alloc();
    // Read before the move below, which takes the contents away. With Counts filled,
    // CountsBeside::write need not read them back from the picture.
    result.PixelsDone = std::int64_t(counts.size());
    result.Counts = std::move(counts);
    return result;
}

// One header line, then a tab-separated line for each view, whose place in the list is the frame's
// index. Centre and width are written as the view's own text, so no digits are lost to a double.
// Size and limit hold for the whole sequence, so `tail` is built once.
QByteArray DeepFrameManifest(const std::vector<DeepViewText>& views, const RenderOptions& options)
{
    QByteArray text = "index\tfile\tcenter\twidth\tsize\tlimit\n";
    const QByteArray tail = '\t' + QByteArray::number(options.Columns) + 'x' + QByteArray::number(options.Rows) + '\t'
                          + QByteArray::number(options.Limit) + '\n';
    for (std::size_t i = 0; i < views.size(); ++i)
        text += QByteArray::number(qulonglong(i)) + '\t' + FrameFileName(int(i)).toLatin1() + '\t'
              + QByteArray::fromStdString(views[i].Re + "," + views[i].Im) + '\t'
              + QByteArray::fromStdString(views[i].Width) + tail;
    return text;
}

// A deep zoom sequence: every frame's view worked out and checked before any work.
int RunDeepMovie(const RenderOptions& options)
{
    const DeepRenderOptions& deep = options.Deep;
    const int frames = options.Batch.Frames;
    const std::vector<DeepViewText> texts =
        DeepZoomViews({deep.Re.toStdString(), deep.Im.toStdString(), deep.Width.toStdString()},
                      {deep.ToRe.toStdString(), deep.ToIm.toStdString(), deep.ToWidth.toStdString()}, frames,
                      options.Columns);
    std::vector<DeepView> views;
    for (int i = 0; i < frames; ++i) {
        try {
            // One refused view refuses the whole sequence: a bad frame 99 is told before frame 0
            // is rendered.
            views.push_back(ViewOf(texts[std::size_t(i)], options));
        } catch (const EDeepView& error) {
            return Complain(BadArgument, QStringLiteral("frame %1 of %2: --deep: %3; no frame written")
                                             .arg(i)
                                             .arg(frames)
                                             .arg(QString::fromStdString(error.what())));
        }
    }
    MovieFrames movie;
    movie.Manifest = DeepFrameManifest(texts, options);
    // The callbacks hold references to texts, views and options, so they may be used only while
    // this function runs; WriteMovie is called within it.
    movie.Describe = [&](int i) {
        const DeepViewText& view = texts[std::size_t(i)];
        return "deep view " + view.Re + "," + view.Im + " width " + view.Width;
    };
    movie.Render = [&](int i, int threads) { return DeepRows(options, views[std::size_t(i)], 0, options.Rows, threads); };
    return WriteMovie(options, movie);
}

// Band K of N of a deep picture, its reference and tables the whole picture's.
int RunDeepBand(const RenderOptions& options)
{
    const DeepRenderOptions& deep = options.Deep;
    const DeepView view = ViewOf({deep.Re.toStdString(), deep.Im.toStdString(), deep.Width.toStdString()}, options);
    BandLabel label;
    // A text in Deep is what marks the label as a deep picture's; Region keeps its default and
    // says nothing.
    label.Deep = view.Re + "," + view.Im + "," + view.Width;
    label.Columns = options.Columns;
    label.Rows = options.Rows;
    label.Limit = options.Limit;
    label.Band = *options.Batch.Part;
    return WriteBand(options, label, [&] {
        // The same bounds that WriteBand works out from the label for the file's height, so the
        // image has exactly the rows the PNG was opened for.
        return DeepRows(options, view, BandStart(options.Rows, label.Band), BandEnd(options.Rows, label.Band),
                        BatchThreadCount(options.Threads, options.threadCount()));
    });
}

} // namespace

int RunDeepRender(const RenderOptions& options)
{
    if (options.Batch.Frames > 0)
        return RunDeepMovie(options);
    if (options.Batch.bands())
        return RunDeepBand(options);

    // Made before the signal handlers and the files, so a view that is refused leaves no output
    // behind.
    const DeepView view = DeepView::make(options.Deep.Re.toStdString(), options.Deep.Im.toStdString(),
                                         options.Deep.Width.toStdString(), options.Columns, options.Rows);
    InterruptSignals::install();
    const auto abandoned = [] { return InterruptSignals::received() != 0; };
    image::PngFile output(options.Out, abandoned);
    if (!output.open())
        return Complain(BadArgument, "--out \"" + options.Out + "\": cannot write it: " + output.errorString());
    std::unique_ptr<image::CountsFile> countsFile;
    if (!options.Counts.isEmpty()) {
        countsFile = std::make_unique<image::CountsFile>(options.Counts);
        if (!countsFile->open())
            return Complain(BadArgument, "--counts \"" + options.Counts + "\": cannot write it: " + countsFile->errorString());
    }
    const auto interrupted = [&] { return Interrupted(options.Quiet); };

    const auto started = std::chrono::steady_clock::now();
    const std::int64_t pixels = std::int64_t(options.Columns) * options.Rows;
    const int threads = static_cast<int>(std::min<std::int64_t>(options.threadCount(), options.Rows));
    std::vector<std::int32_t> counts;
    QImage picture;
    try {
        const bool bar = !options.Quiet && isatty(STDERR_FILENO);
        ProgressDisplay progress(stderr, bar, pixels);
        const std::shared_ptr<const DeepPicture> deep = PrepareDeepPicture(view, options.Limit, abandoned, true, threads);
        if (!deep)
            return interrupted();
        if (!options.Quiet)
            progress.show({0, {ReferenceNotice(*deep)}});
        // Sized within the try, so that a picture too large for memory ends in the message below.
        counts.resize(std::size_t(pixels));
        DeepCounters counters;
        // Does two jobs at each call: shows the pixels counted so far, and returns true to go on
        // or false once a signal has come.
        const bool complete = ComputeDeepCounts(*deep, 0, counts, threads, counters, [&] {
            progress.show({counters.Pixels.load(), {}});
            return InterruptSignals::received() == 0;
        });
        progress.clear();
        if (!complete)
            return interrupted();
        picture = PictureOfCounts(counts, options.Columns, options.Rows, options.Limit);
        if (picture.isNull())
            throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        return Complain(Failed, QStringLiteral("not enough memory for a %1x%2 picture").arg(options.Columns).arg(options.Rows));
    }

    // Written before the picture but committed only after it, so a failed or interrupted PNG
    // leaves no finished counts file beside it.
    if (countsFile && !countsFile->write(counts, options.Columns, options.Rows))
        return Complain(Failed, "--counts \"" + options.Counts + "\": writing failed: " + countsFile->errorString());
    if (!output.write(picture)) {
        // The output was given `abandoned`, so a failed write may be an interruption and not an
        // error.
        if (InterruptSignals::received())
            return interrupted();
        return Complain(Failed, "--out \"" + options.Out + "\": writing failed: " + output.errorString());
    }
    if (countsFile && !countsFile->commit())
        return Complain(Failed, "--counts \"" + options.Counts + "\": writing failed: " + countsFile->errorString());
    // The time covers preparation, counting and writing, so the rate printed below is over all of
    // it; the floor of 1e-9 there keeps the division from meeting zero.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.Quiet)
        std::fprintf(stderr, "fernol-render: wrote %s: %dx%d, deep, centre %s,%s, width %s, limit %d, %d %s, %.2f s, %s\n",
                     options.Out.toLocal8Bit().constData(), options.Columns, options.Rows,
                     options.Deep.Re.toLocal8Bit().constData(), options.Deep.Im.toLocal8Bit().constData(),
                     options.Deep.Width.toLocal8Bit().constData(), options.Limit, threads,
                     threads == 1 ? "thread" : "threads", seconds,
                     ProgressDisplay::rateText(double(pixels) / std::max(seconds, 1e-9)).c_str());
    return Done;
}
