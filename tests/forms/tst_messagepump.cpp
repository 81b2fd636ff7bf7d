/*
 * Checks how pending events, idle work and a reading service share one thread. The idle handler
 * may run only from the outermost event loop, never from a pump, a modal loop or itself.
 * serveReading is called between steps of long work: it runs the service at intervals, dispatches
 * nothing, and returns true when a change waits for the work to pump. The idle handler, the
 * service and the event queue are shared by all tests, so cleanup restores them each time. Most
 * tests count calls while a loop or a busy wait runs for some milliseconds.
 */
#include "Dialogs.h"
#include "MessagePump.h"
#include "Timer.h"

#include <QDialog>
#include <QEventLoop>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

#include <cfenv>

namespace {

// Runs an outermost event loop for ms, with extra events posted at the given times.
void runMainLoop(int ms, QObject* context, const QList<std::pair<int, std::function<void()>>>& events = {})
{
    // Qt Test calls the slots without a running event loop, so this one is the outermost unless a
    // caller already runs one.
    QEventLoop loop;
    // Times count in milliseconds from here and should lie below ms. A later event stays armed on
    // context and could fire in a later loop.
    for (const auto& [at, f] : events)
        QTimer::singleShot(at, context, f);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestMessagePump : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        // The handlers refer to local variables of the finished test, so they are removed before
        // the queue is drained. The drain comes last so that leftover events do not count in the
        // next test.
        forms::setIdleHandler({});
        forms::setReadingService({});
        forms::processAllMessages();
    }

    void processMessagesDispatchesPendingEvents()
    {
        int delivered = 0;
        QTimer::singleShot(0, this, [&] { ++delivered; });
        QMetaObject::invokeMethod(this, [&] { ++delivered; }, Qt::QueuedConnection);
        // The waiting macro runs events itself, so this part only shows that both kinds of event
        // arrive.
        QTRY_COMPARE_WITH_TIMEOUT(delivered, 2, 10000);
        // processMessages itself, called as a long loop does
        QMetaObject::invokeMethod(this, [&] { ++delivered; }, Qt::QueuedConnection);
        // Allows for calls that dispatch nothing and stops at the third delivery. The upper bound
        // keeps a pump that never dispatches from hanging the test.
        for (int i = 0; i < 10000000 && delivered < 3; ++i)
            forms::processMessages();
        QCOMPARE(delivered, 3);
    }

    void idleRunsOnceWhenDoneUntilAnotherEvent()
    {
        int calls = 0;
        // The handler leaves done as it is, and the preset true means no further call until
        // another event arrives.
        forms::setIdleHandler([&](bool& done) {
            ++calls;
            QVERIFY(done); // starts true
        });
        runMainLoop(60, this);
        QCOMPARE(calls, 1);
        int atEvent = -1;
        // The count continues from 1: starting the loop makes it 2, which the event at 20 ms
        // records, and the idle moment after that event makes it 3.
        runMainLoop(80, this, {{20, [&] { atEvent = calls; }}});
        // Once when the loop started, once after the timer's event.
        QCOMPARE(atEvent, 2);
        QCOMPARE(calls, 3);
    }

    void idleNotDoneIsCalledAgain()
    {
        int calls = 0;
        // Calls 1 to 4 set done to false and are repeated without any event between them; the
        // fifth sets it to true and ends the series.
        forms::setIdleHandler([&](bool& done) { done = ++calls >= 5; });
        runMainLoop(60, this);
        QCOMPARE(calls, 5);
    }

    void idleNeverFromPumpOrModalLoop()
    {
        int calls = 0;
        bool inside = false;
        int callsInside = 0;
        forms::setIdleHandler([&](bool&) {
            ++calls;
            if (inside)
                ++callsInside;
        });
        forms::processAllMessages(); // no loop runs: never idle
        QCOMPARE(calls, 0);
        // The event at 10 ms does both kinds of nested work while inside is set, so a call made
        // from there is counted separately.
        runMainLoop(100, this, {{10, [&] {
                                     inside = true;
                                     // the work of a handler that pumps...
                                     for (int i = 0; i < 1000; ++i)
                                         forms::processAllMessages();
                                     // ...and a modal box's loop with events in it
                                     QEventLoop modal;
                                     // Gives the modal loop an event to handle and then an idle
                                     // moment at which a wrong call would show.
                                     QTimer::singleShot(10, &modal, [] {});
                                     QTimer::singleShot(30, &modal, &QEventLoop::quit);
                                     modal.exec();
                                     inside = false;
                                 }}});
        QCOMPARE(callsInside, 0);
        // One call belongs to the start of the loop and at least one to the time after the event.
        // Other events may add more, so this is only a lower bound.
        QVERIFY(calls >= 2);
    }

    void idleIsNotNestedInItself()
    {
        int depth = 0;
        int deepest = 0;
        int calls = 0;
        forms::setIdleHandler([&](bool&) {
            ++calls;
            // A call made while another is still running would raise deepest to 2.
            deepest = std::max(deepest, ++depth);
            // Only the first call pumps and opens a nested loop. Done stays true, so a second call
            // can only be caused by the events handled in there.
            if (calls == 1) {
                QTimer::singleShot(5, this, [] {});
                for (int i = 0; i < 2000; ++i)
                    forms::processAllMessages();
                QEventLoop nested;
                QTimer::singleShot(20, &nested, &QEventLoop::quit);
                nested.exec();
            }
            --depth;
        });
        runMainLoop(80, this);
        QCOMPARE(deepest, 1);
        QCOMPARE(calls, 2); // the events inside the first call count as other events
    }

    void idleErrorIsShownAndLoopGoesOn()
    {
        QList<forms::MessageRequest> shown;
        // Records the request and answers with its default button, so no box waits for a user.
        forms::ScopedDialogHandler recorder([&](const forms::MessageRequest& r) {
            shown << r;
            return r.defaultButton;
        });
        // The error box is expected to take its caption from the application name.
        QCoreApplication::setApplicationName(QStringLiteral("FernolServ"));
        int calls = 0;
        forms::setIdleHandler([&](bool&) {
            if (++calls == 1)
                throw std::runtime_error("Division by zero");
        });
        // Only the first call throws. The empty event at 20 ms leads to the second, which proves
        // that the loop survived the exception.
        runMainLoop(60, this, {{20, [] {}}});
        QCOMPARE(calls, 2);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("Division by zero"));
        QCOMPARE(shown[0].icon, forms::MsgIcon::Error);
        QCOMPARE(shown[0].caption, QStringLiteral("FernolServ"));
    }

    void idleNeverInModalBoxAsOutermostLoop()
    {
        int calls = 0;
        forms::setIdleHandler([&](bool& done) {
            ++calls;
            done = false; // would run at every idle moment
        });
        QDialog box;
        box.setModal(true);
        int callsInBox = -1;
        QTimer::singleShot(30, &box, [&] {
            // Taken while the box is still open, so the first comparison covers the box alone and
            // the second also its closing.
            callsInBox = calls;
            box.accept();
        });
        box.exec(); // the outermost loop here, as a box shown before the main loop
        QCOMPARE(callsInBox, 0);
        QCOMPARE(calls, 0);
    }

    // Between steps of work with a pixel in flight: the reading service runs about once
    // a period and no event is dispatched, whatever is pending.
    void serveReadingDispatchesNothing()
    {
        forms::processAllMessages();
        int served = 0;
        // Returning false tells serveReading that nothing is held back, so it has no reason to ask
        // for a pump.
        forms::setReadingService([&] {
            ++served;
            return false;
        });
        bool dispatched = false;
        // A queued call and an expired timer are both left pending, because they reach the loop by
        // different ways.
        QMetaObject::invokeMethod(this, [&] { dispatched = true; }, Qt::QueuedConnection);
        QTimer::singleShot(0, this, [&] { dispatched = true; });
        QElapsedTimer spent;
        spent.start();
        while (spent.elapsed() < 20)
            QVERIFY(!forms::serveReading());
        QVERIFY(!dispatched);
        // The time is read after the loop, so it covers every call. One service run more than the
        // full periods is allowed, for a first run that comes at once.
        const qint64 periods = spent.nsecsElapsed() / forms::servicePeriod().count();
        QVERIFY2(served >= 1 && served <= periods + 1, qPrintable(QString::number(served)));
        forms::processAllMessages();
        QVERIFY(dispatched);
    }

    // Something the service held back makes the work commit soon: serveReading says so
    // until a dispatch, and the very next processMessages dispatches.
    void heldChangeDispatchesAtTheNextPump()
    {
        forms::processAllMessages();
        bool holding = true;
        int served = 0;
        forms::setReadingService([&] {
            ++served;
            return holding;
        });
        bool dispatched = false;
        QMetaObject::invokeMethod(this, [&] { dispatched = true; }, Qt::QueuedConnection);
        QElapsedTimer spent;
        spent.start();
        // The service runs only at intervals, so the answer may stay false for a while; the limit
        // of one second stops a wait that would never end.
        while (!forms::serveReading())
            QVERIFY(spent.elapsed() < 1000);
        // What reads goes on being served meanwhile.
        const int servedAtFirst = served;
        spent.restart();
        // Once a change is held, every call must go on returning true until something is
        // dispatched.
        while (spent.elapsed() < 5)
            QVERIFY(forms::serveReading());
        QVERIFY(served > servedAtFirst);
        QVERIFY(!dispatched);
        // With the service no longer holding, a true after the pump could only be a stale answer.
        // A single processMessages must both dispatch and clear it.
        holding = false;
        forms::processMessages();
        QVERIFY(dispatched);
        QVERIFY(!forms::serveReading());
    }

    void serveReadingKeepsTheFlags()
    {
        forms::processAllMessages();
        forms::setReadingService([] {
            std::feraiseexcept(FE_OVERFLOW);
            return false;
        });
        // Sets up one flag as the caller's own. The overflow raised inside the service must be
        // gone afterwards, while this flag must survive.
        std::feclearexcept(FE_ALL_EXCEPT);
        std::feraiseexcept(FE_DIVBYZERO);
        QElapsedTimer spent;
        spent.start();
        while (spent.elapsed() < 2)
            forms::serveReading();
        // The inexact flag is left out because ordinary floating-point arithmetic may raise it.
        QCOMPARE(std::fetestexcept(FE_ALL_EXCEPT & ~FE_INEXACT), FE_DIVBYZERO);
        std::feclearexcept(FE_ALL_EXCEPT);
    }

    // A Timer's tick that is due is a change waiting for the work.
    void dueTimerIsAChangeWaiting()
    {
        forms::processAllMessages();
        forms::Timer timer;
        timer.setInterval(1);
        int ticks = 0;
        timer.setOnTimer([&] { ++ticks; });
        QElapsedTimer spent;
        spent.start();
        // No reading service is set here, so a true can only come from the timer.
        while (!forms::serveReading())
            QVERIFY(spent.elapsed() < 1000);
        QVERIFY(spent.elapsed() >= 1);
        // serveReading reports the due tick but leaves running its handler to a later dispatch.
        QCOMPARE(ticks, 0);
        // Disabled before the drain, as a running timer could be due again by the last check.
        timer.setEnabled(false);
        forms::processAllMessages();
        QVERIFY(!forms::serveReading());
    }

    void removedHandlerIsNotCalled()
    {
        int calls = 0;
        forms::setIdleHandler([&](bool&) { ++calls; });
        forms::setIdleHandler({});
        runMainLoop(30, this);
        QCOMPARE(calls, 0);
    }
};

QTEST_MAIN(TestMessagePump)
#include "tst_messagepump.moc"
