#pragma once

#include <QImage>
#include <QSaveFile>
#include <QString>

#include <functional>
#include <memory>

// The output file, written whole or not at all: the PNG goes into a temporary file in
// the output's folder, renamed to the output's name once complete. An output that is
// not completed (an error, an interrupt, the object destroyed) leaves no file behind.
class PngOutput {
public:
    // `abandon` is asked while the picture is written; when it says yes, writing ends.
    PngOutput(const QString& path, std::function<bool()> abandon);
    ~PngOutput();

    // Creates the temporary file; false, with errorString(), when it cannot.
    bool open();
    // Writes the picture and renames the file; false, with errorString(), on failure.
    bool write(const QImage& picture);
    QString errorString() const;

private:
    class File;
    QString path_;
    std::unique_ptr<File> file_;
    QString error_;
};
