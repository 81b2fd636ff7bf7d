#include "MessagePump.h"

#include "Dialogs.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <chrono>

namespace forms {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto pumpPeriod = std::chrono::microseconds(50);

Clock::time_point lastDispatch;
int pumpDepth = 0;

// Runs the idle handler when the outermost loop is about to wait for events, and
// holds it back after a "done" until any event has been delivered.
class IdleDriver : public QObject {
public:
    explicit IdleDriver(QCoreApplication* app)
        : QObject(app)
    {
        app->installEventFilter(this);
        if (auto* dispatcher = QAbstractEventDispatcher::instance(app->thread()))
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &IdleDriver::aboutToBlock);
    }

    void setHandler(std::function<void(bool&)> handler)
    {
        handler_ = std::move(handler);
        waiting_ = false;
    }

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        waiting_ = false;
        eventSeen_ = true;
        return false;
    }

private:
    void aboutToBlock()
    {
        if (!handler_ || waiting_ || running_ || pumpDepth > 0 || QThread::currentThread()->loopLevel() != 1)
            return;
        running_ = true;
        eventSeen_ = false;
        bool done = true;
        // A copy: the handler may replace itself.
        const auto handler = handler_;
        guarded([&] { handler(done); });
        running_ = false;
        // Events the handler dispatched itself count as other events (a job queued
        // while it ran is then taken at once): only a quiet done call makes it wait.
        waiting_ = done && !eventSeen_;
        if (!waiting_)
            if (auto* dispatcher = QAbstractEventDispatcher::instance())
                dispatcher->wakeUp();
    }

    std::function<void(bool&)> handler_;
    bool waiting_ = false;
    bool eventSeen_ = false;
    bool running_ = false;
};

QPointer<IdleDriver>& idleDriver()
{
    static QPointer<IdleDriver> driver;
    return driver;
}

} // namespace

void processMessages()
{
    if (Clock::now() - lastDispatch < pumpPeriod)
        return;
    processAllMessages();
}

void processAllMessages()
{
    ++pumpDepth;
    struct Leave {
        ~Leave()
        {
            --pumpDepth;
            lastDispatch = Clock::now();
        }
    } leave;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void setIdleHandler(std::function<void(bool& done)> handler)
{
    auto& driver = idleDriver();
    if (!driver) {
        auto* app = QCoreApplication::instance();
        if (!app)
            return;
        driver = new IdleDriver(app);
    }
    driver->setHandler(std::move(handler));
}

} // namespace forms
