/*
 * Drives a forms::ScrollBar through its setters and through user actions, and compares the
 * resulting position and the OnChange calls with what each case expects. The data-driven tests
 * start from a fresh Bar, whose handler logs the position at each OnChange. Where a test first has
 * to bring the bar into a start state, it clears the log afterwards, so that just the step under
 * test is counted. The cases reckon from the defaults checked first: range 0 to 100, position 0.
 */
#include "ScrollBar.h"

#include <QTest>

#include <functional>

namespace {

struct Bar {
    forms::ScrollBar bar{Qt::Horizontal};
    QList<int> changes; // the position seen by each OnChange

    Bar()
    {
        // The position is read inside the handler, so the log also proves that the new value is
        // already in place when OnChange fires.
        bar.setOnChange([this] { changes << bar.position(); });
    }
};

using Step = std::function<void(forms::ScrollBar&)>;

} // namespace

class TestScrollBar : public QObject {
    Q_OBJECT
private slots:
    void defaults()
    {
        Bar b;
        QCOMPARE(b.bar.min(), 0);
        QCOMPARE(b.bar.max(), 100);
        QCOMPARE(b.bar.position(), 0);
        QCOMPARE(b.bar.smallChange(), 1);
        QCOMPARE(b.bar.largeChange(), 1);
        QVERIFY(b.changes.isEmpty());
    }

    void changeRule_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QList<int>>("changes");
        QTest::addColumn<int>("position");
        // The wider range keeps 0 valid and stays silent, 250 is logged, and a Min equal to the
        // position moves nothing.
        QTest::newRow("iteration bar at start")
            << QList<Step>{[](auto& s) { s.setMax(100000); }, [](auto& s) { s.setPosition(250); },
                           [](auto& s) { s.setMin(250); }}
            << QList<int>{250} << 250;
        // Raising Min to 1 lifts the position from 0 to 1 and logs it; setting 1 again is then no
        // change.
        QTest::newRow("job bar at start: new Min pulls position up once")
            << QList<Step>{[](auto& s) { s.setMax(20); }, [](auto& s) { s.setMin(1); },
                           [](auto& s) { s.setPosition(1); }}
            << QList<int>{1} << 1;
        QTest::newRow("same position fires nothing")
            << QList<Step>{[](auto& s) { s.setPosition(0); }} << QList<int>{} << 0;
        QTest::newRow("new Max pulls position down")
            << QList<Step>{[](auto& s) { s.setPosition(50); }, [](auto& s) { s.setMax(30); }}
            << QList<int>{50, 30} << 30;
        QTest::newRow("new range that keeps the position")
            << QList<Step>{[](auto& s) { s.setPosition(50); }, [](auto& s) { s.setMax(60); },
                           [](auto& s) { s.setMin(40); }}
            << QList<int>{50} << 50;
        // 1000 is cut to 100 and logged once. The second step asks for 100, which is compared with
        // the clamped value, so nothing fires.
        QTest::newRow("position beyond Max is clamped")
            << QList<Step>{[](auto& s) { s.setPosition(1000); }, [](auto& s) { s.setPosition(100); }}
            << QList<int>{100} << 100;
        // The log entry comes from setMin, which lifts 0 to 10. The -5 is clamped to 10 too and so
        // changes nothing.
        QTest::newRow("position below Min is clamped")
            << QList<Step>{[](auto& s) { s.setMin(10); }, [](auto& s) { s.setPosition(-5); }}
            << QList<int>{10} << 10;
        QTest::newRow("servers bar after connecting")
            << QList<Step>{[](auto& s) { s.setMax(3); }, [](auto& s) { s.setMin(1); },
                           [](auto& s) { s.setPosition(3); }}
            << QList<int>{1, 3} << 3;
        // A range of one value is legal: Min 100 with Max 100 forces the position from 0 to 100.
        QTest::newRow("Min equal to Max") << QList<Step>{[](auto& s) { s.setMin(100); }}
                                         << QList<int>{100} << 100;
        // The arguments are position, Min, Max. Applied one by one, Min 5 would first log a 5; the
        // single 7 shows that they take effect together.
        QTest::newRow("setParams at once")
            << QList<Step>{[](auto& s) { s.setParams(7, 5, 9); }} << QList<int>{7} << 7;
    }
    void changeRule()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QList<int>, changes);
        QFETCH(int, position);
        Bar b;
        for (const Step& step : steps)
            step(b.bar);
        QCOMPARE(b.changes, changes);
        QCOMPARE(b.bar.position(), position);
    }

    void maxBelowMinThrows_data()
    {
        QTest::addColumn<Step>("step");
        QTest::newRow("Max below Min") << Step([](auto& s) { s.setMax(-1); });
        QTest::newRow("Min above Max") << Step([](auto& s) { s.setMin(101); });
        // Min 10 lies above Max 9, though both would fit the old range of 0 to 100.
        QTest::newRow("setParams") << Step([](auto& s) { s.setParams(5, 10, 9); });
    }
    void maxBelowMinThrows()
    {
        QFETCH(Step, step);
        Bar b;
        // A position away from both ends makes a half-applied change visible.
        b.bar.setPosition(50);
        b.changes.clear();
        try {
            step(b.bar);
            QFAIL("no exception");
        } catch (const forms::EInvalidOperation& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Scrollbar property out of range"));
        }
        // A refused call must leave range and position untouched and fire nothing, so the check
        // has to come before the first assignment.
        QCOMPARE(b.bar.min(), 0);
        QCOMPARE(b.bar.max(), 100);
        QCOMPARE(b.bar.position(), 50);
        QVERIFY(b.changes.isEmpty());
    }

    void userStepMovesByOne_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("position");
        QTest::newRow("arrow right") << int(QAbstractSlider::SliderSingleStepAdd) << 251;
        QTest::newRow("arrow left") << int(QAbstractSlider::SliderSingleStepSub) << 249;
        // A page step moves by largeChange, which is 1 by default, so the trough moves as far as
        // the arrow.
        QTest::newRow("trough right") << int(QAbstractSlider::SliderPageStepAdd) << 251;
        QTest::newRow("trough left") << int(QAbstractSlider::SliderPageStepSub) << 249;
        QTest::newRow("key end") << int(QAbstractSlider::SliderToMaximum) << 100000;
    }
    void userStepMovesByOne()
    {
        QFETCH(int, action);
        QFETCH(int, position);
        Bar b;
        b.bar.setMin(0);
        b.bar.setMax(100000);
        b.bar.setPosition(250);
        b.changes.clear();
        b.bar.triggerAction(static_cast<QAbstractSlider::SliderAction>(action));
        QCOMPARE(b.bar.position(), position);
        // One user action gives exactly one OnChange, even for the jump from 250 to 100000.
        QCOMPARE(b.changes, QList<int>{position});
    }

    void userClickOnArrow()
    {
        Bar b;
        b.bar.setGeometry(0, 0, 241, 16);
        b.bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.bar));
        QTest::mouseClick(&b.bar, Qt::LeftButton, {}, QPoint(235, 8));
        QCOMPARE(b.bar.position(), 1);
        // x = 235 was 6 pixels from the right edge, on the arrow. x = 120 is the middle of the
        // bar, right of a slider that stands near the start, so this click is a page step.
        QTest::mouseClick(&b.bar, Qt::LeftButton, {}, QPoint(120, 8));
        QCOMPARE(b.bar.position(), 2);
        QCOMPARE(b.changes, (QList<int>{1, 2}));
    }

    void codeChangePassesHandlerErrorToCaller()
    {
        forms::ScrollBar bar(Qt::Vertical);
        bar.setOnChange([] { throw std::runtime_error("handler failed"); });
        try {
            bar.setPosition(3);
            QFAIL("no exception");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("handler failed"));
        }
        // The position is stored before the handler runs and is not rolled back when the handler
        // throws.
        QCOMPARE(bar.position(), 3);
    }
};

QTEST_MAIN(TestScrollBar)
#include "tst_scrollbar.moc"
