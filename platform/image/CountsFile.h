#pragma once

#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>

namespace image {

// A picture's raw counts as a NumPy array file (.npy, version 1.0): int32, little
// endian, shape (rows, columns), row after row. Written whole or not at all: the data
// go into a temporary file beside the target, renamed over it once complete.
class CountsFile {
public:
    explicit CountsFile(const QString& path);
    ~CountsFile();
    CountsFile(const CountsFile&) = delete;
    CountsFile& operator=(const CountsFile&) = delete;

    // Creates the temporary file, so a target that cannot be written is known before
    // any work; false, with errorString(), when it cannot.
    bool open();
    // Writes the counts into the temporary file; false, with errorString(), on failure.
    bool write(std::span<const std::int32_t> counts, std::int32_t columns, std::int32_t rows);
    // Renames the written file over the target, so that it can wait for another file
    // of the same run; false, with errorString(), on failure.
    bool commit();
    QString errorString() const { return error_; }

private:
    QString path_;
    std::unique_ptr<QSaveFile> file_;
    QString error_;
};

// The file's header: magic, version, the header's length and its dictionary, padded
// with spaces and ended by a newline to a multiple of 64 bytes.
QByteArray CountsFileHeader(std::int32_t columns, std::int32_t rows);

} // namespace image
