#pragma once

#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <functional>

#include "image/Drawing.h"

namespace forms {

enum class MouseButton { Left, Right, Middle };

// A TPaintBox with its own screen surface: a QImage of the widget's size holding
// what the screen shows. OnPaint runs before a repaint that the platform asks for
// (expose, resize) and after invalidate(); a repaint that only shows what was drawn
// on the canvas shows the surface as it is. Repaints are coalesced to about 60 per
// second.
// Mouse coordinates are relative to the box; while a button is held the box keeps
// the mouse, so moves and releases outside arrive with negative or too-large
// coordinates. Handlers run under the default error display.
class PaintBox : public QWidget {
    Q_OBJECT
public:
    explicit PaintBox(QWidget* parent = nullptr);

    // Schedules a repaint of the whole box, with OnPaint.
    void invalidate();
    // Shows at once what was drawn on the canvas since the last repaint, instead of at
    // the coalesced repaint.
    void repaintNow();

    // The canvas: writes the surface and schedules a coalesced repaint of the area.
    void setPixel(int x, int y, image::COLORREF colour);
    // Copies a bitmap onto the surface with its top-left corner at (x, y).
    void drawImage(const QImage& image, int x = 0, int y = 0);
    // Valid until the next drawing; a copy taken at once keeps its pixels.
    const QImage& surface() const;

    void setOnPaint(std::function<void()> handler) { onPaint_ = std::move(handler); }
    void setOnMouseDown(std::function<void(MouseButton, int x, int y)> handler) { onMouseDown_ = std::move(handler); }
    void setOnMouseMove(std::function<void(int x, int y)> handler) { onMouseMove_ = std::move(handler); }
    void setOnMouseUp(std::function<void(MouseButton, int x, int y)> handler) { onMouseUp_ = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void scheduleRepaint(const QRect& area);
    void startRepaint();
    // The surface follows the widget's size (a hidden widget gets no resize event).
    void fitSurface() const;
    // Fits the surface and takes its bits for setPixel's direct writes.
    void aimAtSurface();
    void flushRepaint();

    mutable QImage surface_;
    // The surface's bits as setPixel writes them; null when they must be fetched
    // again (surface handed out, painted with QPainter, or not fitted yet).
    mutable uchar* bits_ = nullptr;
    qsizetype stride_ = 0;
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    // The area drawn since the last repaint, left..right-1 x top..bottom-1.
    int dirtyLeft_ = INT_MAX;
    int dirtyTop_ = INT_MAX;
    int dirtyRight_ = INT_MIN;
    int dirtyBottom_ = INT_MIN;
    bool repaintPending_ = false;
    bool onPaintDue_ = false;
    bool painting_ = false;
    // While a repaint shows canvas drawing: the area it shows.
    QRect showingCanvas_;
    QTimer repaintTimer_;
    std::function<void()> onPaint_;
    std::function<void(MouseButton, int, int)> onMouseDown_;
    std::function<void(int, int)> onMouseMove_;
    std::function<void(MouseButton, int, int)> onMouseUp_;
};

inline void PaintBox::setPixel(int x, int y, image::COLORREF colour)
{
    if (!bits_ || surfaceWidth_ != width() || surfaceHeight_ != height()) [[unlikely]]
        aimAtSurface();
    if (unsigned(x) >= unsigned(surfaceWidth_) || unsigned(y) >= unsigned(surfaceHeight_))
        return;
    reinterpret_cast<QRgb*>(bits_ + y * stride_)[x] = image::colorRefToRgb(colour);
    dirtyLeft_ = std::min(dirtyLeft_, x);
    dirtyTop_ = std::min(dirtyTop_, y);
    dirtyRight_ = std::max(dirtyRight_, x + 1);
    dirtyBottom_ = std::max(dirtyBottom_, y + 1);
    if (!repaintPending_) [[unlikely]]
        startRepaint();
}

} // namespace forms
