#include "PngRowWriter.h"

#include <QSaveFile>

#include "PngFailure.h"
#include "ReplaceableTarget.h"

#include <png.h>

#include <csetjmp>

namespace image {

struct PngRowWriter::State {
    explicit State(const QString& path) : file(path) {}
    ~State()
    {
        if (png)
            png_destroy_write_struct(&png, &info);
    }

    QSaveFile file;
    std::function<bool()> abandon;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0;
    int rowsLeft = 0;
    std::vector<png_byte> row;
    std::vector<png_text> texts; // pointing into the caller's, while open() runs
    QString reason; // what libpng or the file said when a call failed
};

namespace {

void OnWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<QSaveFile*>(png_get_io_ptr(png));
    if (file->write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length)) {
        *static_cast<QString*>(png_get_error_ptr(png)) = file->errorString();
        png_error(png, "write failed");
    }
}

void OnFlush(png_structp) {}

} // namespace

PngRowWriter::PngRowWriter(const QString& path, std::function<bool()> abandon) : state_(std::make_unique<State>(path))
{
    state_->abandon = std::move(abandon);
}

PngRowWriter::~PngRowWriter()
{
    if (state_->file.isOpen())
        state_->file.cancelWriting();
}

bool PngRowWriter::fail(const QString& reason)
{
    error_ = reason.isEmpty() ? QStringLiteral("the PNG library failed") : reason;
    if (state_->file.isOpen())
        state_->file.cancelWriting();
    return false;
}

bool PngRowWriter::open(int width, int height, const std::vector<PngText>& texts)
{
    State& s = *state_;
    if (const QString problem = ReplaceableTargetProblem(s.file.fileName()); !problem.isEmpty())
        return fail(problem);
    if (!s.file.open(QIODevice::WriteOnly))
        return fail(s.file.errorString());
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.reason, detail::OnPngError, detail::OnPngWarning);
    if (s.png)
        s.info = png_create_info_struct(s.png);
    if (!s.info)
        return fail(QStringLiteral("not enough memory"));
    s.width = width;
    s.rowsLeft = height;
    s.row.resize(std::size_t(width) * 3);
    s.texts.assign(texts.size(), png_text{});
    for (std::size_t k = 0; k < texts.size(); ++k) {
        s.texts[k].compression = PNG_TEXT_COMPRESSION_NONE;
        s.texts[k].key = const_cast<char*>(texts[k].first.constData());
        s.texts[k].text = const_cast<char*>(texts[k].second.constData());
        s.texts[k].text_length = std::size_t(texts[k].second.size());
    }
    const bool written = writeHeader(height);
    s.texts.clear();
    return written;
}

// Apart from open(), so that no object of its own lives across the setjmp.
bool PngRowWriter::writeHeader(int height)
{
    State& s = *state_;
    if (setjmp(png_jmpbuf(s.png)))
        return fail(s.reason);
    png_set_write_fn(s.png, &s.file, OnWrite, OnFlush);
    png_set_IHDR(s.png, s.info, png_uint_32(s.width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.texts.empty())
        png_set_text(s.png, s.info, s.texts.data(), int(s.texts.size()));
    png_write_info(s.png, s.info);
    return true;
}

bool PngRowWriter::writeRow(const QRgb* pixels)
{
    State& s = *state_;
    if (!s.png || !s.file.isOpen())
        return false;
    if (s.rowsLeft <= 0)
        return fail(QStringLiteral("more rows than the picture has"));
    if (s.abandon && s.abandon())
        return fail(QStringLiteral("abandoned"));
    for (int x = 0; x < s.width; ++x) {
        s.row[std::size_t(3 * x)] = png_byte(qRed(pixels[x]));
        s.row[std::size_t(3 * x + 1)] = png_byte(qGreen(pixels[x]));
        s.row[std::size_t(3 * x + 2)] = png_byte(qBlue(pixels[x]));
    }
    if (setjmp(png_jmpbuf(s.png)))
        return fail(s.reason);
    png_write_row(s.png, s.row.data());
    --s.rowsLeft;
    return true;
}

bool PngRowWriter::finish()
{
    State& s = *state_;
    if (!s.png || !s.file.isOpen())
        return false;
    if (s.rowsLeft != 0)
        return fail(QStringLiteral("%1 rows are missing").arg(s.rowsLeft));
    if (setjmp(png_jmpbuf(s.png)))
        return fail(s.reason);
    png_write_end(s.png, s.info);
    if (!s.file.commit()) {
        error_ = s.file.errorString();
        return false;
    }
    return true;
}

} // namespace image
