#include "ExactDouble.h"
#include "FormFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTimer>

namespace {

// What a step must bring back: the fields bit for bit and the labels.
struct Shown {
    ViewRegion region;
    QString reStart, reEnd, imStart;
};

Shown shownOn(const TForm1& form)
{
    return Shown{form.CurrentRegion(), form.lReStart->text(), form.lReEnd->text(), form.lImStart->text()};
}

QString describe(const Shown& s)
{
    return QStringLiteral("%1 %2 %3 step %4 [%5 %6 %7]")
        .arg(exact(s.region.ReStart), exact(s.region.ReEnd), exact(s.region.ImStart), exact(s.region.ReStep),
             s.reStart, s.reEnd, s.imStart);
}

#define COMPARE_SHOWN(form, expected)                                                                          \
    do {                                                                                                               \
        QCOMPARE(describe(shownOn(form)), describe(expected));                                                         \
        QVERIFY(shownOn(form).region == (expected).region);                                                            \
    } while (false)

void zoom(TForm1& form, QPoint from, QPoint to)
{
    form.PaintBox1MouseDown(forms::MouseButton::Left, from.x(), from.y());
    form.PaintBox1MouseMove(to.x(), to.y());
    form.PaintBox1MouseUp(forms::MouseButton::Left, to.x(), to.y());
}

// The key as a person types it into whatever control has the focus.
void type(TForm1& form, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
    QTest::keyClick(target, key, modifiers);
}

void back(TForm1& form)
{
    type(form, Qt::Key_Left, Qt::AltModifier);
}

void forward(TForm1& form)
{
    type(form, Qt::Key_Right, Qt::AltModifier);
}

// The active window after rendering the home view and zooming once from it.
struct ZoomedOnce {
    ZoomedOnce()
    {
        activate(&form);
        form.bDirect->click();
        home = shownOn(form);
        zoom(form, {100, 50}, {200, 120});
        first = shownOn(form);
    }
    FormFixture fixture;
    TForm1& form = fixture.form();
    Shown home;
    Shown first;
};

} // namespace

class TestHistory : public QObject {
    Q_OBJECT
private slots:
    void stepsRestoreEachRegionExactly();
    void leftRegionKeepsItsRenderedStep();
    void stepDuringDirectStopsItFirst();
    void stepCancelsADrag();
    void serverBoxKeepsItsKeys_data();
    void serverBoxKeepsItsKeys();
};

// Two zooms and a reset, back to the start and forward to the end again.
void TestHistory::stepsRestoreEachRegionExactly()
{
    ZoomedOnce z;
    TForm1& form = z.form;
    const double imStep = form.ImStep;
    const Shown& home = z.home;
    const Shown& first = z.first;
    zoom(form, {10, 10}, {50, 40});
    const Shown second = shownOn(form);
    form.bReset->click();
    const Shown reset = shownOn(form);
    QCOMPARE(exact(reset.region.ReStep), exact(second.region.ReStep));

    for (const Shown* expected : {&second, &first, &home}) {
        form.lTime->setCaption(QStringLiteral("Direct..."));
        form.StopRequested = false;
        back(form);
        COMPARE_SHOWN(form, *expected);
        QCOMPARE(form.lTime->text(), QStringLiteral("---"));
        QCOMPARE(form.StopRequested, true);
    }
    // Nowhere further back: not even Stop runs.
    form.lTime->setCaption(QStringLiteral("Direct..."));
    back(form);
    COMPARE_SHOWN(form, home);
    QCOMPARE(form.lTime->text(), QStringLiteral("Direct..."));

    for (const Shown* expected : {&first, &second, &reset}) {
        forward(form);
        COMPARE_SHOWN(form, *expected);
    }
    form.lTime->setCaption(QStringLiteral("Direct..."));
    forward(form);
    COMPARE_SHOWN(form, reset);
    QCOMPARE(form.lTime->text(), QStringLiteral("Direct..."));
    // Only the next rendering sets ImStep again.
    QCOMPARE(exact(form.ImStep), exact(imStep));
    QVERIFY(z.fixture.shown().isEmpty());
}

// A region rendered after coming back to it keeps that rendering's step when it is
// left again (a reset keeps the step of the region before it; rendering the home view
// gives it its own); a zoom after going back drops the regions ahead.
void TestHistory::leftRegionKeepsItsRenderedStep()
{
    ZoomedOnce z;
    TForm1& form = z.form;
    const Shown& home = z.home;
    const Shown& first = z.first;
    form.bReset->click();
    QCOMPARE(exact(form.ReStep), exact(first.region.ReStep));
    form.bDirect->click();
    COMPARE_SHOWN(form, home);

    back(form);
    COMPARE_SHOWN(form, first);
    forward(form);
    COMPARE_SHOWN(form, home);

    back(form);
    zoom(form, {5, 5}, {300, 200});
    const Shown third = shownOn(form);
    forward(form);
    COMPARE_SHOWN(form, third);
    back(form);
    COMPARE_SHOWN(form, first);
    back(form);
    COMPARE_SHOWN(form, home);
    QVERIFY(z.fixture.shown().isEmpty());
}

// The step stops the run before the region changes: every pixel painted belongs to the
// region the run started with.
void TestHistory::stepDuringDirectStopsItFirst()
{
    ZoomedOnce z;
    TForm1& form = z.form;
    const Shown& home = z.home;
    const ViewRegion zoomed = z.first.region;
    form.BarIterMax->setPosition(100000);
    bool stoppedAtStep = false;
    // At the run's first dispatch, which no run can finish before.
    atDispatch(&form, 1, [&] {
        back(form);
        stoppedAtStep = form.StopRequested;
    });

    form.bDirect->click();

    QVERIFY(stoppedAtStep);
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    COMPARE_SHOWN(form, home);
    int painted = 0;
    while (painted < 425 * 305 && form.Image.pixel(painted % 425, painted / 425) != qRgb(255, 255, 255))
        ++painted;
    QVERIFY(painted >= 1);
    QVERIFY(painted < 425 * 305);
    QCOMPARE(form.Image, expectedImage(zoomed.ReStart, zoomed.ReEnd, zoomed.ImStart, 425, 305, 100000, painted));
    QVERIFY(z.fixture.shown().isEmpty());
}

// A selection being dragged is dropped with its frame, as the right button drops it.
void TestHistory::stepCancelsADrag()
{
    ZoomedOnce z;
    TForm1& form = z.form;
    const Shown& home = z.home;
    form.bDirect->click();
    const QImage before = form.Image.copy();
    form.PaintBox1MouseDown(forms::MouseButton::Left, 10, 10);
    form.PaintBox1MouseMove(60, 40);
    QVERIFY(form.Image != before);

    back(form);
    QCOMPARE(Dragging, false);
    QCOMPARE(form.Image, before);
    form.PaintBox1MouseUp(forms::MouseButton::Left, 60, 40);
    COMPARE_SHOWN(form, home);
}

void TestHistory::serverBoxKeepsItsKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // The cursor's place before the key, and the end of a selection from there (or -1).
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("selectTo");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("stepped");

    // The box holds "alpha\nbeta\ngamma"; "beta" runs from 6 to 10.
    const QString lines = QStringLiteral("alpha\nbeta\ngamma");
    QTest::newRow("Ctrl+C copies the selection") << int(Qt::Key_C) << int(Qt::ControlModifier) << 6 << 10 << lines
                                                 << 10 << "beta" << false;
    QTest::newRow("Backspace deletes") << int(Qt::Key_Backspace) << 0 << 8 << -1 << "alpha\nbta\ngamma" << 7 << ""
                                       << false;
    QTest::newRow("Left") << int(Qt::Key_Left) << 0 << 8 << -1 << lines << 7 << "" << false;
    QTest::newRow("Right") << int(Qt::Key_Right) << 0 << 8 << -1 << lines << 9 << "" << false;
    QTest::newRow("Up") << int(Qt::Key_Up) << 0 << 6 << -1 << lines << 0 << "" << false;
    QTest::newRow("Down") << int(Qt::Key_Down) << 0 << 6 << -1 << lines << 11 << "" << false;
    QTest::newRow("Shift+Left selects") << int(Qt::Key_Left) << int(Qt::ShiftModifier) << 8 << -1 << lines << 7 << ""
                                        << false;
    QTest::newRow("Ctrl+Left moves a word") << int(Qt::Key_Left) << int(Qt::ControlModifier) << 8 << -1 << lines << 6
                                            << "" << false;
    // The box has no use for Alt with an arrow: the window's step works there too, and
    // the text and the cursor stay.
    QTest::newRow("Alt+Left steps back") << int(Qt::Key_Left) << int(Qt::AltModifier) << 8 << -1 << lines << 8 << ""
                                         << true;
    QTest::newRow("Alt+Right at the newest does nothing")
        << int(Qt::Key_Right) << int(Qt::AltModifier) << 8 << -1 << lines << 8 << "" << false;
}

void TestHistory::serverBoxKeepsItsKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, from);
    QFETCH(int, selectTo);
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(QString, clipboard);
    QFETCH(bool, stepped);
    ZoomedOnce z;
    TForm1& form = z.form;

    forms::Memo& box = *form.ServerBox;
    box.setPlainText(QStringLiteral("alpha\nbeta\ngamma"));
    QTextCursor place(box.document());
    place.setPosition(from);
    if (selectTo >= 0)
        place.setPosition(selectTo, QTextCursor::KeepAnchor);
    box.setTextCursor(place);
    box.setFocus();
    QCOMPARE(QApplication::focusWidget(), &box);
    QGuiApplication::clipboard()->clear();

    type(form, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(box.toPlainText(), text);
    QCOMPARE(box.textCursor().position(), cursor);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    QVERIFY(QGuiApplication::clipboard()->image().isNull());
    COMPARE_SHOWN(form, stepped ? z.home : z.first);
    QCOMPARE(QApplication::focusWidget(), &box);
}

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
