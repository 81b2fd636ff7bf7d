/*
 * Runs a forms::Timer against a live message loop and counts its ticks. The handlers capture the
 * test's locals by reference, and the tests let messages run through QTRY, qWait or the two pump
 * helpers until enough ticks have come or a time has passed. A new timer is already enabled, so an
 * interval and a handler are enough to start it.
 */
#include "Dialogs.h"
#include "MessagePump.h"
#include "Timer.h"

#include <QDeadlineTimer>
#include <QTest>

namespace {

// Pumps messages the way long work does until done() or a generous safety limit.
bool pumpUntil(const std::function<bool()>& done)
{
    // Ten seconds bound the loop, so a tick that fails to come ends in a failed check and not in a
    // hang.
    QDeadlineTimer limit(10000);
    while (!done() && !limit.hasExpired())
        forms::processMessages();
    return done();
}

void pumpFor(int ms)
{
    QDeadlineTimer limit(ms);
    while (!limit.hasExpired())
        forms::processMessages();
}

} // namespace

class TestTimer : public QObject {
    Q_OBJECT
private slots:
    void tickDuringOwnHandlerNests()
    {
        forms::Timer timer;
        timer.setInterval(5);
        int depth = 0;
        int deepest = 0;
        int calls = 0;
        timer.setOnTimer([&] {
            ++calls;
            ++depth;
            deepest = std::max(deepest, depth);
            // Depths 1 and 2 pump until a further tick nests inside them. Depth 3 returns at once,
            // which ends both waiting pumps, and depth counts back to 0.
            if (depth < 3)
                pumpUntil([&] { return deepest >= 3; });
            --depth;
        });
        QTRY_VERIFY_WITH_TIMEOUT(calls >= 3, 10000);
        timer.setEnabled(false);
        QCOMPARE(deepest, 3);
        QCOMPARE(depth, 0);
    }

    void disablingInsideHandlerStopsLaterTicks()
    {
        forms::Timer timer;
        timer.setInterval(1);
        int calls = 0;
        timer.setOnTimer([&] {
            ++calls;
            timer.setEnabled(false);
            pumpFor(30); // a nested tick would come here
        });
        QTRY_VERIFY_WITH_TIMEOUT(calls == 1, 20000);
        // The pump inside the handler covers nested ticks; this wait covers a tick that comes
        // after the handler has returned.
        QTest::qWait(50);
        QCOMPARE(calls, 1);
        QVERIFY(!timer.enabled());
    }

    void enablingAgainRestarts()
    {
        forms::Timer timer;
        timer.setInterval(1);
        int calls = 0;
        // As a poller that is off while it works and on again at its end.
        timer.setOnTimer([&] {
            timer.setEnabled(false);
            ++calls;
            timer.setEnabled(true);
        });
        QTRY_VERIFY_WITH_TIMEOUT(calls >= 3, 10000);
        QVERIFY(timer.enabled());
    }

    void disabledTimerNeverTicks()
    {
        forms::Timer timer;
        // Disabled first, so that neither setting the interval nor setting the handler may start
        // it.
        timer.setEnabled(false);
        timer.setInterval(1);
        int calls = 0;
        timer.setOnTimer([&] { ++calls; });
        QTest::qWait(50);
        QCOMPARE(calls, 0);
        // Interval 0 means no ticks even when enabled, unlike a QTimer, which fires as often as it
        // can at 0.
        timer.setInterval(0);
        timer.setEnabled(true);
        QTest::qWait(50);
        QCOMPARE(calls, 0);
    }

    void handlerErrorGoesToErrorDisplayAndTimerGoesOn()
    {
        QStringList shown;
        // Takes the error message in place of a dialog that would wait for a user, and answers
        // with the default button.
        forms::ScopedDialogHandler recorder([&](const forms::MessageRequest& r) {
            shown << r.text;
            return r.defaultButton;
        });
        forms::Timer timer;
        timer.setInterval(1);
        int calls = 0;
        timer.setOnTimer([&] {
            ++calls;
            throw std::runtime_error("The RPC server is unavailable.");
        });
        QTRY_VERIFY_WITH_TIMEOUT(calls >= 2, 10000);
        timer.setEnabled(false);
        // Compared with calls and not with 2, since more ticks may have come; each throw must be
        // shown exactly once.
        QCOMPARE(shown.size(), calls);
        QCOMPARE(shown.first(), QStringLiteral("The RPC server is unavailable."));
    }
};

QTEST_MAIN(TestTimer)
#include "tst_timer.moc"
