/*
 * Gives the client tests a real, shown main window and an independent way to say what it should
 * paint. The constructor resets the process-wide settings before it builds the form, and the
 * destructor takes both down again. Expected images are computed pixel by pixel with the same
 * escape count and coordinate stepping helpers the tests' program uses, while the remaining
 * helpers drive the window through events.
 */
#include "FormFixture.h"

#include <QTimer>

#include "EscapeCount.h"
#include "NextCoordinate.h"
#include "RegionMath.h"
#include "FloatingPoint.h"
#include "numbers/Formats.h"

#include <QCoreApplication>
#include <QTest>

namespace {

QtMessageHandler previousHandler = nullptr;

// A captured drag ends outside the window on purpose; QTest warns about each such event.
void dropOutsideWindowWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("occurs outside target window")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

FormFixture::FormFixture()
    : shown_(std::make_shared<QStringList>())
    , recorder_([shown = shown_](const forms::MessageRequest& request) {
        // The list is held by shared pointer, so the handler and shown() see the same texts;
        // answering with the default button lets the code that asked go on without a person.
        shown->append(request.text);
        return request.defaultButton;
    })
{
    // Installed once per process: a second install would return this very handler as the previous
    // one, and it would then call itself without end.
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(dropOutsideWindowWarnings);
    faults::clearFloatingPoint();
    GlobalIterMax = 250;
    ZoomRect = TRect{};
    Dragging = false;
    numbers::setUserLocale(QLocale::c());
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    settle();
}

FormFixture::~FormFixture()
{
    Form1 = nullptr;
    form_.reset();
    numbers::resetUserLocale();
}

QRgb expectedPixel(double re, double im, std::int32_t limit)
{
    // At limit 250 an interior point gives 250 * 67108 = 16777000, or 0xFFFF28, read from the low
    // byte up as red 40, green 255, blue 255. At 256 it gives 256 * 65536 = 0x1000000, whose high
    // byte 1 means black.
    const std::uint32_t value = std::uint32_t(EscapeCount(re, im, limit)) * std::uint32_t(16777216 / limit);
    if (value >> 24 == 1)
        return qRgb(0, 0, 0);
    return qRgb(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

QImage expectedImage(double reStart, double reEnd, double imStart, int width, int height,
                     std::int32_t limit, int pixels)
{
    const double step = PixelStep(reStart, reEnd, width);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    double im = imStart;
    for (int y = 0; y < height; ++y) {
        double re = reStart;
        for (int x = 0; x < width; ++x) {
            if (pixels >= 0 && y * width + x >= pixels)
                return image;
            image.setPixel(x, y, expectedPixel(re, im, limit));
            re = NextCoordinate(re, step);
        }
        // Rows advance by the horizontal step, which keeps the pixels square.
        im = NextCoordinate(im, step);
    }
    return image;
}

void dragOn(QWidget* paintBox, QPoint from, QPoint to)
{
    QTest::mousePress(paintBox, Qt::LeftButton, {}, from);
    QTest::mouseMove(paintBox, to);
    QTest::mouseRelease(paintBox, Qt::LeftButton, {}, to);
}

void atDispatch(QObject* context, int count, std::function<void()> act)
{
    auto* timer = new QTimer(context);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, context, [timer, count, act = std::move(act), ticks = 0]() mutable {
        if (++ticks < count)
            return;
        // Stopped before the action runs, as every later tick would also have reached the count
        // and run it again.
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start();
}

void settle()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    // The second pass handles what the calls before it queued.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void activate(QWidget* window)
{
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}
