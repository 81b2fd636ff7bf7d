#pragma once

#include "TileScheduler.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace image {
class CountsFile;
}
struct BandLabel;
struct RenderOptions;

// fernol-render's work for batch schedulers' array tasks, when the options ask for it:
// a zoom sequence (--frames), a band of a picture (--part without --frames) or the
// bands joined (--assemble). Its exit status, or nothing for a plain rendering.
std::optional<int> RunBatchMode(const RenderOptions& options);

// Band `label.Band` of the picture, as `compute` gives its rows, written as
// FILE.K-of-N.png with the label in its text chunk: the file is opened before any
// work, and appears whole or not at all. A result Stopped is an interruption. Returns
// the exit status.
int WriteBand(const RenderOptions& options, const BandLabel& label, const std::function<RenderResult()>& compute);

namespace batch {

// --counts for a band or a frame: the file at `path` (nothing when it is empty), opened
// before any work and renamed into place only after the PNG, so that both appear or
// neither. Each step gives an exit status when it fails.
class CountsBeside {
public:
    explicit CountsBeside(const QString& path);
    ~CountsBeside();
    std::optional<int> open();
    std::optional<int> write(const RenderResult& result, std::int32_t columns, std::int32_t limit);
    std::optional<int> commit();

private:
    std::optional<int> failed(int status, const char* doing) const;
    QString path_;
    std::unique_ptr<image::CountsFile> file_;
};
} // namespace batch
