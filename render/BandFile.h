#pragma once

#include "BatchOptions.h"
#include "PictureRegion.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// What a band's PNG file says of itself in its text chunk, so that joining the bands
// can check they belong together: the picture's view, size and limit, and which band.
struct BandLabel {
    PictureRegion Region;
    std::string Deep; // a deep view's centre and width as given, "RE,IM,W"; empty for a region
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    std::int32_t Limit = 0;
    PartIndex Band;

    // The same picture, whichever band.
    bool samePicture(const BandLabel& other) const;
    // "region=-2.267,1,-1.125 size=1500x1100 limit=250 band=2/5 rows=440-659", the
    // numbers exact.
    // A deep picture's begins "deep=RE,IM,W" with its numbers as given.
    QByteArray text() const;
    // "region -2.267,1,-1.125" or "deep view RE,IM width W", for messages.
    std::string viewText() const;
    static std::optional<BandLabel> parse(const QByteArray& text);
};

// The keyword of the band's text chunk.
inline constexpr const char* BandKeyword = "fernol-band";

// FILE.png's band K of N: FILE.K-of-N.png beside it.
QString BandPath(const QString& picture, PartIndex band, const QString& extension = QStringLiteral(".png"));
