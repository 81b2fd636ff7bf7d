#include "PngFile.h"

#include <QFile>
#include <QImageWriter>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}

} // namespace

// The file is replaced by a rename, so only a regular file may stand where it goes (a
// device or FIFO would be replaced by a plain file); a folder the writer refuses itself.
QString PngFile::targetProblem() const
{
    const QByteArray native = QFile::encodeName(path_);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return errno == ENOENT ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        return {};
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("it is %1, not a regular file").arg(kindOf(info.st_mode));
    if (::access(native.constData(), W_OK) != 0)
        return QStringLiteral("it is there and may not be written (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

PngFile::PngFile(const QString& path, std::function<bool()> abandon)
    : path_(path), file_(std::make_unique<Device>(path, std::move(abandon)))
{
}

PngFile::~PngFile() = default;

bool PngFile::open()
{
    if (file_->isOpen())
        return true;
    if (const QString problem = targetProblem(); !problem.isEmpty()) {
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
    const bool written = writer.write(image) && file_->systemReason_.isEmpty();
    if (!written) {
        // The writer's own text is vague when the device failed.
        if (!file_->systemReason_.isEmpty())
            error_ = file_->systemReason_;
        else
            error_ = file_->error() != QFileDevice::NoError ? file_->errorString() : writer.errorString();
        file_->cancelWriting();
        return false;
    }
    if (const QString problem = targetProblem(); !problem.isEmpty()) {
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
