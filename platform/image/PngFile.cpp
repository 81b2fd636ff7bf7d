#include "PngFile.h"

#include "ReplaceableTarget.h"

#include <QFile>
#include <QImageWriter>
#include <QSaveFile>

#include <array>
#include <cerrno>
#include <cstdint>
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

// The CRC of PNG chunks (ISO 3309, reflected, polynomial 0xEDB88320).
constexpr std::array<std::uint32_t, 256> CrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

std::uint32_t Crc(std::uint32_t crc, const char* data, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i)
        crc = CrcTable[(crc ^ std::uint8_t(data[i])) & 0xFF] ^ (crc >> 8);
    return crc;
}

void AppendBigEndian(QByteArray& out, std::uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// One chunk: length, type, data, the CRC of type and data.
QByteArray Chunk(const char* type, const char* data, qsizetype length)
{
    QByteArray chunk;
    chunk.reserve(length + 12);
    AppendBigEndian(chunk, std::uint32_t(length));
    chunk.append(type, 4);
    chunk.append(data, length);
    AppendBigEndian(chunk, ~Crc(Crc(0xFFFFFFFFu, type, 4), data, length));
    return chunk;
}

// Above this the rows and their compressed copy would hold too much memory at once:
// such pictures go through the image library.
constexpr qsizetype LargestDirectRows = qsizetype(256) << 20;

// The compressed rows of an opaque RGB32 picture as 8-bit RGB without filters, at the
// fastest compression: the pictures here are long runs of few colours, which this
// packs about as small as the library's default does, at a fraction of its time (it
// tries five filters on every row). Empty when the picture is too large for that.
QByteArray CompressedRows(const QImage& image)
{
    const qsizetype rowBytes = 1 + qsizetype(3) * image.width();
    if (rowBytes * image.height() > LargestDirectRows)
        return {};
    QByteArray rows(rowBytes * image.height(), Qt::Uninitialized);
    char* out = rows.data();
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        *out++ = 0; // filter type None
        for (int x = 0, width = image.width(); x < width; ++x) {
            *out++ = char(qRed(line[x]));
            *out++ = char(qGreen(line[x]));
            *out++ = char(qBlue(line[x]));
        }
    }
    // qCompress puts the length before the zlib stream.
    QByteArray compressed = qCompress(rows, 1);
    return compressed.size() > 4 ? compressed.mid(4) : QByteArray();
}

// The PNG of compressed rows: signature, header, the rows, end.
bool WriteRows(QFileDevice& file, const QByteArray& rows, int width, int height)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    QByteArray header;
    AppendBigEndian(header, std::uint32_t(width));
    AppendBigEndian(header, std::uint32_t(height));
    header.append("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, the one filter method, not interlaced
    for (const QByteArray& part : {QByteArray(signature, 8), Chunk("IHDR", header.constData(), header.size()),
                                   Chunk("IDAT", rows.constData(), rows.size()), Chunk("IEND", nullptr, 0)}) {
        if (file.write(part) != part.size())
            return false;
    }
    return file.flush();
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
    const QByteArray rows = image.format() == QImage::Format_RGB32 ? CompressedRows(image) : QByteArray();
    const bool written = (rows.isEmpty() ? writer.write(image) : WriteRows(*file_, rows, image.width(), image.height()))
                      && file_->systemReason_.isEmpty();
    if (!written) {
        // The writer's own text is vague when the device failed.
        if (!file_->systemReason_.isEmpty())
            error_ = file_->systemReason_;
        else if (file_->error() != QFileDevice::NoError)
            error_ = file_->errorString();
        else
            error_ = rows.isEmpty() ? writer.errorString() : QStringLiteral("the file could not be written");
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
