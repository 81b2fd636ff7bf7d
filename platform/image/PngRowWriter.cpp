/*
 * Streams rows through a PngEncoder into a QSaveFile, so the target is replaced only when finish()
 * commits. The order is open(), one writeRow() for each row of the height, then finish(); rowsLeft
 * catches both surplus and missing rows. A failure along the way cancels the save, after which a
 * commit would discard the temporary file.
 */
#include "PngRowWriter.h"

#include <QSaveFile>

#include "ReplaceableTarget.h"

namespace image {

struct PngRowWriter::State {
    explicit State(const QString& path) : file(path), encoder(file) {}

    // Declared before encoder, which keeps a reference to it: the file is built first and
    // destroyed last.
    QSaveFile file;
    PngEncoder encoder;
    std::function<bool()> abandon;
    bool opened = false;
    int rowsLeft = 0;
};

PngRowWriter::PngRowWriter(const QString& path, std::function<bool()> abandon) : state_(std::make_unique<State>(path))
{
    state_->abandon = std::move(abandon);
}

PngRowWriter::~PngRowWriter()
{
    // A commit closes the file, so this touches only unfinished output.
    if (state_->file.isOpen())
        state_->file.cancelWriting();
}

bool PngRowWriter::fail(const QString& reason)
{
    error_ = reason.isEmpty() ? QStringLiteral("the file could not be written") : reason;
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
    if (!s.encoder.begin(width, height, texts))
        return fail(s.encoder.errorString());
    // Set once the header is out; until then writeRow() and finish() return false and leave error_
    // as it was.
    s.opened = true;
    s.rowsLeft = height;
    return true;
}

bool PngRowWriter::writeRow(const QRgb* pixels)
{
    State& s = *state_;
    if (!s.opened || !s.file.isOpen())
        return false;
    if (s.rowsLeft <= 0)
        return fail(QStringLiteral("more rows than the picture has"));
    if (s.abandon && s.abandon())
        return fail(QStringLiteral("abandoned"));
    if (!s.encoder.writeRow(pixels))
        return fail(s.encoder.errorString());
    --s.rowsLeft;
    return true;
}

bool PngRowWriter::finish()
{
    State& s = *state_;
    if (!s.opened || !s.file.isOpen())
        return false;
    if (s.rowsLeft != 0)
        return fail(QStringLiteral("%1 rows are missing").arg(s.rowsLeft));
    if (!s.encoder.finish())
        return fail(s.encoder.errorString());
    if (!s.file.commit()) {
        // commit() has already closed the file, so fail() would have nothing to cancel.
        error_ = s.file.errorString();
        return false;
    }
    return true;
}

} // namespace image
