/*
 * Decodes a PNG through libpng, with its handles and row buffer in a heap-allocated state that
 * outlives the long jumps. open() sets up the conversions and rowsLeft; readRow() then yields rows
 * until that count reaches zero. An error inside libpng lands in the setjmp of the running call,
 * which returns false through fail().
 */
#include "PngRowReader.h"

#include <QFile>

#include "PngFailure.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace image {

struct PngRowReader::State {
    // open() can stop after any step, so each handle is tested; libpng accepts an info pointer
    // that is still null.
    ~State()
    {
        if (png)
            png_destroy_read_struct(&png, &info, nullptr);
        if (file)
            std::fclose(file);
    }

    QString path;
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0;
    int height = 0;
    int rowsLeft = 0;
    std::vector<png_byte> row;
    // libpng holds this string's address as its error pointer, so it must live as long as png.
    QString reason;
};

PngRowReader::PngRowReader(const QString& path) : state_(std::make_unique<State>())
{
    state_->path = path;
}

PngRowReader::~PngRowReader() = default;

bool PngRowReader::fail(const QString& reason)
{
    error_ = reason.isEmpty() ? QStringLiteral("the PNG library failed") : reason;
    return false;
}

bool PngRowReader::open()
{
    State& s = *state_;
    s.file = std::fopen(QFile::encodeName(s.path).constData(), "rb");
    if (!s.file)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, s.file) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0)
        return fail(QStringLiteral("not a PNG file"));
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.reason, detail::OnPngError, detail::OnPngWarning);
    if (s.png)
        s.info = png_create_info_struct(s.png);
    // Catches both failures, as info also stays null when png could not be created.
    if (!s.info)
        return fail(QStringLiteral("not enough memory"));
    // open() and readRow() each set their own jump target, because jumping into a function that
    // has returned is undefined.
    if (setjmp(png_jmpbuf(s.png)))
        return fail(s.reason);
    png_init_io(s.png, s.file);
    // The signature check has already consumed these 8 bytes, so libpng must not expect them
    // again.
    png_set_sig_bytes(s.png, 8);
    png_read_info(s.png, s.info);
    if (png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE)
        return fail(QStringLiteral("an interlaced PNG file, which cannot be read a row at a time"));
    // Together these bring the colour types and depths down to the 3 bytes a pixel that readRow()
    // indexes: 100 pixels take 300 bytes. png_read_update_info has to follow them, or the row size
    // would be that of the unconverted data.
    png_set_expand(s.png);
    png_set_strip_16(s.png);
    png_set_gray_to_rgb(s.png);
    png_set_strip_alpha(s.png);
    png_read_update_info(s.png, s.info);
    s.width = int(png_get_image_width(s.png, s.info));
    s.height = int(png_get_image_height(s.png, s.info));
    s.rowsLeft = s.height;
    s.row.resize(png_get_rowbytes(s.png, s.info));
    return true;
}

int PngRowReader::width() const
{
    return state_->width;
}

int PngRowReader::height() const
{
    return state_->height;
}

QByteArray PngRowReader::text(const QByteArray& keyword) const
{
    const State& s = *state_;
    if (!s.info)
        return {};
    png_textp chunks = nullptr;
    const int count = png_get_text(s.png, s.info, &chunks, nullptr);
    for (int k = 0; k < count; ++k)
        if (keyword == chunks[k].key)
            return QByteArray(chunks[k].text); // an iTXt chunk leaves text_length 0
    return {};
}

bool PngRowReader::readRow(QRgb* pixels)
{
    State& s = *state_;
    if (!s.png || s.rowsLeft <= 0)
        return fail(QStringLiteral("no more rows"));
    if (setjmp(png_jmpbuf(s.png)))
        return fail(s.reason);
    // An error jumps out here, before the count and the caller's pixels change.
    png_read_row(s.png, s.row.data(), nullptr);
    --s.rowsLeft;
    for (int x = 0; x < s.width; ++x)
        pixels[x] = qRgb(s.row[std::size_t(3 * x)], s.row[std::size_t(3 * x + 1)], s.row[std::size_t(3 * x + 2)]);
    return true;
}

} // namespace image
