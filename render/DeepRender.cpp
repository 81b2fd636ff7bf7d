#include "DeepRender.h"

#include "InterruptSignals.h"
#include "PictureCounts.h"
#include "ProgressDisplay.h"
#include "RenderExit.h"
#include "RenderOptions.h"

#include "CountsFile.h"
#include "DeepPicture.h"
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
    return QStringLiteral("reference orbit: %1 iterations at %2 bits%5 in %3 s%4")
        .arg(picture.Orbit.Length)
        .arg(picture.Orbit.Precision)
        .arg(picture.Orbit.Seconds, 0, 'f', 2)
        .arg(picture.Table.levels() > 0
                 ? QStringLiteral(", skip tables of %1 levels in %2 s").arg(picture.Table.levels()).arg(picture.TableSeconds, 0, 'f', 2)
                 : QString())
        .arg(from);
}

} // namespace

int RunDeepRender(const RenderOptions& options)
{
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
    const auto interrupted = [&] {
        return options.Quiet ? InterruptSignals::exitStatus()
                             : Complain(InterruptSignals::exitStatus(), QStringLiteral("interrupted; no file written"));
    };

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
        counts.resize(std::size_t(pixels));
        DeepCounters counters;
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

    if (countsFile && !countsFile->write(counts, options.Columns, options.Rows))
        return Complain(Failed, "--counts \"" + options.Counts + "\": writing failed: " + countsFile->errorString());
    if (!output.write(picture)) {
        if (InterruptSignals::received())
            return interrupted();
        return Complain(Failed, "--out \"" + options.Out + "\": writing failed: " + output.errorString());
    }
    if (countsFile && !countsFile->commit())
        return Complain(Failed, "--counts \"" + options.Counts + "\": writing failed: " + countsFile->errorString());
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
