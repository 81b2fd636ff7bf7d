#include "ImageFile.h"

#include <QDir>
#include <QImageWriter>
#include <QSaveFile>

#include <stdexcept>

namespace forms {

namespace {

[[noreturn]] void cannotSave(const QString& path, const QString& reason)
{
    throw std::runtime_error(
        QStringLiteral("Cannot save the image as %1: %2").arg(QDir::toNativeSeparators(path), reason).toStdString());
}

} // namespace

void savePng(const QImage& image, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        cannotSave(path, file.errorString());
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        // The writer's own text is vague when the device failed.
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        cannotSave(path, reason);
    }
    if (!file.commit())
        cannotSave(path, file.errorString());
}

} // namespace forms
