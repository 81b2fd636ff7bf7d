#pragma once

#include <QObject>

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

    int interval() const { return interval_; }
    void setInterval(int ms);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    void setOnTimer(std::function<void()> handler) { onTimer_ = std::move(handler); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void rearm();

    std::function<void()> onTimer_;
    int interval_ = 1000;
    bool enabled_ = true;
    int timerId_ = 0;
};

} // namespace forms
