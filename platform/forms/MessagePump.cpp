#include "MessagePump.h"

#include "Dialogs.h"
#include "FloatingPoint.h"
#include "Repaint.h"
#include "Timer.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <cfenv>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#define FORMS_PUMP_TSC 1
#endif

namespace forms {

namespace {

using Clock = std::chrono::steady_clock;
// How often what only reads is served (the service period), and how often everything
// is dispatched when nothing held back waits (timers, say: the dispatch period).
constexpr auto pumpPeriod = std::chrono::microseconds(50);
constexpr auto dispatchPeriod = std::chrono::microseconds(1000);
constexpr auto repaintPeriod = std::chrono::milliseconds(16);

int pumpDepth = 0;

std::function<bool()> readingService;
// Something held back for the next dispatch.
bool changeWaiting = false;
Clock::time_point lastDispatch;
Clock::time_point lastRepaint;

// When the pump is next due. A steady-clock read can cost more than a cheap pixel,
// so on x86 the time-stamp counter is compared instead (inline, in
// processMessages), its rate measured against the steady clock at the dispatches
// (about every second anew). Until it is measured, or if the measure looks wrong,
// the steady clock decides.
class PumpClock {
public:
    // The period has passed since the last pass.
    bool due() const
    {
#ifdef FORMS_PUMP_TSC
        if (detail::pumpTicks.period != 0)
            return __builtin_ia32_rdtsc() - lastTicks_ >= detail::pumpTicks.period;
#endif
        return Clock::now() - last_ >= pumpPeriod;
    }

    void passed()
    {
        last_ = Clock::now();
#ifdef FORMS_PUMP_TSC
        lastTicks_ = __builtin_ia32_rdtsc();
        // Something held back makes the very next processMessages due.
        detail::pumpTicks.last = changeWaiting ? 0 : lastTicks_;
        if (calibrationTicks_ == 0 || lastTicks_ < calibrationTicks_) {
            restartCalibration();
            return;
        }
        const auto elapsed = last_ - calibrationStart_;
        if (elapsed < std::chrono::milliseconds(20))
            return;
        const double ticksPerNs = static_cast<double>(lastTicks_ - calibrationTicks_)
                                  / static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
        const double period = ticksPerNs * std::chrono::duration_cast<std::chrono::nanoseconds>(pumpPeriod).count();
        // Between 0.1 and 100 GHz, else the counter is not to be trusted.
        detail::pumpTicks.period = (ticksPerNs > 0.1 && ticksPerNs < 100) ? static_cast<std::uint64_t>(period) : 0;
        if (elapsed > std::chrono::seconds(1))
            restartCalibration();
#endif
    }

private:
#ifdef FORMS_PUMP_TSC
    void restartCalibration()
    {
        calibrationStart_ = last_;
        calibrationTicks_ = lastTicks_;
    }

    std::uint64_t lastTicks_ = 0;
    std::uint64_t calibrationTicks_ = 0;
    Clock::time_point calibrationStart_;
#endif
    Clock::time_point last_;
};

PumpClock pumpClock;

// The reading service and the repaint, flags kept: the work around it may hold flags
// that are its own to check.
void serveReadingNow()
{
    std::fexcept_t flags;
    std::fegetexceptflag(&flags, FE_ALL_EXCEPT);
    struct Restore {
        std::fexcept_t& flags;
        ~Restore() { std::fesetexceptflag(&flags, FE_ALL_EXCEPT); }
    } restore{flags};
    if (readingService && readingService())
        changeWaiting = true;
    if (detail::timerDue())
        changeWaiting = true;
    const Clock::time_point now = Clock::now();
    if (now - lastRepaint >= repaintPeriod) {
        lastRepaint = now;
        repaintWindows();
    }
}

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
        // A box shown before the main loop runs has the outermost loop itself.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) && QApplication::activeModalWidget())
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

namespace detail {

void processMessagesWhenDue()
{
    if (!changeWaiting && !pumpClock.due())
        return;
    if (changeWaiting || Clock::now() - lastDispatch >= dispatchPeriod) {
        processAllMessages();
        return;
    }
    serveReadingNow();
    if (changeWaiting) {
        processAllMessages();
        return;
    }
    pumpClock.passed();
}

} // namespace detail

std::chrono::nanoseconds servicePeriod()
{
    return pumpPeriod;
}

void setReadingService(std::function<bool()> service)
{
    readingService = std::move(service);
}

bool serveReading()
{
    // Served also while something waits: the work may take a while to commit.
    if (!pumpClock.due())
        return changeWaiting;
    serveReadingNow();
    pumpClock.passed();
    return changeWaiting;
}

void processAllMessages()
{
    ++pumpDepth;
    // What was held back is dispatched now, in the order it came.
    changeWaiting = false;
    struct Leave {
        ~Leave()
        {
            --pumpDepth;
            lastDispatch = Clock::now();
            pumpClock.passed();
        }
    } leave;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // A flag that the dispatched code left (Qt's own drawing, say) is no fault of the
    // calculation that resumes now, and every calculation of ours checks its own.
    faults::clearFloatingPoint();
}

void setIdleHandler(std::function<void(bool& done)> handler)
{
    auto& driver = idleDriver();
    if (!driver) {
        auto* app = QCoreApplication::instance();
        if (!app)
            throw std::logic_error("The idle handler needs the application object");
        driver = new IdleDriver(app);
    }
    driver->setHandler(std::move(handler));
}

} // namespace forms
