/*
 * Encodes an image as PNG into a QSaveFile whose writeData first asks the abandon callback, so a
 * long encoding can stop between chunks. write() opens the file if open() has not done so,
 * encodes, then commits; a failed step leaves its text in error_.
 */
#include "PngFile.h"

#include <QImageWriter>
#include <QSaveFile>

namespace forms {

class PngFile::Device : public QSaveFile {
public:
    Device(const QString& path, std::function<bool()> abandon) : QSaveFile(path), abandon_(std::move(abandon)) {}

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        if (abandon_ && abandon_())
            return -1;
        return QSaveFile::writeData(data, length);
    }

private:
    std::function<bool()> abandon_;
};

PngFile::PngFile(const QString& path, std::function<bool()> abandon)
    : file_(std::make_unique<Device>(path, std::move(abandon)))
{
}

PngFile::~PngFile() = default;

bool PngFile::open()
{
    // write() comes through here even after an early open(), and a QSaveFile cannot be opened
    // twice.
    if (file_->isOpen())
        return true;
    if (!file_->open(QIODevice::WriteOnly)) {
        error_ = file_->errorString();
        return false;
    }
    return true;
}

bool PngFile::write(const QImage& image)
{
    if (!open())
        return false;
    QImageWriter writer(file_.get(), "png");
    if (!writer.write(image)) {
        // The writer's own text is vague when the device failed.
        error_ = file_->error() != QFileDevice::NoError ? file_->errorString() : writer.errorString();
        // Makes the temporary file be discarded, so the target keeps its old content.
        file_->cancelWriting();
        return false;
    }
    if (!file_->commit()) {
        error_ = file_->errorString();
        return false;
    }
    return true;
}

} // namespace forms
