#include "ExactDouble.h"
#include "FormFixture.h"

#include "NextCoordinate.h"
#include "SlowOrbits.h"

#include <QTest>
#include <QTimer>

#include <limits>
#include <random>

namespace {

constexpr double HomeStep = 0.0076870588235294114; // (1 - -2.267) / 425
constexpr QRgb White = qRgb(255, 255, 255);

QImage homeImage(int limit, int pixels = -1)
{
    return expectedImage(-2.267, 1.0, -1.125, 425, 305, limit, pixels);
}

// A view at the cusp whose every pixel takes thousands of passes at SlowLimit in every
// kernel (SlowOrbits.h), so that a run lasts seconds whatever the kernel's speed.
constexpr int SlowLimit = 20000;
constexpr double SlowReStart = slow::StartAround(slow::CuspRe, 425);
constexpr double SlowReEnd = SlowReStart + 425 * slow::SlowStep;
constexpr double SlowImStart = slow::StartAround(slow::CuspIm, 305);

void showSlowView(TForm1& form)
{
    form.ReStart = SlowReStart;
    form.ReEnd = SlowReEnd;
    form.ImStart = SlowImStart;
    form.BarIterMax->setPosition(SlowLimit);
}

QImage slowImage(int pixels)
{
    return expectedImage(SlowReStart, SlowReEnd, SlowImStart, 425, 305, SlowLimit, pixels);
}

// The home view with the step read as `newStep` from the pixel after `changedAfter`
// (counted in row order) on: each pixel's coordinate is the last one plus the step as
// read then, each row starting at ReStart.
QImage homeImageWithStep(int limit, int changedAfter, double newStep)
{
    QImage image(425, 305, QImage::Format_RGB32);
    double step = HomeStep;
    double im = -1.125;
    int pixel = 0;
    for (int y = 0; y < 305; ++y) {
        double re = -2.267;
        for (int x = 0; x < 425; ++x) {
            image.setPixel(x, y, expectedPixel(re, im, limit));
            re = NextCoordinate(re, step);
            if (pixel++ == changedAfter)
                step = newStep;
        }
        im = NextCoordinate(im, HomeStep);
    }
    return image;
}

// Index, in row order, of the first pixel that differs from `expected`; -1 if none.
int firstDifference(const QImage& actual, const QImage& expected)
{
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return y * expected.width() + x;
    return -1;
}

// Number of leading pixels (in row order) that are not white.
int paintedPrefix(const QImage& image)
{
    for (int i = 0; i < image.width() * image.height(); ++i)
        if (image.pixel(i % image.width(), i / image.width()) == White)
            return i;
    return image.width() * image.height();
}

bool isTimeText(const QString& text)
{
    return !text.isEmpty() && text != QLatin1String("---") && text != QLatin1String("Direct...")
        && text.contains(QLatin1Char(':'));
}

} // namespace

class TestDirect : public QObject {
    Q_OBJECT
private slots:
    void rendersEveryPixelOnBitmapAndScreen_data();
    void rendersEveryPixelOnBitmapAndScreen();
    void knownColours_data();
    void knownColours();
    void clearsAZoomFrame();
    void stopEndsTheRunAtAPixel_data();
    void stopEndsTheRunAtAPixel();
    void stepChangedMidRunTakesEffectAtTheNextPixel_data();
    void stepChangedMidRunTakesEffectAtTheNextPixel();
    void limitIsTakenAtTheStart();
    void nestedRunCompletesThenOuterResumes();
    void aCopyTakenMidRunKeepsItsPixels();
    void closingTheWindowEndsTheRun();
    void zeroStepPaintsOnePointsColour();
    void faultInAPixelIsShownAndNotPainted();
};

void TestDirect::rendersEveryPixelOnBitmapAndScreen_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("limit 250") << 250;
    QTest::newRow("limit 256: interior is palette black") << 256;
    QTest::newRow("limit 1000") << 1000;
}

void TestDirect::rendersEveryPixelOnBitmapAndScreen()
{
    QFETCH(int, limit);
    FormFixture f;
    TForm1& form = f.form();
    form.BarIterMax->setPosition(limit);
    QCOMPARE(GlobalIterMax, limit);

    form.bDirect->click();

    const QImage expected = homeImage(limit);
    QCOMPARE(firstDifference(form.Image, expected), -1);
    QCOMPARE(firstDifference(form.PaintBox1->surface(), expected), -1);
    QCOMPARE(exact(form.ReStep), exact(HomeStep));
    QCOMPARE(exact(form.ImStep), exact(HomeStep));
    QCOMPARE(form.StopRequested, false);
    QVERIFY2(isTimeText(form.lTime->text()), qPrintable(form.lTime->text()));
    QVERIFY(form.StartTime > 0);
    QVERIFY(f.shown().isEmpty());
}

void TestDirect::knownColours_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QRgb>("colour");

    // Column 295 lies at Re ~ 0.0007, row 146 at Im ~ -0.0027: inside the set.
    QTest::newRow("top-left corner escapes at once") << 250 << QPoint(0, 0) << qRgb(36, 6, 1);
    QTest::newRow("interior at 250") << 250 << QPoint(295, 146) << qRgb(40, 255, 255);
    QTest::newRow("interior at 256 is black") << 256 << QPoint(295, 146) << qRgb(0, 0, 0);
    QTest::newRow("top-left at 256") << 256 << QPoint(0, 0) << qRgb(0, 0, 1);
}

void TestDirect::knownColours()
{
    QFETCH(int, limit);
    QFETCH(QPoint, pixel);
    QFETCH(QRgb, colour);
    FormFixture f;
    TForm1& form = f.form();
    form.BarIterMax->setPosition(limit);
    form.bDirect->click();
    QCOMPARE(form.Image.pixel(pixel), colour);
    QCOMPARE(form.PaintBox1->surface().pixel(pixel), colour);
}

void TestDirect::clearsAZoomFrame()
{
    FormFixture f;
    TForm1& form = f.form();
    form.PaintBox1MouseDown(forms::MouseButton::Left, 10, 10);
    form.PaintBox1MouseMove(400, 300);
    form.PaintBox1MouseUp(forms::MouseButton::Left, 400, 300);
    form.bReset->click();
    form.bDirect->click();
    QCOMPARE(firstDifference(form.Image, homeImage(250)), -1);
}

void TestDirect::stopEndsTheRunAtAPixel_data()
{
    QTest::addColumn<bool>("slowView");
    QTest::addColumn<int>("dispatches");
    QTest::addColumn<QString>("how");

    // The first pass of message processing comes after pixel (0, 0).
    QTest::newRow("bStop after the first pixel of the home view") << false << 1 << "bStop";
    // Moments from a seeded generator, counted in dispatches, inside a run of seconds.
    std::mt19937 random(11);
    for (const char* how : {"bStop", "bReset", "press"})
        for (int i = 0; i < 2; ++i) {
            const int dispatches = 2 + int(random() % 20);
            QTest::addRow("%s at dispatch %d of a slow run", how, dispatches) << true << dispatches << QString(how);
        }
}

// Whatever stops the run sees exactly the pixels committed before it, on the bitmap
// and on the screen, and none is painted after it: pixels computed ahead never show.
void TestDirect::stopEndsTheRunAtAPixel()
{
    QFETCH(bool, slowView);
    QFETCH(int, dispatches);
    QFETCH(QString, how);
    FormFixture f;
    TForm1& form = f.form();
    if (slowView)
        showSlowView(form);
    QImage atStop, screenAtStop;
    double runStep = 0;
    atDispatch(&form, dispatches, [&form, how, &atStop, &screenAtStop, &runStep] {
        runStep = form.ReStep;
        if (how == QLatin1String("bStop"))
            form.bStop->click();
        else if (how == QLatin1String("bReset"))
            form.bReset->click();
        else
            form.PaintBox1MouseDown(forms::MouseButton::Left, 5, 5);
        atStop = form.Image.copy();
        screenAtStop = form.PaintBox1->surface().copy();
    });

    form.bDirect->click();

    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QCOMPARE(form.StopRequested, true);
    QCOMPARE(firstDifference(form.Image, atStop), -1);
    QCOMPARE(firstDifference(screenAtStop, atStop), -1);
    const int painted = paintedPrefix(form.Image);
    QVERIFY(painted >= 1);
    QVERIFY(painted < 425 * 305);
    if (dispatches == 1)
        QCOMPARE(painted, 1);
    // The zoom frame of the press is drawn on top; compare without it.
    if (how == QLatin1String("press"))
        form.DrawZoomFrame();
    QCOMPARE(firstDifference(form.Image, slowView ? slowImage(painted) : homeImage(250, painted)), -1);
    QCOMPARE(exact(form.ReStep), exact(runStep));
    if (!slowView)
        QCOMPARE(exact(form.ReStep), exact(HomeStep));
    QVERIFY(f.shown().isEmpty());
}

void TestDirect::stepChangedMidRunTakesEffectAtTheNextPixel_data()
{
    // The change comes with the run's first dispatches of events (atDispatch).
    QTest::addColumn<int>("dispatches");
    QTest::newRow("at the first dispatch") << 1;
    QTest::newRow("at the second") << 2;
    QTest::newRow("at the third") << 3;
}

// A handler between two pixels changes ReStep, which the run reads after every pixel:
// the pixels it saw are the ones with the old step, every later one has the new, and
// none computed ahead on the old step is painted.
void TestDirect::stepChangedMidRunTakesEffectAtTheNextPixel()
{
    QFETCH(int, dispatches);
    FormFixture f;
    TForm1& form = f.form();
    const double newStep = HomeStep * 0.75;
    int seen = -1;
    atDispatch(&form, dispatches, [&] {
        seen = paintedPrefix(form.Image);
        form.ReStep = newStep;
    });
    form.bDirect->click();
    QVERIFY2(seen >= 1 && seen < 425 * 305, qPrintable(QString::number(seen)));
    QCOMPARE(firstDifference(form.Image, homeImageWithStep(250, seen - 1, newStep)), -1);
}

void TestDirect::limitIsTakenAtTheStart()
{
    FormFixture f;
    TForm1& form = f.form();
    QTimer::singleShot(0, &form, [&form] { form.BarIterMax->setPosition(1000); });
    form.bDirect->click();
    QCOMPARE(GlobalIterMax, 1000);
    QCOMPARE(form.lGlobalIterMax->text(), QStringLiteral("1000"));
    QCOMPARE(firstDifference(form.Image, homeImage(250)), -1);
    QVERIFY(isTimeText(form.lTime->text()));
}

// A second press during the run renders everything anew with the new limit; then the
// first run goes on from its next pixel with its own limit and shows the time.
// A handler's copy of the bitmap shares its data until the run writes again: the run
// must write to a copy of its own, not into the handler's.
void TestDirect::aCopyTakenMidRunKeepsItsPixels()
{
    FormFixture f;
    TForm1& form = f.form();
    QImage shared, frozen;
    atDispatch(&form, 1, [&] {
        shared = form.Image;
        frozen = form.Image.copy();
    });

    form.bDirect->click();

    QCOMPARE(paintedPrefix(frozen), 1);
    QCOMPARE(firstDifference(shared, frozen), -1);
    QCOMPARE(firstDifference(form.Image, homeImage(250)), -1);
    QVERIFY(f.shown().isEmpty());
}

void TestDirect::nestedRunCompletesThenOuterResumes()
{
    FormFixture f;
    TForm1& form = f.form();
    double outerStart = 0;
    QString timeAfterInner;
    QImage afterInner;
    QTimer::singleShot(0, &form, [&] {
        outerStart = form.StartTime;
        form.BarIterMax->setPosition(256);
        form.bDirect->click();
        afterInner = form.Image.copy();
        timeAfterInner = form.lTime->text();
    });

    form.bDirect->click();

    QCOMPARE(firstDifference(afterInner, homeImage(256)), -1);
    QVERIFY(isTimeText(timeAfterInner));
    // Pixel (0, 0) is the inner run's; every later one the outer run's, at 250.
    QImage expected = homeImage(250);
    expected.setPixel(0, 0, homeImage(256).pixel(0, 0));
    QCOMPARE(firstDifference(form.Image, expected), -1);
    QCOMPARE(firstDifference(form.PaintBox1->surface(), expected), -1);
    QVERIFY(isTimeText(form.lTime->text()));
    QVERIFY(form.StartTime >= outerStart);
    QVERIFY(f.shown().isEmpty());
}

void TestDirect::closingTheWindowEndsTheRun()
{
    FormFixture f;
    TForm1& form = f.form();
    showSlowView(form);
    atDispatch(&form, 5, [&form] { form.close(); });
    form.bDirect->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QVERIFY(paintedPrefix(form.Image) < 425 * 305);
}

// A zoom before any rendering leaves a step of 0: every pixel shows the corner's colour.
void TestDirect::zeroStepPaintsOnePointsColour()
{
    FormFixture f;
    TForm1& form = f.form();
    form.ReEnd = form.ReStart;
    form.bDirect->click();
    QCOMPARE(form.ReStep, 0.0);
    QImage expected(425, 305, QImage::Format_RGB32);
    expected.fill(qRgb(36, 6, 1));
    QCOMPARE(firstDifference(form.Image, expected), -1);
}

void TestDirect::faultInAPixelIsShownAndNotPainted()
{
    FormFixture f;
    TForm1& form = f.form();
    form.ReStart = -1e300;
    form.ReEnd = 1e300;
    form.ImStart = 0;
    form.bDirect->click();
    QCOMPARE(f.shown(), QStringList{QStringLiteral("Floating point overflow")});
    QCOMPARE(form.Image.pixel(0, 0), White);
    QCOMPARE(form.lTime->text(), QStringLiteral("Direct..."));

    // The window goes on: the home view renders again.
    form.bReset->click();
    form.bDirect->click();
    QCOMPARE(f.shown().size(), 1);
    QCOMPARE(firstDifference(form.Image, homeImage(250)), -1);
}

QTEST_MAIN(TestDirect)
#include "tst_direct.moc"
