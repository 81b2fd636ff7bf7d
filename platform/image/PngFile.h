#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace image {

// A PNG file written whole or not at all: the image goes into a temporary file beside
// the target, renamed over it once complete. One that is not completed (a failure, an
// abandoned write, the object destroyed) leaves the folder as it was.
class PngFile {
public:
    // `abandon`, when given, is asked before every write into the file; once it says
    // yes the writing fails, so a large image need not be written to its end.
    explicit PngFile(const QString& path, std::function<bool()> abandon = {});
    ~PngFile();
    PngFile(const PngFile&) = delete;
    PngFile& operator=(const PngFile&) = delete;

    // Refuses a target that is no regular file (a FIFO, a device node, ...) or one the
    // user may not write, since only a regular file may be replaced.
    // Creates the temporary file, so a target that cannot be written is known before
    // the image exists; false, with errorString(), when it cannot.
    bool open();
    // Writes the image and renames the file (opening it first if need be); false, with
    // errorString(), on failure.
    bool write(const QImage& image);
    QString errorString() const { return error_; }

private:
    class Device;
    QString path_;
    std::unique_ptr<Device> file_;
    QString error_;
};

} // namespace image
