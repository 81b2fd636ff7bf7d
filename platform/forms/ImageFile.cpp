/*
 * Hands the image to a PngFile and turns a failed write into an exception, with the path in the
 * platform's own separators.
 */
#include "ImageFile.h"

#include "PngFile.h"

#include <QDir>

#include <stdexcept>

namespace forms {

void savePng(const QImage& image, const QString& path)
{
    PngFile file(path);
    if (!file.write(image))
        throw std::runtime_error(QStringLiteral("Cannot save the image as %1: %2")
                                     .arg(QDir::toNativeSeparators(path), file.errorString())
                                     .toStdString());
}

} // namespace forms
