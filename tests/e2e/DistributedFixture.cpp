/*
 * Drives the client window inside the test process against server processes, and computes the
 * picture a run should give. A test calls startTcpServers, then connect with names from
 * machines(), then startAndWait. The waits pump events so that the form can work meanwhile, and
 * they judge progress by the form's own texts and by JobCount.
 */
#include "DistributedFixture.h"

#include "EscapeCount.h"
#include "NextCoordinate.h"
#include "StripOrigin.h"
#include "OleErrors.h"
#include "image/Drawing.h"
#include "FloatingPoint.h"
#include "numbers/Formats.h"

#include <QProcess>
#include <QTest>

// The handler answers each box with its default button, so no box waits for a user. shown_ must
// stay declared before recorder_, whose initializer copies it.
DistributedFixture::DistributedFixture()
    : shown_(std::make_shared<QStringList>())
    , recorder_([shown = shown_](const forms::MessageRequest& request) {
        shown->append(request.text);
        return request.defaultButton;
    })
{
    int exitCode = -1;
    QString output;
    if (!sandbox_.run({"-RegServer"}, &exitCode, &output) || exitCode != 0)
        qWarning("-RegServer failed: %s", qPrintable(output));
    keyFile_ = sandbox_.newKeyFile("access.key");
    qputenv("FERNOL_KEY_FILE", keyFile_.toLocal8Bit());

    // These settings are global to the process, so they are fixed before the form's constructor
    // runs.
    faults::clearFloatingPoint();
    GlobalIterMax = 250;
    numbers::setUserLocale(QLocale::c());
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    form_->show();
    if (!QTest::qWaitForWindowExposed(form_.get()))
        qWarning("the client window was not exposed");
}

DistributedFixture::~DistributedFixture()
{
    // The global pointer is cleared first so that it does not outlive the form, which goes while
    // recorder_ and sandbox_ still exist.
    Form1 = nullptr;
    form_.reset();
    numbers::resetUserLocale();
}

QString DistributedFixture::startTcpServers(int count)
{
    for (int i = 0; i < count; ++i) {
        const QString machine = QStringLiteral("127.0.0.1:%1").arg(ServerSandbox::freePort());
        servers_.append(sandbox_.start({"--listen", machine, "--key-file", keyFile_}));
        machines_.append(machine);
    }
    // Waiting starts only after the last server was launched, so they come up side by side. The
    // index counts from the start of the lists, so call this once per fixture.
    for (int i = 0; i < count; ++i) {
        const bool answers = pollUntil([&] {
            if (servers_[i]->state() == QProcess::NotRunning)
                return true;
            try {
                CoFernolCalc::CreateRemote(machines_[i]);
                return true;
            } catch (const ole::EOleSysError&) {
                return false;
            }
        });
        if (!answers || servers_[i]->state() == QProcess::NotRunning)
            return machines_[i] + " did not answer: " + QString::fromLocal8Bit(servers_[i]->readAll());
    }
    return {};
}

void DistributedFixture::connect(const QStringList& names)
{
    form_->ServerBox->setPlainText(names.join('\n'));
    form_->bConnectClick();
}

bool DistributedFixture::startAndWait(int strips, QString* failure)
{
    QTest::mouseClick(form_->bStart, Qt::LeftButton);
    bool early = false;
    const bool shown = pollUntil(
        [&] {
            // The click must already have put "---" here, or an older time would end the wait. The
            // sum is taken when the poll first sees another text: with 10 strips and a sum of 9,
            // early becomes true and the run fails.
            if (form_->lTime->text() == QLatin1String("---"))
                return false;
            early = jobCountSum() != strips;
            return true;
        },
        60000);
    if (!shown)
        *failure = "the run did not end; collected " + QString::number(jobCountSum());
    else if (early)
        *failure = "the elapsed time came at " + QString::number(jobCountSum()) + " strips";
    return shown && !early;
}

bool DistributedFixture::waitUntilIdle()
{
    // Memo line i belongs to entry i; with no entries the condition holds at once.
    return pollUntil([&] {
        for (int i = 0; i < form_->CalcObjects.size(); ++i)
            if (!form_->ServerBox->line(i).contains(QLatin1String(": Idle (")))
                return false;
        return true;
    });
}

int DistributedFixture::jobCountSum() const
{
    int sum = 0;
    for (const TCalcObject* entry : form_->CalcObjects)
        sum += entry->JobCount;
    return sum;
}

QImage ExpectedImage(double reStart, double imStart, double step, int width, int height, int colsPerJob,
                     std::int32_t limit)
{
    QImage image(width, height, QImage::Format_RGB32);
    const std::int32_t scale = ColourStep(limit);
    // With width 10 and colsPerJob 4 the strips start at 0, 4 and 8 and have 4, 4 and 2 columns.
    // colsPerJob must be positive, or the loop would not advance.
    for (int colStart = 0; colStart < width; colStart += colsPerJob) {
        const double x0 = StripOrigin(reStart, colStart, step);
        const int cols = std::min(colsPerJob, width - colStart);
        double im = imStart;
        for (int y = 0; y < height; ++y) {
            double re = x0;
            for (int c = 0; c < cols; ++c) {
                const auto colour = static_cast<image::COLORREF>(ColourValue(EscapeCount(re, im, limit), scale));
                image.setPixel(colStart + c, y, image::colorRefToRgb(colour));
                re = NextCoordinate(re, step);
            }
            im = NextCoordinate(im, step);
        }
    }
    return image;
}
