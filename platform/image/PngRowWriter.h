#pragma once

#include "PngEncoder.h"

#include <QRgb>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace image {

// An 8-bit RGB PNG file written a row at a time, so no more than a row is held, and
// written whole or not at all: into a temporary file beside the target, renamed over
// it by finish(). One that is not finished (a failure, an abandoned write, the object
// destroyed) leaves the folder as it was.
class PngRowWriter {
public:
    // `abandon`, when given, is asked before every row; once it says yes the writing fails.
    explicit PngRowWriter(const QString& path, std::function<bool()> abandon = {});
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter&) = delete;
    PngRowWriter& operator=(const PngRowWriter&) = delete;

    // Creates the temporary file and writes the header with the text chunks, which
    // readers then find before the first row. False, with errorString(), on failure.
    bool open(int width, int height, const std::vector<PngText>& texts = {});
    // The next row's `width` pixels; their alpha is dropped.
    bool writeRow(const QRgb* pixels);
    // After the last row: ends the file and renames it over the target.
    bool finish();
    QString errorString() const { return error_; }

private:
    struct State;
    bool fail(const QString& reason);
    std::unique_ptr<State> state_;
    QString error_;
};

} // namespace image
