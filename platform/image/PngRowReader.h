#pragma once

#include <QByteArray>
#include <QRgb>
#include <QString>

#include <memory>

namespace image {

// A PNG file read a row at a time, so no more than a row is held: any bit depth and
// colour type comes out as opaque 32-bit pixels. Interlaced files, whose rows come in
// several passes, are refused.
class PngRowReader {
public:
    explicit PngRowReader(const QString& path);
    ~PngRowReader();
    PngRowReader(const PngRowReader&) = delete;
    PngRowReader& operator=(const PngRowReader&) = delete;

    // Reads the header and the text chunks before the first row. False, with
    // errorString(), when the file cannot be read or is no PNG file.
    bool open();
    int width() const;
    int height() const;
    // The text of the tEXt, zTXt or iTXt chunk before the rows with this keyword; null
    // when there is none.
    QByteArray text(const QByteArray& keyword) const;
    // The next row into `pixels` (width() of them).
    bool readRow(QRgb* pixels);
    QString errorString() const { return error_; }

private:
    struct State;
    bool fail(const QString& reason);
    std::unique_ptr<State> state_;
    QString error_;
};

} // namespace image
