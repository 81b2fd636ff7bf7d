#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QRgb>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

struct z_stream_s;

namespace image {

// One tEXt chunk: a Latin-1 keyword of 1 to 79 characters and its text.
using PngText = std::pair<QByteArray, QByteArray>;

// Writes an 8-bit RGB PNG into a device a row at a time: rows unfiltered, deflated at
// the fastest level. The pictures here are long runs of few colours, which this packs
// about as small as trying five filters on every row does, at a fraction of its time.
class PngEncoder {
public:
    explicit PngEncoder(QIODevice& out);
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // The signature, the header and the text chunks, which readers then find before
    // the first row. False, with errorString(), on failure.
    bool begin(int width, int height, const std::vector<PngText>& texts = {});
    // The next row's `width` pixels; their alpha is dropped.
    bool writeRow(const QRgb* pixels);
    // After the last row: the rest of the rows and the end chunk.
    bool finish();
    QString errorString() const { return error_; }

private:
    bool fail(const QString& reason);
    bool chunk(const char* type, const char* data, qsizetype length);
    bool deflateRows(int flush);

    QIODevice& out_;
    std::unique_ptr<z_stream_s> stream_;
    bool deflating_ = false;
    int width_ = 0;
    QByteArray row_;
    QByteArray compressed_;
    QString error_;
};

} // namespace image
