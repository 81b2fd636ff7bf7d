#pragma once

#include <QImage>
#include <QString>

namespace image {

// Writes the image as a PNG file, whole or not at all: into a temporary file beside
// the target, renamed over it once complete. A failure throws std::runtime_error
// naming the file and the reason, and leaves the folder as it was.
void savePng(const QImage& image, const QString& path);

} // namespace image
