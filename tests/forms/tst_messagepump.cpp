#include "Dialogs.h"
#include "MessagePump.h"

#include <QDialog>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace {

// Runs an outermost event loop for ms, with extra events posted at the given times.
void runMainLoop(int ms, QObject* context, const QList<std::pair<int, std::function<void()>>>& events = {})
{
    QEventLoop loop;
    for (const auto& [at, f] : events)
        QTimer::singleShot(at, context, f);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestMessagePump : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { forms::setIdleHandler({}); }

    void processMessagesDispatchesPendingEvents()
    {
        int delivered = 0;
        QTimer::singleShot(0, this, [&] { ++delivered; });
        QMetaObject::invokeMethod(this, [&] { ++delivered; }, Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(delivered, 2, 10000);
        // processMessages itself, called as a long loop does
        QMetaObject::invokeMethod(this, [&] { ++delivered; }, Qt::QueuedConnection);
        for (int i = 0; i < 10000000 && delivered < 3; ++i)
            forms::processMessages();
        QCOMPARE(delivered, 3);
    }

    void idleRunsOnceWhenDoneUntilAnotherEvent()
    {
        int calls = 0;
        forms::setIdleHandler([&](bool& done) {
            ++calls;
            QVERIFY(done); // starts true
        });
        runMainLoop(60, this);
        QCOMPARE(calls, 1);
        int atEvent = -1;
        runMainLoop(80, this, {{20, [&] { atEvent = calls; }}});
        // Once when the loop started, once after the timer's event.
        QCOMPARE(atEvent, 2);
        QCOMPARE(calls, 3);
    }

    void idleNotDoneIsCalledAgain()
    {
        int calls = 0;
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
        runMainLoop(100, this, {{10, [&] {
                                     inside = true;
                                     // the work of a handler that pumps...
                                     for (int i = 0; i < 1000; ++i)
                                         forms::processAllMessages();
                                     // ...and a modal box's loop with events in it
                                     QEventLoop modal;
                                     QTimer::singleShot(10, &modal, [] {});
                                     QTimer::singleShot(30, &modal, &QEventLoop::quit);
                                     modal.exec();
                                     inside = false;
                                 }}});
        QCOMPARE(callsInside, 0);
        QVERIFY(calls >= 2);
    }

    void idleIsNotNestedInItself()
    {
        int depth = 0;
        int deepest = 0;
        int calls = 0;
        forms::setIdleHandler([&](bool&) {
            ++calls;
            deepest = std::max(deepest, ++depth);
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
        forms::ScopedDialogHandler recorder([&](const forms::MessageRequest& r) {
            shown << r;
            return r.defaultButton;
        });
        QCoreApplication::setApplicationName(QStringLiteral("FernolServ"));
        int calls = 0;
        forms::setIdleHandler([&](bool&) {
            if (++calls == 1)
                throw std::runtime_error("Division by zero");
        });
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
            callsInBox = calls;
            box.accept();
        });
        box.exec(); // the outermost loop here, as a box shown before the main loop
        QCOMPARE(callsInBox, 0);
        QCOMPARE(calls, 0);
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
