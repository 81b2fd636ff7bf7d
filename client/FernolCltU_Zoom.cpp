#include "FernolCltU.h"

#include "RegionMath.h"

#include "forms/Drawing.h"
#include "forms/FloatingPoint.h"

namespace {
constexpr forms::COLORREF FramePen = forms::RGB(128, 128, 128);
}

void TForm1::DrawZoomFrame()
{
    forms::xorRectangle(Image, ZoomRect.Left, ZoomRect.Top, ZoomRect.Right, ZoomRect.Bottom, FramePen);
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
    // Each value is checked before it is stored, so a fault leaves the old one. The
    // new origin and the new scale use the step from before the zoom.
    const double newReStart = CoordinateAt(ZoomRect.Left, ReStep, ReStart);
    forms::checkFloatingPoint();
    ReStart = newReStart;
    const double newImStart = CoordinateAt(ZoomRect.Top, ReStep, ImStart);
    forms::checkFloatingPoint();
    ImStart = newImStart;
    const double newReStep = ZoomedStep(ZoomRect, ReStep, W, H);
    forms::checkFloatingPoint();
    ReStep = newReStep;
    const double newReEnd = CoordinateAt(W, ReStep, ReStart);
    forms::checkFloatingPoint();
    ReEnd = newReEnd;
    ShowRegion();
}
