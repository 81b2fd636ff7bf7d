/*
 * Sends changes of bounds or position made from code through setParams, which applies them with
 * signals blocked and fires once if the value differs afterwards. The user's changes arrive
 * through valueChanged instead.
 */
#include "ScrollBar.h"

#include "Dialogs.h"

#include <QSignalBlocker>

namespace forms {

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{
    setRange(0, 100);
    setValue(0);
    setSingleStep(1);
    setPageStep(1);
    // Changes from code fire below with signals blocked; what arrives here is the user's.
    connect(this, &QAbstractSlider::valueChanged, this, [this] { guarded([this] { fireChange(); }); });
}

void ScrollBar::setMin(int min)
{
    setParams(position(), min, max());
}

void ScrollBar::setMax(int max)
{
    setParams(position(), min(), max);
}

void ScrollBar::setPosition(int position)
{
    setParams(position, min(), max());
}

void ScrollBar::setParams(int position, int min, int max)
{
    if (max < min)
        throw EInvalidOperation("Scrollbar property out of range");
    const int old = value();
    {
        // Both calls can move the value. With position 80, setMax(50) clamps it to 50,
        // setValue(80) stays at 50, and one change is reported.
        const QSignalBlocker blocker(this);
        setRange(min, max);
        setValue(position);
    }
    if (value() != old)
        fireChange();
}

void ScrollBar::fireChange()
{
    if (onChange_)
        onChange_();
}

} // namespace forms
