#pragma once

#include <QObject>
#include <QStringList>

class TForm1;

// Watches the whole application while a test runs: the paints of the window's paint box
// that came while the thread was blocked in a call or an activation, and any event that
// was dispatched there (a timer tick, input). So that input is waiting, each paint in a
// wait posts a mouse move to the paint box; were anything dispatched before the wait
// ended, it would show.
class WaitWatch : public QObject {
public:
    explicit WaitWatch(TForm1& form);
    ~WaitWatch() override;

    int paintsInWait() const { return paintsInWait_; }
    // "Timer to Timer1", "MouseMove to PaintBox1", ...
    const QStringList& dispatchedInWait() const { return dispatchedInWait_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TForm1& form_;
    int paintsInWait_ = 0;
    bool movePosted_ = false;
    QStringList dispatchedInWait_;
};
