#include "FernolCltU.h"

#include "RegionMath.h"

#include "image/Drawing.h"
#include "FloatingPoint.h"

namespace {
constexpr image::COLORREF FramePen = image::RGB(128, 128, 128);
}

void TForm1::DrawZoomFrame()
{
    image::xorRectangle(Image, ZoomRect.Left, ZoomRect.Top, ZoomRect.Right, ZoomRect.Bottom, FramePen);
    PaintBox1->drawImage(Image, 0, 0);
}

void TForm1::PaintBox1MouseDown(forms::MouseButton Button, int X, int Y)
{
    if (Button == forms::MouseButton::Left) {
        bStopClick();
        ZoomRect = TRect{X, Y, X, Y};
        Dragging = true;
        DrawZoomFrame();
    } else if (Button == forms::MouseButton::Right && Dragging) {
        DrawZoomFrame();
        Dragging = false;
    }
}

void TForm1::PaintBox1MouseMove(int X, int Y)
{
    if (!Dragging)
        return;
    DrawZoomFrame();
    ZoomRect.Right = X;
    ZoomRect.Bottom = Y;
    DrawZoomFrame();
}

void TForm1::PaintBox1MouseUp([[maybe_unused]] forms::MouseButton Button, [[maybe_unused]] int X,
                              [[maybe_unused]] int Y)
{
    if (!Dragging)
        return;
    // The frame stays on Image and the screen until the next rendering clears it.
    Dragging = false;
    ZoomRect = NormalisedSelection(ZoomRect);

    const std::int32_t W = PaintBox1->width();
    const std::int32_t H = PaintBox1->height();
    // Every value is checked when formed and all are stored together, so a fault
    // leaves the whole region as it was. The new origin and the new scale use the step
    // from before the zoom; the new end uses the new ones.
    const double newReStart = CoordinateAt(ZoomRect.Left, ReStep, ReStart);
    faults::checkFloatingPoint();
    const double newImStart = CoordinateAt(ZoomRect.Top, ReStep, ImStart);
    faults::checkFloatingPoint();
    const double newReStep = ZoomedStep(ZoomRect, ReStep, W, H);
    faults::checkFloatingPoint();
    const double newReEnd = CoordinateAt(W, newReStep, newReStart);
    faults::checkFloatingPoint();
    const ViewRegion left = CurrentRegion();
    ReStart = newReStart;
    ImStart = newImStart;
    ReStep = newReStep;
    ReEnd = newReEnd;
    ShowRegion();
    History.visit(left, CurrentRegion());
}
