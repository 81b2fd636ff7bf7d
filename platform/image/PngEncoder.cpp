#include "PngEncoder.h"

#include <zlib.h>

#include <cstdint>

namespace image {

namespace {

// A full IDAT chunk's data; readers take any split of the stream.
constexpr int IdatBytes = 1 << 16;

void AppendBigEndian(QByteArray& out, std::uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

} // namespace

PngEncoder::PngEncoder(QIODevice& out) : out_(out), stream_(std::make_unique<z_stream>()) {}

PngEncoder::~PngEncoder()
{
    if (deflating_)
        deflateEnd(stream_.get());
}

bool PngEncoder::fail(const QString& reason)
{
    if (error_.isEmpty())
        error_ = reason;
    return false;
}

// One chunk: length, type, data, the CRC of type and data. The data is written where
// it lies, not copied beside its head.
bool PngEncoder::chunk(const char* type, const char* data, qsizetype length)
{
    QByteArray head;
    AppendBigEndian(head, std::uint32_t(length));
    head.append(type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (length > 0) // zlib takes no data as a request for its first value
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(length));
    QByteArray tail;
    AppendBigEndian(tail, std::uint32_t(crc));
    if (out_.write(head) != head.size() || (length > 0 && out_.write(data, length) != length)
        || out_.write(tail) != tail.size())
        return fail(out_.errorString().isEmpty() ? QStringLiteral("the file could not be written") : out_.errorString());
    return true;
}

bool PngEncoder::begin(int width, int height, const std::vector<PngText>& texts)
{
    if (width < 1 || height < 1)
        return fail(QStringLiteral("a PNG picture has at least one row and one column, not %1x%2").arg(width).arg(height));
    for (const PngText& text : texts)
        if (text.first.isEmpty() || text.first.size() > 79 || text.first.contains('\0'))
            return fail(QStringLiteral("a PNG text keyword has 1 to 79 characters"));
    if (deflateInit(stream_.get(), 1) != Z_OK)
        return fail(QStringLiteral("not enough memory"));
    deflating_ = true;
    width_ = width;
    row_.resize(1 + qsizetype(3) * width);
    row_[0] = 0; // filter type None
    compressed_.resize(IdatBytes);
    stream_->next_out = reinterpret_cast<Bytef*>(compressed_.data());
    stream_->avail_out = uInt(compressed_.size());

    if (out_.write("\x89PNG\r\n\x1a\n", 8) != 8)
        return fail(out_.errorString());
    QByteArray header;
    AppendBigEndian(header, std::uint32_t(width));
    AppendBigEndian(header, std::uint32_t(height));
    header.append("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, the one filter method, not interlaced
    if (!chunk("IHDR", header.constData(), header.size()))
        return false;
    for (const PngText& text : texts) {
        const QByteArray data = text.first + '\0' + text.second;
        if (!chunk("tEXt", data.constData(), data.size()))
            return false;
    }
    return true;
}

// Deflates what the stream holds, writing each full buffer as an IDAT chunk; with
// Z_FINISH to the stream's end, writing the rest too.
bool PngEncoder::deflateRows(int flush)
{
    for (;;) {
        const int status = deflate(stream_.get(), flush);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return fail(QStringLiteral("compression failed"));
        const bool ended = status == Z_STREAM_END;
        if (stream_->avail_out == 0 || (ended && stream_->avail_out < uInt(compressed_.size()))) {
            if (!chunk("IDAT", compressed_.constData(), compressed_.size() - stream_->avail_out))
                return false;
            stream_->next_out = reinterpret_cast<Bytef*>(compressed_.data());
            stream_->avail_out = uInt(compressed_.size());
        }
        if (ended || (flush == Z_NO_FLUSH && stream_->avail_in == 0))
            return true;
    }
}

bool PngEncoder::writeRow(const QRgb* pixels)
{
    if (!deflating_ || !error_.isEmpty())
        return false;
    char* out = row_.data() + 1;
    for (int x = 0; x < width_; ++x) {
        *out++ = char(qRed(pixels[x]));
        *out++ = char(qGreen(pixels[x]));
        *out++ = char(qBlue(pixels[x]));
    }
    stream_->next_in = reinterpret_cast<Bytef*>(row_.data());
    stream_->avail_in = uInt(row_.size());
    return deflateRows(Z_NO_FLUSH);
}

bool PngEncoder::finish()
{
    if (!deflating_ || !error_.isEmpty())
        return false;
    return deflateRows(Z_FINISH) && chunk("IEND", nullptr, 0);
}

} // namespace image
