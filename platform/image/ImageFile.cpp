/*
 * Wraps one short-lived PngFile per call and turns its false result into an exception, with the
 * path in native separators.
 */
#include "ImageFile.h"

#include "PngFile.h"

#include <QDir>

#include <stdexcept>

namespace image {

void savePng(const QImage& image, const QString& path)
{
    PngFile file(path);
    if (!file.write(image))
        throw std::runtime_error(QStringLiteral("Cannot save the image as %1: %2")
                                     .arg(QDir::toNativeSeparators(path), file.errorString())
                                     .toStdString());
}

} // namespace image
