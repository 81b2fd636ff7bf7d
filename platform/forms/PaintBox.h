#pragma once

#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "Drawing.h"

namespace forms {

enum class MouseButton { Left, Right, Middle };

// A TPaintBox with its own screen surface: a QImage of the widget's size holding
// what the screen shows. OnPaint runs before every repaint (when the platform asks
// for one and after invalidate()); repaints are coalesced to about 60 per second.
// Mouse coordinates are relative to the box; while a button is held the box keeps
// the mouse, so moves and releases outside arrive with negative or too-large
// coordinates. Handlers run under the default error display.
class PaintBox : public QWidget {
    Q_OBJECT
public:
    explicit PaintBox(QWidget* parent = nullptr);

    // Schedules a repaint of the whole box, with OnPaint.
    void invalidate();

    // The canvas: writes the surface and schedules a coalesced repaint of the area.
    void setPixel(int x, int y, COLORREF colour);
    // Copies a bitmap onto the surface with its top-left corner at (x, y).
    void drawImage(const QImage& image, int x = 0, int y = 0);
    const QImage& surface() const;

    void setOnPaint(std::function<void()> handler) { onPaint_ = std::move(handler); }
    void setOnMouseDown(std::function<void(MouseButton, int x, int y)> handler) { onMouseDown_ = std::move(handler); }
    void setOnMouseMove(std::function<void(int x, int y)> handler) { onMouseMove_ = std::move(handler); }
    void setOnMouseUp(std::function<void(MouseButton, int x, int y)> handler) { onMouseUp_ = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void scheduleRepaint(const QRect& area);
    // The surface follows the widget's size (a hidden widget gets no resize event).
    void fitSurface() const;
    void flushRepaint();

    mutable QImage surface_;
    bool painting_ = false;
    QRect dirty_;
    QTimer repaintTimer_;
    std::function<void()> onPaint_;
    std::function<void(MouseButton, int, int)> onMouseDown_;
    std::function<void(int, int)> onMouseMove_;
    std::function<void(MouseButton, int, int)> onMouseUp_;
};

} // namespace forms
