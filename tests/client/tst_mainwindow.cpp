/*
 * Checks the main form without calculators: its start values, the designed layout and tab order,
 * the scroll bars, and what Stop, Reset, repainting and closing change or leave alone. Each test
 * builds its own FormFixture, changes public fields or works the real controls, and then reads
 * back fields, labels and bitmap. The tests that look for a change first put the form into a state
 * that differs from the expected one, because a new form already has StopRequested set and the
 * home view loaded. GlobalIterMax and Dragging live outside the form, so the expected values hold
 * only if every new fixture starts with them reset.
 */
#include "ExactDouble.h"
#include "FormFixture.h"

#include "image/Drawing.h"

#include <QTest>

namespace {

// QAbstractButton covers push buttons and check boxes alike. Controls without text, such as scroll
// bars and the paint box, fall through to an empty string, which is what their layout rows expect.
QString textOf(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* memo = qobject_cast<forms::Memo*>(control))
        return memo->lines().join(QLatin1Char('\n'));
    return QString();
}

// An image without pixels also counts as white, so the caller checks the size first.
bool allWhite(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void startState();
    void controlStatesAtStart_data();
    void controlStatesAtStart();
    void layout_data();
    void layout();
    void tabOrder();
    void window();
    void scrollBarRanges_data();
    void scrollBarRanges();
    void scrollBarHandlers_data();
    void scrollBarHandlers();
    void stopOnlyResetsTimeAndAsksToStop();
    void resetRestoresHomeViewAndKeepsStepAndImage();
    void repaintShowsBitmap();
    void closeRunsStop();
};

void TestMainWindow::startState()
{
    FormFixture f;
    TForm1& form = f.form();
    QCOMPARE(GlobalIterMax, 250);
    QCOMPARE(form.ServersUsed, 0);
    QCOMPARE(form.JobsPerServer, 1);
    QCOMPARE(form.StopRequested, true);
    // QCOMPARE on two doubles allows a small relative difference. The region bounds go through
    // exact() so that a deviation in the last digits is not passed over.
    QCOMPARE(exact(form.ReStart), exact(-2.267));
    QCOMPARE(exact(form.ReEnd), exact(1.0));
    QCOMPARE(exact(form.ImStart), exact(-1.125));
    // Against 0.0 the tolerance of QCOMPARE shrinks to nothing, so the plain comparison is strict
    // enough here.
    QCOMPARE(form.ReStep, 0.0);
    QCOMPARE(form.ImStep, 0.0);
    QCOMPARE(form.Strips.NextCol(), 0);
    QCOMPARE(form.Strips.ColsPerJob(), 0);
    QCOMPARE(form.StartTime, 0.0);
    QCOMPARE(Dragging, false);
    QVERIFY(form.CalcObjects.isEmpty());

    QCOMPARE(form.lGlobalIterMax->text(), QStringLiteral("250"));
    QCOMPARE(form.lServersUsed->text(), QStringLiteral("0"));
    QCOMPARE(form.lJobCount->text(), QStringLiteral("1"));
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QCOMPARE(form.lReStart->text(), QStringLiteral("-2.267"));
    QCOMPARE(form.lReEnd->text(), QStringLiteral("1"));
    QCOMPARE(form.lImStart->text(), QStringLiteral("-1.125"));
    QCOMPARE(form.ServerBox->lineCount(), 2);
    // The box starts with a German hint: insert the server names here, one name per line.
    QCOMPARE(form.ServerBox->line(0), QStringLiteral("Hier die Servernamen einsetzen"));
    QCOMPARE(form.ServerBox->line(1), QStringLiteral("(ein Name pro Zeile)"));

    QCOMPARE(form.Image.size(), QSize(425, 305));
    QVERIFY(allWhite(form.Image));
    // The interval is in milliseconds, so the form polls five times a second, and it does so from
    // the start, before there is anything to poll.
    QCOMPARE(form.Timer1->interval(), 200);
    QVERIFY(form.Timer1->enabled());
    QVERIFY(f.shown().isEmpty());
}

void TestMainWindow::controlStatesAtStart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checked");

    // The last column matters only for check boxes; for the other controls false is a filler that
    // the test does not read.
    for (const char* name : {"bConnect", "bStop", "bDirect", "bReset", "BarIterMax", "BarJobCount", "ServerBox"})
        QTest::newRow(name) << name << true << false;
    for (const char* name : {"cRecur", "cSetAll"})
        QTest::newRow(name) << name << true << false;
    // These three have no use before a calculator is connected, so they start disabled.
    for (const char* name : {"bStart", "BarServersUsed", "cLocal"})
        QTest::newRow(name) << name << false << false;
}

void TestMainWindow::controlStatesAtStart()
{
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    QFETCH(bool, checked);
    FormFixture f;
    // Controls are found by object name, so renaming one in the form breaks its rows here even if
    // the member keeps its name.
    auto* control = f.form().findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->isEnabled(), enabled);
    // A child widget counts as visible only while its window is shown, so this also needs the
    // fixture to show the form.
    QVERIFY(control->isVisible());
    if (auto* box = qobject_cast<QCheckBox*>(control))
        QCOMPARE(box->isChecked(), checked);
}

void TestMainWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    // The strings are converted explicitly because the columns are declared as QString and a row
    // must stream exactly the declared types.
    const auto row = [](const char* name, int x, int y, int w, int h, const char* text) {
        QTest::newRow(name) << QString::fromLatin1(name) << QRect(x, y, w, h) << QString::fromUtf8(text);
    };
    row("PaintBox1", 8, 8, 425, 305, "");
    row("Label1", 448, 8, 75, 13, "Server / Status:");
    row("Label2", 456, 224, 66, 13, "Iterationstiefe:");
    row("lGlobalIterMax", 544, 224, 67, 13, "250");
    row("Label3", 624, 8, 21, 13, "Zeit:");
    row("lTime", 656, 8, 25, 13, "---");
    row("Label4", 456, 268, 34, 13, "Server:");
    row("lServersUsed", 504, 268, 63, 13, "0");
    row("Label5", 456, 296, 61, 13, "Jobs/Server:");
    row("lJobCount", 520, 296, 47, 13, "1");
    row("Label6", 8, 320, 39, 13, "ReStart:");
    row("lReStart", 56, 320, 38, 13, "-2.267");
    row("Label7", 176, 320, 36, 13, "ReEnd:");
    row("lReEnd", 232, 320, 35, 13, "1");
    row("Label8", 376, 320, 36, 13, "ImStart:");
    row("lImStart", 424, 320, 35, 13, "-1.125");
    row("ServerBox", 448, 24, 241, 137, "Hier die Servernamen einsetzen\n(ein Name pro Zeile)");
    row("bStart", 448, 192, 57, 25, "bStart");
    row("bStop", 536, 192, 57, 25, "bStop");
    row("bConnect", 536, 0, 75, 25, "bConnect");
    row("BarIterMax", 456, 240, 241, 16, "");
    row("BarServersUsed", 576, 264, 121, 16, "");
    row("BarJobCount", 576, 296, 121, 16, "");
    row("bDirect", 632, 192, 57, 25, "bDirect");
    row("cLocal", 448, 164, 57, 17, "cLocal");
    row("cRecur", 528, 164, 57, 17, "cRecur");
    row("bReset", 624, 320, 75, 17, "bReset");
    row("cSetAll", 608, 164, 57, 17, "cSetAll");
}

// Labels keep their designed place and size themselves to their text.
void TestMainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    FormFixture f;
    auto* control = f.form().findChild<QWidget*>(name);
    QVERIFY(control);
    // Positions are relative to the parent, so the rows are valid only for direct children of the
    // form.
    QCOMPARE(control->parentWidget(), &f.form());
    QCOMPARE(textOf(control), text);
    if (qobject_cast<QLabel*>(control)) {
        QCOMPARE(control->pos(), geometry.topLeft());
        // The width and height in a label's row are not compared, since they depend on the font in
        // use: for Label1 only the position 448, 8 counts, not 75 by 13.
        QCOMPARE(control->size(), control->sizeHint());
        QVERIFY(control->width() >= control->fontMetrics().horizontalAdvance(text));
        QCOMPARE(control->focusPolicy(), Qt::NoFocus);
    } else {
        QCOMPARE(control->geometry(), geometry);
    }
}

// Walks Qt's circular focus chain once, starting at bStart, and notes the listed controls in the
// order they come up.
void TestMainWindow::tabOrder()
{
    FormFixture f;
    const QStringList expected = {"bStart", "bStop", "bConnect", "BarIterMax", "BarServersUsed", "BarJobCount",
                                  "bDirect", "cLocal", "cRecur", "bReset", "cSetAll", "ServerBox"};
    QStringList order;
    QWidget* start = f.form().bStart;
    QWidget* w = start;
    do {
        // The chain also runs through labels and inner widgets, which the name filter skips. The &
        // binds tighter than &&, so the focus flag is tested on its own.
        if (expected.contains(w->objectName()) && w->focusPolicy() & Qt::TabFocus)
            order.append(w->objectName());
        w = w->nextInFocusChain();
    } while (w != start && order.size() <= expected.size());
    QCOMPARE(order, expected);
    QCOMPARE(f.form().PaintBox1->focusPolicy(), Qt::NoFocus);
}

void TestMainWindow::window()
{
    FormFixture f;
    TForm1& form = f.form();
    QCOMPARE(form.windowTitle(), QStringLiteral("FernolClt"));
    QCOMPARE(form.size(), QSize(708, 342));
    // size() leaves out the window frame while frameGeometry() includes it, so the designed
    // position refers to the outer corner and the designed size to the inner area.
    QCOMPARE(form.frameGeometry().topLeft(), QPoint(168, 204));
    // This is the family the form asks for, not the one the system found, so the test passes where
    // the font is not installed. value(0) gives an empty string for an empty list.
    QCOMPARE(form.font().families().value(0), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pointSize(), 8);
    QCOMPARE(form.ServerBox->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

void TestMainWindow::scrollBarRanges_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("position");

    QTest::newRow("BarIterMax") << "BarIterMax" << 250 << 100000 << 250;
    QTest::newRow("BarServersUsed keeps its defaults") << "BarServersUsed" << 0 << 100 << 0;
    QTest::newRow("BarJobCount") << "BarJobCount" << 1 << 20 << 1;
}

void TestMainWindow::scrollBarRanges()
{
    QFETCH(QString, name);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, position);
    FormFixture f;
    auto* bar = f.form().findChild<forms::ScrollBar*>(name);
    QVERIFY(bar);
    QCOMPARE(bar->min(), min);
    QCOMPARE(bar->max(), max);
    QCOMPARE(bar->position(), position);
    QCOMPARE(bar->smallChange(), 1);
    // With a large change of 1, a click into the trough moves the bar as far as an arrow click
    // does.
    QCOMPARE(bar->largeChange(), 1);
    QCOMPARE(bar->orientation(), Qt::Horizontal);
}

void TestMainWindow::scrollBarHandlers_data()
{
    QTest::addColumn<QString>("bar");
    // "set N" from code, "step" an arrow click, "page" a trough click.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("stored");

    QTest::newRow("iteration depth from code") << "BarIterMax" << "set 1000" << "1000" << 1000;
    // 10 is clamped to 250, where the bar already stands, so nothing changes and no handler runs.
    // The row above left GlobalIterMax at 1000, so 250 also shows that a new form resets it.
    QTest::newRow("iteration depth not below 250") << "BarIterMax" << "set 10" << "keep" << 250;
    // 200000 is clamped too, but to a new position, so here the handler runs and shows the clamped
    // value.
    QTest::newRow("iteration depth not above 100000") << "BarIterMax" << "set 200000" << "100000" << 100000;
    QTest::newRow("iteration depth arrow click") << "BarIterMax" << "step" << "251" << 251;
    QTest::newRow("iteration depth trough click") << "BarIterMax" << "page" << "251" << 251;
    QTest::newRow("same position fires nothing") << "BarIterMax" << "set 250" << "keep" << 250;
    QTest::newRow("jobs per server") << "BarJobCount" << "set 7" << "7" << 7;
    QTest::newRow("jobs per server not above 20") << "BarJobCount" << "set 25" << "20" << 20;
    QTest::newRow("jobs per server not below 1") << "BarJobCount" << "set -3" << "keep" << 1;
    QTest::newRow("servers used") << "BarServersUsed" << "set 3" << "3" << 3;
}

// Each handler stores the position and shows it; "keep" means no handler ran, so a
// marker put into the label beforehand is still there.
void TestMainWindow::scrollBarHandlers()
{
    QFETCH(QString, bar);
    QFETCH(QString, action);
    QFETCH(QString, label);
    QFETCH(int, stored);
    FormFixture f;
    TForm1& form = f.form();
    auto* scrollBar = form.findChild<forms::ScrollBar*>(bar);
    forms::Label* shownIn = bar == "BarIterMax" ? form.lGlobalIterMax
        : bar == "BarJobCount"                   ? form.lJobCount
                                                 : form.lServersUsed;
    // A lambda, so that the value is read after the action and not when the bar is looked up.
    const auto storedValue = [&] {
        return bar == "BarIterMax" ? GlobalIterMax : bar == "BarJobCount" ? form.JobsPerServer : form.ServersUsed;
    };
    // BarServersUsed starts disabled; enabling the bar puts the rows on the same footing.
    scrollBar->setEnabled(true);
    shownIn->setCaption(QStringLiteral("marker"));

    // mid(4) skips the four characters of the prefix, so "set -3" gives -3.
    if (action.startsWith("set "))
        scrollBar->setPosition(action.mid(4).toInt());
    else if (action == "step")
        scrollBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else
        scrollBar->triggerAction(QAbstractSlider::SliderPageStepAdd);

    QCOMPARE(shownIn->text(), label == "keep" ? QStringLiteral("marker") : label);
    QCOMPARE(storedValue(), stored);
    QCOMPARE(scrollBar->position(), stored);
    QVERIFY(f.shown().isEmpty());
}

void TestMainWindow::stopOnlyResetsTimeAndAsksToStop()
{
    FormFixture f;
    TForm1& form = f.form();
    form.StopRequested = false;
    form.lTime->setCaption(QStringLiteral("0:00:01"));
    // The field changes without ShowRegion, so the label still says -2.267. Stop must neither
    // restore the field nor refresh the label, and both are checked below.
    form.ReStart = 0.5;
    form.ReStep = 0.25;
    form.ImStep = 0.25;
    image::setPixel(form.Image, 3, 4, image::RGB(1, 2, 3));
    const QImage before = form.Image.copy();

    // click() goes through the button's connection, so a handler that is not wired up fails the
    // test as well.
    form.bStop->click();

    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QCOMPARE(form.StopRequested, true);
    QCOMPARE(form.ReStart, 0.5);
    QCOMPARE(form.ReStep, 0.25);
    QCOMPARE(form.ImStep, 0.25);
    QCOMPARE(form.lReStart->text(), QStringLiteral("-2.267"));
    QCOMPARE(form.Image, before);
}

void TestMainWindow::resetRestoresHomeViewAndKeepsStepAndImage()
{
    FormFixture f;
    TForm1& form = f.form();
    form.StopRequested = false;
    form.lTime->setCaption(QStringLiteral("0:00:01"));
    form.ReStart = 0.125;
    form.ReEnd = 0.5;
    form.ImStart = 1e-20;
    form.ReStep = 0.001;
    // Puts the changed region into the labels. Without it they would still show the home view, and
    // the checks after Reset would prove nothing about them.
    form.ShowRegion();
    QCOMPARE(form.lImStart->text(), QStringLiteral("1E-20"));
    image::setPixel(form.Image, 0, 0, image::RGB(9, 9, 9));
    const QImage before = form.Image.copy();

    form.bReset->click();

    QCOMPARE(form.StopRequested, true);
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QCOMPARE(exact(form.ReStart), exact(-2.267));
    QCOMPARE(exact(form.ReEnd), exact(1.0));
    QCOMPARE(exact(form.ImStart), exact(-1.125));
    QCOMPARE(form.lReStart->text(), QStringLiteral("-2.267"));
    QCOMPARE(form.lReEnd->text(), QStringLiteral("1"));
    QCOMPARE(form.lImStart->text(), QStringLiteral("-1.125"));
    // Only the region goes back to the home view; the step keeps matching the image, which is
    // still the old one.
    QCOMPARE(form.ReStep, 0.001);
    QCOMPARE(form.Image, before);
}

void TestMainWindow::repaintShowsBitmap()
{
    FormFixture f;
    TForm1& form = f.form();
    // Drawing into the bitmap alone does not reach the screen surface, and the check that they
    // differ makes sure the later match comes from the repaint.
    image::fillRect(form.Image, 10, 10, 20, 20, image::RGB(200, 100, 50));
    QVERIFY(form.PaintBox1->surface() != form.Image);
    // repaint() paints before it returns, while update() would wait for the event loop.
    form.PaintBox1->repaint();
    QCOMPARE(form.PaintBox1->surface(), form.Image);
    QCOMPARE(form.PaintBox1->surface().pixel(15, 15), qRgb(200, 100, 50));
}

void TestMainWindow::closeRunsStop()
{
    FormFixture f;
    TForm1& form = f.form();
    form.StopRequested = false;
    form.lTime->setCaption(QStringLiteral("0:00:01"));
    // The form is read after closing, so close() may hide it but must not delete it.
    QVERIFY(form.close());
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QCOMPARE(form.StopRequested, true);
    QVERIFY(!form.isVisible());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
