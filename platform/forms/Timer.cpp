#include "Timer.h"

#include "Dialogs.h"

#include <QTimerEvent>

#include <algorithm>
#include <vector>

namespace forms {

namespace {
std::vector<const Timer*> liveTimers;
}

Timer::Timer(QObject* parent)
    : QObject(parent)
{
    liveTimers.push_back(this);
    rearm();
}

Timer::~Timer()
{
    std::erase(liveTimers, this);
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
    if (enabled_ && interval_ > 0) {
        timerId_ = startTimer(interval_);
        // A coarse timer may come 5 % late.
        due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ + interval_ / 20 + 1);
    }
}

namespace detail {

bool timerDue()
{
    const auto now = std::chrono::steady_clock::now();
    return std::any_of(liveTimers.begin(), liveTimers.end(),
                       [now](const Timer* timer) { return timer->dueBefore(now); });
}

} // namespace detail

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
