#include "FernolCltU.h"

#include "RegionMath.h"

#include "ColumnSteps.h"
#include "EscapeCount.h"
#include "NextCoordinate.h"
#include "PixelsAhead.h"
#include "image/Drawing.h"
#include "FloatingPoint.h"
#include "numbers/Formats.h"
#include "forms/MessagePump.h"

// Renders the whole view here, pixel by pixel, into Image and onto the screen. Messages
// are processed after every pixel (every 16th of those taken at once from the work
// ahead, nanoseconds apart), so any handler (also this one, nested) may run in
// between; the run keeps its own limit, Re and Im, and reads the steps from the fields.
// Pixels are computed ahead on the fields as they are, each used only if computed for
// the very point reached here; while one is in flight the window is only repainted.
void TForm1::bDirectClick()
{
    bStopClick();
    StopRequested = false;
    lTime->setCaption(QStringLiteral("Direct..."));
    StartTime = numbers::now();
    image::fillRect(Image, 0, 0, Image.width(), Image.height(), image::RGB(255, 255, 255));
    PaintBox1->invalidate();

    double Im = ImStart;
    const std::int32_t limit = GlobalIterMax;
    const std::int32_t colourStep = ColourStep(limit);
    const double step = PixelStep(ReStart, ReEnd, PaintBox1->width());
    faults::checkFloatingPoint();
    ReStep = step;
    ImStep = ReStep;

    PixelsAhead ahead(limit, forms::serveReading, forms::servicePeriod());
    // Every row adds the same steps from ReStart: each sum is formed once.
    ColumnSteps columns;
    // Other code runs between two pixels only in a count that waited and in the pump.
    bool othersRan = true;
    for (std::int32_t y = 0; y < PaintBox1->height(); ++y) {
        double Re = ReStart;
        for (std::int32_t x = 0; x < PaintBox1->width(); ++x) {
            const ScanGuess guess{.rowStart = ReStart, .reStep = ReStep, .imStep = ImStep,
                                  .cols = PaintBox1->width(), .rows = PaintBox1->height()};
            const auto colour = static_cast<image::COLORREF>(ColourValue(ahead.count(y, x, Re, Im, guess), colourStep));
            const double nextRe = columns.next(x, Re, ReStep);
            // One check covers the pixel and the next coordinate: a fault paints nothing.
            // Only they can raise one here, and reading the status words costs more than
            // the rest of the pixel: they are read when either may have.
            if (ahead.raisedFaults() || CoordinateMayHaveFaulted(nextRe)) [[unlikely]]
                faults::checkFloatingPoint();
            // worthServing is true after every count that waited.
            const bool serve = ahead.worthServing();
            image::setPixelInRun(Image, x, y, colour, othersRan || serve);
            PaintBox1->setPixel(x, y, colour);
            Re = nextRe;
            othersRan = serve;
            if (othersRan)
                forms::processMessages();
            if (StopRequested)
                return; // lTime keeps what the stopping action left
        }
        const double nextIm = NextCoordinate(Im, ImStep);
        faults::checkFloatingPoint();
        Im = nextIm;
    }
    if (StopRequested)
        return;
    lTime->setCaption(numbers::timeToStr(numbers::now() - StartTime));
    PaintBox1->invalidate();
}
