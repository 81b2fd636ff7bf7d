/*
 * Writes a table of 32-bit counts as a NumPy .npy file: a text header, then the counts' raw
 * memory. The bytes go through a QSaveFile, so the target is replaced only when commit() succeeds.
 * write() opens the file itself, and a failed step drops it and leaves the reason in error_.
 */
#include "CountsFile.h"

#include "ReplaceableTarget.h"

#include <QFileInfo>

#include <bit>

namespace image {

static_assert(std::endian::native == std::endian::little, "the counts are written as they lie in memory");

QByteArray CountsFileHeader(std::int32_t columns, std::int32_t rows)
{
    QByteArray dictionary = "{'descr': '<i4', 'fortran_order': False, 'shape': (" + QByteArray::number(rows) + ", "
                          + QByteArray::number(columns) + "), }";
    const qsizetype prefix = 10; // magic (6), version (2), length (2)
    // Rounds up to a multiple of 64: for 3 columns and 2 rows the dictionary has 59 characters, so
    // (10 + 59 + 1 + 63) / 64 * 64 = 128, and 58 spaces go before the newline.
    const qsizetype total = (prefix + dictionary.size() + 1 + 63) / 64 * 64;
    dictionary += QByteArray(total - prefix - dictionary.size() - 1, ' ');
    dictionary += '\n';
    // The explicit 8 keeps the final zero byte, where a plain C string would end.
    QByteArray header("\x93NUMPY\x01\x00", 8);
    header += char(dictionary.size() & 0xFF);
    header += char(dictionary.size() >> 8);
    return header + dictionary;
}

CountsFile::CountsFile(const QString& path) : path_(path) {}

CountsFile::~CountsFile() = default;

bool CountsFile::open()
{
    if (file_)
        return true;
    if (QFileInfo(path_).isDir()) {
        error_ = QStringLiteral("not a regular file");
        return false;
    }
    if (const QString problem = ReplaceableTargetProblem(path_); !problem.isEmpty()) {
        error_ = problem;
        return false;
    }
    file_ = std::make_unique<QSaveFile>(path_);
    if (!file_->open(QIODevice::WriteOnly)) {
        error_ = file_->errorString();
        file_.reset();
        return false;
    }
    return true;
}

bool CountsFile::write(std::span<const std::int32_t> counts, std::int32_t columns, std::int32_t rows)
{
    if (!open())
        return false;
    const QByteArray header = CountsFileHeader(columns, rows);
    const auto bytes = static_cast<qint64>(counts.size_bytes());
    if (file_->write(header) != header.size()
        || file_->write(reinterpret_cast<const char*>(counts.data()), bytes) != bytes) {
        error_ = file_->errorString();
        file_.reset();
        return false;
    }
    return true;
}

bool CountsFile::commit()
{
    if (!file_ || !file_->commit()) {
        // The text must be taken before reset() destroys the file that holds it.
        error_ = file_ ? file_->errorString() : QStringLiteral("nothing written");
        file_.reset();
        return false;
    }
    file_.reset();
    return true;
}

} // namespace image
