#include "PaintBox.h"

#include "Dialogs.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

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
    , surface_(newBitmap(0, 0))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(repaintPeriodMs);
    connect(&repaintTimer_, &QTimer::timeout, this, &PaintBox::flushRepaint);
}

void PaintBox::invalidate()
{
    scheduleRepaint(rect());
}

const QImage& PaintBox::surface() const
{
    fitSurface();
    return surface_;
}

void PaintBox::fitSurface() const
{
    if (surface_.size() == size())
        return;
    QImage resized = newBitmap(width(), height());
    {
        QPainter painter(&resized);
        painter.drawImage(0, 0, surface_);
    }
    surface_ = std::move(resized);
}

void PaintBox::setPixel(int x, int y, COLORREF colour)
{
    fitSurface();
    if (x < 0 || y < 0 || x >= surface_.width() || y >= surface_.height())
        return;
    forms::setPixel(surface_, x, y, colour);
    scheduleRepaint(QRect(x, y, 1, 1));
}

void PaintBox::drawImage(const QImage& image, int x, int y)
{
    fitSurface();
    {
        QPainter painter(&surface_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(x, y, image);
    }
    scheduleRepaint(QRect(x, y, image.width(), image.height()));
}

void PaintBox::scheduleRepaint(const QRect& area)
{
    // Drawing from OnPaint is shown by the paint in progress.
    if (painting_)
        return;
    dirty_ |= area & rect();
    if (!repaintTimer_.isActive())
        repaintTimer_.start();
}

void PaintBox::flushRepaint()
{
    if (!dirty_.isEmpty())
        update(dirty_);
    dirty_ = QRect();
}

void PaintBox::paintEvent(QPaintEvent* event)
{
    fitSurface();
    if (onPaint_) {
        painting_ = true;
        guarded(onPaint_);
        painting_ = false;
    }
    QPainter painter(this);
    painter.drawImage(event->rect(), surface_, event->rect());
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
