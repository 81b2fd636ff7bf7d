#include "PngOutput.h"

#include <QFileInfo>
#include <QImageWriter>

// Refuses further bytes once the run is abandoned, so writing a large picture ends
// within one write of the encoder.
class PngOutput::File : public QSaveFile {
public:
    File(const QString& path, std::function<bool()> abandon) : QSaveFile(path), abandon_(std::move(abandon)) {}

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

PngOutput::PngOutput(const QString& path, std::function<bool()> abandon)
    : path_(path), file_(std::make_unique<File>(path, std::move(abandon)))
{
}

PngOutput::~PngOutput() = default;

bool PngOutput::open()
{
    // QSaveFile would replace a folder's name with a file only at the rename.
    if (QFileInfo(path_).isDir()) {
        error_ = QStringLiteral("it is a folder");
        return false;
    }
    if (!file_->open(QIODevice::WriteOnly)) {
        error_ = file_->errorString();
        return false;
    }
    return true;
}

bool PngOutput::write(const QImage& picture)
{
    QImageWriter writer(file_.get(), "png");
    if (!writer.write(picture)) {
        error_ = file_->error() != QFileDevice::NoError ? file_->errorString() : writer.errorString();
        file_->cancelWriting();
        return false;
    }
    if (!file_->commit()) {
        error_ = file_->errorString();
        return false;
    }
    return true;
}

QString PngOutput::errorString() const
{
    return error_;
}
