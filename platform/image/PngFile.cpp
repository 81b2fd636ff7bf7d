#include "PngFile.h"

#include "PngEncoder.h"
#include "ReplaceableTarget.h"

#include <QFile>
#include <QImageWriter>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace image {

class PngFile::Device : public QSaveFile {
public:
    Device(const QString& path, std::function<bool()> abandon) : QSaveFile(path), abandon_(std::move(abandon)) {}

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        if (abandon_ && abandon_())
            return -1;
        // After a failed write the rest is taken and dropped: the image library would
        // print its own words for the failure, and the file's error text loses the
        // system's reason (a full disk, a file size limit), kept here instead.
        if (!systemReason_.isEmpty())
            return length;
        errno = 0;
        const qint64 written = QSaveFile::writeData(data, length);
        if (written < length)
            systemReason_ = QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : EIO));
        return length;
    }

public:
    QString systemReason_;

private:
    std::function<bool()> abandon_;
};

namespace {

// An opaque RGB32 picture through our own encoder, a row at a time.
bool WriteRows(QIODevice& file, const QImage& image, QString& error)
{
    PngEncoder encoder(file);
    bool written = encoder.begin(image.width(), image.height());
    for (int y = 0; written && y < image.height(); ++y)
        written = encoder.writeRow(reinterpret_cast<const QRgb*>(image.constScanLine(y)));
    written = written && encoder.finish();
    if (!written)
        error = encoder.errorString();
    return written;
}

} // namespace

PngFile::PngFile(const QString& path, std::function<bool()> abandon)
    : path_(path), file_(std::make_unique<Device>(path, std::move(abandon)))
{
}

PngFile::~PngFile() = default;

bool PngFile::open()
{
    if (file_->isOpen())
        return true;
    if (const QString problem = ReplaceableTargetProblem(path_); !problem.isEmpty()) {
        error_ = problem;
        return false;
    }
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
    // Opaque RGB32 pictures (all those rendered here) are packed by our encoder; others,
    // which may carry alpha, by the image library.
    const bool ours = image.format() == QImage::Format_RGB32;
    QString encoderError;
    const bool written = (ours ? WriteRows(*file_, image, encoderError) && file_->flush() : writer.write(image))
                      && file_->systemReason_.isEmpty();
    if (!written) {
        // The writer's own text is vague when the device failed.
        if (!file_->systemReason_.isEmpty())
            error_ = file_->systemReason_;
        else if (file_->error() != QFileDevice::NoError)
            error_ = file_->errorString();
        else if (ours)
            // An abandoned write leaves the device's text empty of meaning.
            error_ = encoderError != file_->errorString() ? encoderError : QStringLiteral("the file could not be written");
        else
            error_ = writer.errorString();
        file_->cancelWriting();
        return false;
    }
    if (const QString problem = ReplaceableTargetProblem(path_); !problem.isEmpty()) {
        error_ = problem;
        file_->cancelWriting();
        return false;
    }
    if (!file_->commit()) {
        error_ = file_->systemReason_.isEmpty() ? file_->errorString() : file_->systemReason_;
        return false;
    }
    return true;
}

} // namespace image
