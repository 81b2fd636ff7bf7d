/*
 * Joins the band files lying beside a picture's path into that picture. It works in two passes:
 * the first opens every band and checks its label and pixel size against the first band's, and
 * only when the set is complete does the second open the output and copy the rows. A refusal in
 * the first pass therefore comes before the output is touched. The readers opened while checking
 * are kept and reused for copying, and an interrupt during the writing is noticed through a
 * callback given to the writer.
 */
#include "Assemble.h"

#include "BandFile.h"
#include "BatchProgram.h"
#include "RenderExit.h"
#include "InterruptSignals.h"
#include "OptionValues.h"
#include "RenderOptions.h"

#include "image/PngRowReader.h"
#include "image/PngRowWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>
#include <memory>
#include <vector>

namespace {

using namespace batch;
using namespace RenderExit;

// The reader stays open from the check to the copy, so the rows come from the very file whose
// label and size were checked. All bands are open at the same time as a result.
struct Band {
    QString Name;
    BandLabel Label;
    std::unique_ptr<image::PngRowReader> Reader;
};

std::string BandName(const BandLabel& label)
{
    return "band " + std::to_string(label.Band.K) + " of " + std::to_string(label.Band.N);
}

// The files FILE.K-of-N.png beside FILE.png, by name.
QStringList BandFiles(const QFileInfo& picture)
{
    QString stem = picture.fileName();
    if (stem.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        stem.chop(4);
    // The stem is escaped so that its characters match themselves: for a.b.png, the file
    // axb.0-of-2.png is not a band. The numbers only have to be digits here, since the index and
    // count that matter are read from the label inside the file.
    const QRegularExpression pattern(u'^' + QRegularExpression::escape(stem) + QStringLiteral("\\.\\d+-of-\\d+\\.png$"));
    QStringList names;
    for (const QString& name : picture.dir().entryList(QDir::Files | QDir::Hidden, QDir::Name))
        if (pattern.match(name).hasMatch())
            names << name;
    return names;
}

} // namespace

int RunAssemble(const RenderOptions& options)
{
    const QFileInfo picture(options.Batch.Assemble);
    const std::string target = quoted(options.Batch.Assemble);
    const QStringList names = BandFiles(picture);
    if (names.isEmpty())
        return Complain(Failed, "--assemble " + target + ": no band is there (" + BandPath(picture.fileName(), {0, 2}).toStdString()
                                    + " and so on, as --part K/N writes them); nothing written");

    std::map<int, Band> bands;
    std::optional<BandLabel> cutting; // the first band's, that every other must match
    QString cuttingName;
    for (const QString& name : names) {
        Band band;
        band.Name = name;
        band.Reader = std::make_unique<image::PngRowReader>(picture.dir().filePath(name));
        const std::string quotedName = quoted(name);
        if (!band.Reader->open())
            return Complain(Failed, "--assemble: band " + quotedName + ": " + band.Reader->errorString().toStdString()
                                        + "; nothing written");
        const auto label = BandLabel::parse(band.Reader->text(BandKeyword));
        if (!label)
            return Complain(Failed, "--assemble: " + quotedName
                                        + " is no band written by fernol-render --part (its text chunk is missing or "
                                          "damaged); nothing written");
        band.Label = *label;
        // The first band by name sets the standard. Comparing each later one with it is enough, as
        // all that equal the first also equal each other. The view is compared before the count,
        // so that the message names the larger difference.
        if (!cutting) {
            cutting = *label;
            cuttingName = name;
        } else if (!label->samePicture(*cutting)) {
            return Complain(Failed, "--assemble: " + quotedName + " belongs to another view (" + label->text().toStdString()
                                        + ") than " + quoted(cuttingName) + " (" + cutting->text().toStdString()
                                        + "); nothing written");
        } else if (label->Band.N != cutting->Band.N) {
            return Complain(Failed, "--assemble: " + quotedName + " is one of " + std::to_string(label->Band.N)
                                        + " bands and " + quoted(cuttingName) + " one of "
                                        + std::to_string(cutting->Band.N) + "; remove the bands of the other cutting; "
                                          "nothing written");
        }
        // The key is the label's index, not the number in the file name, so a band 1 copied under
        // the name of band 2 is found out. The lookup must precede emplace(), which would silently
        // drop the second one.
        if (const auto twin = bands.find(label->Band.K); twin != bands.end())
            return Complain(Failed, "--assemble: " + BandName(*label) + " is there twice, in " + quoted(twin->second.Name)
                                        + " and " + quotedName + "; nothing written");
        const int rows = BandEnd(label->Rows, label->Band) - BandStart(label->Rows, label->Band);
        // label->Rows is the height of the whole picture, so a band is measured against its own
        // share of it. The width matters for memory as well: every band is later read into one
        // buffer of cutting->Columns pixels.
        if (band.Reader->width() != label->Columns || band.Reader->height() != rows)
            return Complain(Failed, "--assemble: " + quotedName + " holds " + std::to_string(band.Reader->width()) + "x"
                                        + std::to_string(band.Reader->height()) + " pixels, not the "
                                        + std::to_string(label->Columns) + "x" + std::to_string(rows) + " of its "
                                        + BandName(*label) + "; nothing written");
        bands.emplace(label->Band.K, std::move(band));
    }
    std::string missing;
    // `cutting` is set by now, because there was at least one name and each pass through the loop
    // sets it, finds it set or returns. With 4 bands of which 0 and 2 are present, the files of 1
    // and 3 are listed.
    for (int k = 0; k < cutting->Band.N; ++k)
        if (!bands.count(k))
            missing += (missing.empty() ? "" : ", ") + BandPath(picture.fileName(), {k, cutting->Band.N}).toStdString();
    if (!missing.empty())
        return Complain(Failed, "--assemble " + target + ": bands are missing: " + missing + "; nothing written");

    // The handlers are in place before the output is opened, so a signal during the writing
    // reaches the writer's callback.
    InterruptSignals::install();
    image::PngRowWriter file(picture.filePath(), [] { return InterruptSignals::received() != 0; });
    if (!file.open(cutting->Columns, cutting->Rows))
        return Complain(Failed, "--assemble " + target + ": cannot write it: " + file.errorString().toStdString());
    std::vector<QRgb> row(std::size_t(cutting->Columns));
    // The map runs by ascending index, which puts the rows in picture order. The order of the
    // names would not do: 10-of-12 sorts before 2-of-12.
    for (auto& [k, band] : bands) {
        for (int y = 0; y < band.Reader->height(); ++y) {
            // Returning here skips finish(), and the message counts on an unfinished writer
            // leaving no picture behind.
            if (!band.Reader->readRow(row.data()))
                return Complain(Failed, "--assemble: band " + quoted(band.Name) + ": "
                                            + band.Reader->errorString().toStdString() + "; nothing written");
            // This leaves only the current band's loop; the result is judged in one place, by
            // finish() below.
            if (!file.writeRow(row.data()))
                break;
        }
    }
    if (!file.finish()) {
        // An interrupted write also ends in a failed finish(), so the signal is looked at first,
        // to report an interruption and not a write error.
        if (InterruptSignals::received())
            return Interrupted(options.Quiet);
        return Complain(Failed, "--assemble " + target + ": writing failed: " + file.errorString().toStdString());
    }
    if (!options.Quiet)
        std::fprintf(stderr, "fernol-render: assembled %s: %dx%d from %d bands, %s\n",
                     picture.filePath().toLocal8Bit().constData(), cutting->Columns, cutting->Rows, cutting->Band.N,
                     cutting->viewText().c_str());
    return Done;
}
