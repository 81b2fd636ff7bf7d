/*
 * Converts a band's label to and from the line of text stored in its file, and builds band file
 * names. text() defines the format and the rest leans on it: parse() accepts a line only if the
 * label it built gives the same line again, and samePicture() compares two labels through their
 * texts. A field added to text() therefore takes part in both at once, but parse() must learn to
 * read it.
 */
#include "BandFile.h"

#include "ExactNumber.h"

#include "DeepView.h"

#include <QList>

#include <string>

bool BandLabel::samePicture(const BandLabel& other) const
{
    // Compared by their exact texts, so -0 and 0 count as different views, as they are.
    const auto view = [](const BandLabel& label) {
        BandLabel whole = label;
        // With the band reset in both copies, its index and rows read the same on either side, and
        // only the view, size or limit can make the texts differ.
        whole.Band = {};
        return whole.text();
    };
    return view(*this) == view(other);
}

namespace {

// "RE,IM,W" of deep numbers, else nothing.
std::optional<std::string> DeepViewOf(const QByteArray& text)
{
    const QList<QByteArray> numbers = text.split(',');
    if (numbers.size() != 3)
        return std::nullopt;
    for (const QByteArray& number : numbers)
        if (!IsDeepNumber(number.toStdString()))
            return std::nullopt;
    // The numbers stay text: turning them into doubles could round away digits, and text() must
    // give them back unchanged.
    return text.toStdString();
}

} // namespace

std::string BandLabel::viewText() const
{
    if (Deep.empty())
        return "region " + RegionText(Region);
    // value() gives an empty piece where a list index is missing, so a label with fewer than three
    // numbers prints short instead of reading past the end.
    const QList<QByteArray> numbers = QByteArray::fromStdString(Deep).split(',');
    return "deep view " + numbers.value(0).toStdString() + "," + numbers.value(1).toStdString() + " width "
         + numbers.value(2).toStdString();
}

QByteArray BandLabel::text() const
{
    const QByteArray view = Deep.empty() ? "region=" + QByteArray::fromStdString(RegionText(Region))
                                         : "deep=" + QByteArray::fromStdString(Deep);
    // BandEnd is one past the last row, hence the -1: a band from 25 up to 50 reads rows=25-49.
    return view + " size=" + QByteArray::number(Columns) + "x"
         + QByteArray::number(Rows) + " limit=" + QByteArray::number(Limit) + " band=" + QByteArray::number(Band.K)
         + "/" + QByteArray::number(Band.N) + " rows=" + QByteArray::number(BandStart(Rows, Band)) + "-"
         + QByteArray::number(BandEnd(Rows, Band) - 1);
}

std::optional<BandLabel> BandLabel::parse(const QByteArray& text)
{
    const QList<QByteArray> fields = text.split(' ');
    if (fields.size() != 5)
        return std::nullopt;
    // A field with another name yields an empty value. The splits below then find too few pieces,
    // and the closing comparison would refuse the line in any case.
    const auto value = [&](int k, const char* name) {
        const QByteArray prefix = QByteArray(name) + '=';
        return fields[k].startsWith(prefix) ? fields[k].mid(prefix.size()) : QByteArray();
    };
    const auto whole = [](const QByteArray& digits, std::int64_t min, std::int64_t max) {
        const ParsedWholeNumber n = ParseWholeNumber(digits.toStdString(), min, max);
        return n.problem == NumberProblem::None ? std::optional<std::int64_t>(n.value) : std::nullopt;
    };
    BandLabel label;
    if (fields[0].startsWith("deep=")) {
        const auto deep = DeepViewOf(value(0, "deep"));
        if (!deep)
            return std::nullopt;
        label.Deep = *deep;
    } else {
        const QList<QByteArray> region = value(0, "region").split(',');
        if (region.size() != 3)
            return std::nullopt;
        double numbers[3];
        for (int k = 0; k < 3; ++k) {
            const ParsedDouble number = ParseExactDouble(region[k].toStdString());
            if (number.problem != NumberProblem::None)
                return std::nullopt;
            numbers[k] = number.value;
        }
        label.Region = {numbers[0], numbers[1], numbers[2]};
    }
    const QList<QByteArray> size = value(1, "size").split('x');
    const QList<QByteArray> band = value(3, "band").split('/');
    if (size.size() != 2 || band.size() != 2)
        return std::nullopt;
    const auto columns = whole(size[0], 1, 65535);
    const auto rows = whole(size[1], 1, 65535);
    const auto limit = whole(value(2, "limit"), 1, 2147483647);
    // Each limit builds on the one before: no more bands than rows, and an index below the number
    // of bands. If rows failed, the range is 1 to 0, and if n failed, 0 to -1; neither holds a
    // number, so one failure carries through to the test below.
    const auto n = whole(band[1], 1, rows.value_or(0));
    const auto k = whole(band[0], 0, n.value_or(0) - 1);
    if (!columns || !rows || !limit || !n || !k)
        return std::nullopt;
    label.Columns = std::int32_t(*columns);
    label.Rows = std::int32_t(*rows);
    label.Limit = std::int32_t(*limit);
    label.Band = {int(*k), int(*n)};
    // The rows are said for a reader; they must be the ones the band's index gives.
    if (label.text() != text)
        return std::nullopt;
    return label;
}

QString BandPath(const QString& picture, PartIndex band, const QString& extension)
{
    QString stem = picture;
    if (stem.endsWith(extension, Qt::CaseInsensitive))
        stem.chop(extension.size());
    // The numbers are filled in before the stem is joined on, so a %1 in a file name is left
    // alone. The extension is added as given: with .png, both pic.PNG and pic lead to
    // pic.0-of-4.png.
    return stem + QStringLiteral(".%1-of-%2").arg(band.K).arg(band.N) + extension;
}
