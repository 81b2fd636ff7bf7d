/*
 * Keeps a widget's picture in an image and shows it by coalesced repaints. Drawing changes the
 * surface and widens a dirty rectangle; the first drawing starts a single-shot timer, whose flush
 * turns that rectangle into one synchronous repaint. The paint event runs the OnPaint handler only
 * when one is due or more than the drawn area is wanted, then copies the surface to the widget.
 * Whatever resizes, shares or paints the surface must null bits_, or setPixel would write through
 * a stale pointer.
 */
#include "PaintBox.h"

#include "Dialogs.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <optional>

namespace forms {

namespace {

// About 60 repaints per second at most.
constexpr int repaintPeriodMs = 16;

std::optional<MouseButton> buttonOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return MouseButton::Left;
    case Qt::RightButton:
        return MouseButton::Right;
    case Qt::MiddleButton:
        return MouseButton::Middle;
    default:
        return std::nullopt;
    }
}

} // namespace

PaintBox::PaintBox(QWidget* parent)
    : QWidget(parent)
    , surface_(image::newBitmap(0, 0))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(repaintPeriodMs);
    connect(&repaintTimer_, &QTimer::timeout, this, &PaintBox::flushRepaint);
}

void PaintBox::invalidate()
{
    // From inside OnPaint this would leave onPaintDue_ set and run the handler again at the next
    // repaint.
    if (painting_)
        return;
    onPaintDue_ = true;
    scheduleRepaint(rect());
}

void PaintBox::repaintNow()
{
    if (!repaintPending_ || painting_)
        return;
    repaintTimer_.stop();
    flushRepaint();
}

const QImage& PaintBox::surface() const
{
    fitSurface();
    // The caller may copy it: the next write must detach first.
    bits_ = nullptr;
    return surface_;
}

void PaintBox::fitSurface() const
{
    if (surface_.size() == size())
        return;
    // The old picture stays at the top left: going from 100x50 to 80x60 cuts 20 columns and adds
    // 10 rows as newBitmap left them.
    QImage resized = image::newBitmap(width(), height());
    {
        QPainter painter(&resized);
        painter.drawImage(0, 0, surface_);
    }
    surface_ = std::move(resized);
    bits_ = nullptr;
}

void PaintBox::aimAtSurface()
{
    fitSurface();
    // bits() detaches the image first when a copy shares it, so direct writes leave that copy
    // alone.
    bits_ = surface_.bits();
    stride_ = surface_.bytesPerLine();
    surfaceWidth_ = surface_.width();
    surfaceHeight_ = surface_.height();
}

void PaintBox::drawImage(const QImage& image, int x, int y)
{
    fitSurface();
    {
        QPainter painter(&surface_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(x, y, image);
    }
    bits_ = nullptr;
    scheduleRepaint(QRect(x, y, image.width(), image.height()));
}

void PaintBox::scheduleRepaint(const QRect& area)
{
    const QRect clipped = area & rect();
    if (clipped.isEmpty())
        return;
    dirtyLeft_ = std::min(dirtyLeft_, clipped.left());
    dirtyTop_ = std::min(dirtyTop_, clipped.top());
    // right() is the last column inside, hence the + 1: an image 10 wide drawn at x = -3 on a
    // wider box clips to columns 0 to 6 and gives 7 here.
    dirtyRight_ = std::max(dirtyRight_, clipped.right() + 1);
    dirtyBottom_ = std::max(dirtyBottom_, clipped.bottom() + 1);
    if (!repaintPending_)
        startRepaint();
}

void PaintBox::startRepaint()
{
    // Drawing from OnPaint is shown by the paint in progress.
    if (painting_) {
        dirtyLeft_ = dirtyTop_ = INT_MAX;
        dirtyRight_ = dirtyBottom_ = INT_MIN;
        return;
    }
    repaintPending_ = true;
    repaintTimer_.start();
}

void PaintBox::flushRepaint()
{
    const QRect area = dirtyLeft_ < dirtyRight_ && dirtyTop_ < dirtyBottom_
                           ? QRect(QPoint(dirtyLeft_, dirtyTop_), QPoint(dirtyRight_ - 1, dirtyBottom_ - 1)) & rect()
                           : QRect();
    // Extremes the wrong way round mean empty: the next min and max take the new area as it is.
    dirtyLeft_ = dirtyTop_ = INT_MAX;
    dirtyRight_ = dirtyBottom_ = INT_MIN;
    repaintPending_ = false;
    if (area.isEmpty())
        return;
    // The timer can fire while OnPaint dispatches events; a widget must not be repainted
    // recursively, so the area is queued instead.
    if (painting_) {
        update(area);
        return;
    }
    // Painted at once, so the paint event knows it shows this drawing and no expose.
    showingCanvas_ = area;
    repaint(area);
    showingCanvas_ = QRect();
}

void PaintBox::paintEvent(QPaintEvent* event)
{
    fitSurface();
    // A repaint for more than the canvas drawing is one the platform asked for.
    if (onPaintDue_ || !showingCanvas_.contains(event->rect())) {
        onPaintDue_ = false;
        if (onPaint_) {
            painting_ = true;
            guarded(onPaint_);
            painting_ = false;
        }
    }
    {
        QPainter painter(this);
        painter.drawImage(event->rect(), surface_, event->rect());
    }
    bits_ = nullptr;
}

void PaintBox::resizeEvent(QResizeEvent* event)
{
    // Makes the next paint run OnPaint, even one that flushRepaint started for drawing alone.
    onPaintDue_ = true;
    QWidget::resizeEvent(event);
}

void PaintBox::mousePressEvent(QMouseEvent* event)
{
    const auto button = buttonOf(event->button());
    const QPoint at = event->position().toPoint();
    if (button && onMouseDown_)
        guarded([&] { onMouseDown_(*button, at.x(), at.y()); });
}

// The VCL reports the second press of a double click as a press too.
void PaintBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

void PaintBox::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (onMouseMove_)
        guarded([&] { onMouseMove_(at.x(), at.y()); });
}

void PaintBox::mouseReleaseEvent(QMouseEvent* event)
{
    const auto button = buttonOf(event->button());
    const QPoint at = event->position().toPoint();
    if (button && onMouseUp_)
        guarded([&] { onMouseUp_(*button, at.x(), at.y()); });
}

} // namespace forms
