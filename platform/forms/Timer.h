#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace forms {

// A TTimer: OnTimer every Interval ms while Enabled. Unlike a QTimer it may fire
// re-entrantly: it re-arms itself before it calls its handler, so a tick that comes
// while the handler processes messages runs the handler nested. Disabling (also
// inside the handler) stops later ticks; enabling a disabled timer, or a new
// interval, starts the interval again; enabling an enabled one changes nothing.
// The handler runs under the default error display. Defaults: 1000 ms, enabled.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);
    ~Timer() override;

    int interval() const { return interval_; }
    void setInterval(int ms);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    void setOnTimer(std::function<void()> handler) { onTimer_ = std::move(handler); }

    // Its next tick should have come by `now`.
    bool dueBefore(std::chrono::steady_clock::time_point now) const { return timerId_ != 0 && now >= due_; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void rearm();

    std::function<void()> onTimer_;
    int interval_ = 1000;
    bool enabled_ = true;
    int timerId_ = 0;
    std::chrono::steady_clock::time_point due_;
};

namespace detail {
// Whether the tick of some enabled Timer is surely due: work that holds everything
// back should let it run soon.
bool timerDue();
} // namespace detail

} // namespace forms
