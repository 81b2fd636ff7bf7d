#include "Timer.h"

#include "Dialogs.h"

#include <QTimerEvent>

namespace forms {

Timer::Timer(QObject* parent)
    : QObject(parent)
{
    rearm();
}

void Timer::setInterval(int ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    rearm();
}

void Timer::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    rearm();
}

// A fresh timer id each time: Qt holds back a timer's event while that same timer's
// event is being delivered, but not another timer's.
void Timer::rearm()
{
    if (timerId_ != 0) {
        killTimer(timerId_);
        timerId_ = 0;
    }
    if (enabled_ && interval_ > 0)
        timerId_ = startTimer(interval_);
}

void Timer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId_) {
        QObject::timerEvent(event);
        return;
    }
    rearm();
    if (onTimer_)
        guarded(onTimer_);
}

} // namespace forms
