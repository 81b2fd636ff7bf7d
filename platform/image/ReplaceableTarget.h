#pragma once

#include <QString>

namespace image {

// Why a file written under a temporary name cannot be renamed over `path`: only a
// regular file the user may write may be replaced (a FIFO or a device would be lost to
// a plain file). Empty when it may, when nothing is there yet, and for a folder, which
// opening refuses with its own words.
QString ReplaceableTargetProblem(const QString& path);

} // namespace image
