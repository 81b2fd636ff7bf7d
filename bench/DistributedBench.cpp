#include "Subcommand.h"

#include "BenchOptions.h"
#include "RunMeasure.h"
#include "BenchServers.h"
#include "Statistics.h"
#include "StripKernel.h"

#include "FernolCltU.h"
#include "PixelStep.h"
#include "forms/Dialogs.h"
#include "image/Drawing.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Help =
    "Usage: fernol-bench distributed [--repeat N] [--jobs-one N] [--jobs-four N]\n"
    "                                [--recur 0|1] [--limit N] [--tick MS] [--deep 0|1]\n"
    "                                [--server PATH]\n"
    "Times whole renderings of the home view (425 x 305 pixels, limit 2000 or N; with\n"
    "--deep 1 the boundary at the cusp c = 1/4, 4e-10 wide from 0.25 - 2e-10 + 0i,\n"
    "where every pixel takes the limit's passes, none ending early on a cycle) in\n"
    "the real client window on the offscreen platform: (a) Direct, (b) one calculation\n"
    "server, (c) four servers. Four real FernolServ processes are started, each by\n"
    "hand on its own free loopback port with one fresh access key and its own private\n"
    "registry and runtime folder, and killed at the end; the window connects to all\n"
    "four by name (bConnect). A server run goes from bStartClick until the tick that\n"
    "paints the last strip has returned (lTime then shows the time), with\n"
    "BarServersUsed at 1 or 4 and BarJobCount at the jobs per server given (default\n"
    "1: each server's strip waits for a tick only once; more strips wait for more\n"
    "ticks, which costs more than uneven strips gain). cSetAll is checked (one call per job);\n"
    "cRecur is checked unless --recur 0 (ticks keep their rhythm while a tick paints).\n"
    "Every server run's image must equal its strips computed here with the engine's\n"
    "arithmetic, and no message may be shown, or the benchmark fails. A finished strip\n"
    "waits for the next tick, so run r of N starts (r + 0.5) / N of a tick period\n"
    "after a tick, spreading Start evenly over the period as a user's click falls.\n"
    "Each is run N times (default 4) after one warm-up run; the medians are printed\n"
    "with the speedups 'one-server/direct: VALUE' and last 'four/one: VALUE'.\n"
    "--tick MS sets Timer1's interval instead of the window's own 200 ms, to show what\n"
    "the polling period costs.\n"
    "--server PATH runs that FernolServ instead of the one built with this program.\n";

constexpr int Servers = 4;
constexpr int RunDeadlineMs = 600000;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every box the window would show is recorded instead: any of them spoils the run.
class MessageLog {
public:
    // Answering with the default button lets the window's code go on without a user. The handler
    // keeps this object's address, so the log must stay where it is. Being declared after
    // messages_, handler_ is destroyed before the list it writes to.
    MessageLog()
        : handler_([this](const forms::MessageRequest& request) {
            messages_.push_back(request.text.toStdString());
            return request.defaultButton;
        })
    {
    }

    void check(const char* when) const
    {
        if (!messages_.empty())
            throw EBenchError(std::string("the window said during ") + when + ": " + messages_.front());
    }

private:
    std::vector<std::string> messages_;
    forms::ScopedDialogHandler handler_;
};

// The region a run renders, as the window's three numbers.
struct View {
    double ReStart = -2.267;
    double ReEnd = 1.0;
    double ImStart = -1.125;
};

// Orbits there creep for some 1e9 passes before they escape or settle.
const View DeepView{0.25 - 2e-10, 0.25 + 2e-10, 0.0};

// As Reset does, to the view's region.
void showView(TForm1& form, const View& view)
{
    form.bStopClick();
    form.ReStart = view.ReStart;
    form.ReEnd = view.ReEnd;
    form.ImStart = view.ImStart;
    form.ShowRegion();
}

double runDirect(TForm1& form, const View& view)
{
    showView(form, view);
    const auto start = Clock::now();
    form.bDirectClick();
    return secondsSince(start);
}

void connect(TForm1& form, const QStringList& machines)
{
    form.ServerBox->clearLines();
    for (const QString& machine : machines)
        form.ServerBox->addLine(machine);
    form.bConnectClick();
    if (form.CalcObjects.size() != machines.size())
        throw EBenchError("the window connected " + std::to_string(form.CalcObjects.size()) + " of "
                          + std::to_string(machines.size()) + " servers");
}

// Time of the last Timer1 tick: the window's own handler runs, and the moment is noted.
class TickWatch {
public:
    // Takes the place of the window's Timer1 handler and calls it from here, so the window works
    // as before. The new handler refers to this object and to the form, so neither may move or go
    // away while the timer can tick.
    explicit TickWatch(TForm1& form)
    {
        form.Timer1->setOnTimer([this, &form] {
            last_ = Clock::now();
            form.Timer1Timer();
            if (timing_)
                durations_.push_back(secondsSince(last_));
        });
    }

    // Times every tick's handler from now on.
    void startTiming()
    {
        timing_ = true;
        durations_.clear();
    }
    const std::vector<double>& durations() const { return durations_; }

    // Pumps events until `offset` after a tick that comes from now on.
    void waitPastTick(Clock::duration offset) const
    {
        // The last tick may be long past, so a new one is awaited first. Its time is then copied,
        // since further ticks during the second wait would move last_ and push the goal away.
        const auto before = last_;
        waitUntil([&] { return last_ != before; });
        const auto tick = last_;
        waitUntil([&] { return Clock::now() - tick >= offset; });
    }

private:
    template <typename Condition>
    static void waitUntil(Condition condition)
    {
        QDeadlineTimer deadline(RunDeadlineMs);
        while (!condition()) {
            if (deadline.hasExpired())
                throw EBenchError("Timer1 did not tick");
            // Timer ticks arrive only while events are processed, so each pass handles them before
            // it sleeps. The sleep keeps the wait from using a whole core, at the price of
            // noticing the condition slightly late.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(200);
        }
    }

    Clock::time_point last_;
    bool timing_ = false;
    std::vector<double> durations_;
};

// One run from Start to the last strip painted. The tick that collects the last strip
// shows the time and then paints it, so the run is over when lTime leaves "---" and
// control is back here, outside every handler. A strip waits for the next tick to be
// collected, so where Start falls between two ticks matters: `phase` (0 to 1) places
// it, and the runs spread it evenly.
double runServers(TForm1& form, const View& view, const TickWatch& ticks, const MessageLog& messages, double phase,
                  int serversUsed, int jobsPerServer)
{
    showView(form, view);
    messages.check("Stop and Reset");
    form.BarServersUsed->setPosition(serversUsed);
    form.BarJobCount->setPosition(jobsPerServer);
    if (form.ServersUsed != serversUsed || form.JobsPerServer != jobsPerServer)
        throw EBenchError("the scroll bars did not take " + std::to_string(serversUsed) + " servers and "
                          + std::to_string(jobsPerServer) + " jobs per server (they show "
                          + std::to_string(form.ServersUsed) + " and " + std::to_string(form.JobsPerServer) + ")");
    ticks.waitPastTick(std::chrono::microseconds(long(phase * form.Timer1->interval() * 1000)));
    const QString idle = QStringLiteral("---");
    const auto start = Clock::now();
    form.bStartClick();
    QDeadlineTimer deadline(RunDeadlineMs);
    // Sleeps until an event comes (the form's own, or this wake-up to look at the
    // deadline): the window's process must not take a core the servers need.
    // processEvents with a time limit never waits, so it would spin.
    QTimer wake;
    wake.start(50);
    while (form.lTime->caption() == idle) {
        messages.check("a run");
        if (deadline.hasExpired()) {
            form.bStopClick();
            throw EBenchError("the run did not end within " + std::to_string(RunDeadlineMs / 1000) + " s");
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return secondsSince(start);
}

// The picture a server run must give: each strip computed here as the engine does.
// Strips that begin past column 0 start from ReStart + ColStart x ReStep, not from
// ColStart additions of the step as Direct does, so a few boundary pixels may differ
// from Direct's picture; a single strip from column 0 equals it.
QImage expectedImage(const View& view, int width, int height, std::int32_t limit, int serversUsed, int jobsPerServer)
{
    QImage image = image::newBitmap(width, height);
    const int colsPerJob = width / (serversUsed * jobsPerServer) + 1;
    CalcParams job = HomeViewJob(limit);
    job.ReStart = view.ReStart;
    job.ImStart = view.ImStart;
    job.ReStep = PixelStep(view.ReStart, view.ReEnd, width);
    job.ImStep = job.ReStep;
    job.Lines = height;
    std::vector<std::int32_t> colours;
    for (int colStart = 0; colStart < width; colStart += colsPerJob) {
        job.ColStart = colStart;
        job.Cols = std::min(colsPerJob, width - colStart);
        ComputeStrip(job, colours);
        for (int r = 0; r < job.Lines; ++r)
            for (int c = 0; c < job.Cols; ++c)
                image::setPixel(image, colStart + c, r,
                                static_cast<image::COLORREF>(colours[std::size_t(r) * std::size_t(job.Cols) + std::size_t(c)]));
    }
    return image;
}

// How many pixels differ, and where.
struct Difference {
    long pixels = 0;
    int firstX = 0, firstY = 0, minX = 0, maxX = 0;
};

Difference compareImages(const QImage& image, const QImage& expected)
{
    Difference d;
    // These start values lie beyond both ends, so the first differing pixel sets both. Without a
    // difference they stay at the width and -1 and mean nothing.
    d.minX = expected.width();
    d.maxX = -1;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (image.pixel(x, y) == expected.pixel(x, y))
                continue;
            // Rows are scanned from the top, so the first difference is the topmost one, and minX
            // may lie further left. Differences at (108, 0) and (54, 3) give first (108, 0), minX
            // 54 and maxX 108.
            if (d.pixels++ == 0) {
                d.firstX = x;
                d.firstY = y;
            }
            d.minX = std::min(d.minX, x);
            d.maxX = std::max(d.maxX, x);
        }
    }
    return d;
}

void expectImage(const QImage& image, const QImage& expected, const char* run)
{
    const Difference d = compareImages(image, expected);
    if (d.pixels > 0)
        throw EBenchError(std::string("the image of ") + run + " differs from the strips computed here in "
                          + std::to_string(d.pixels) + " pixels of columns " + std::to_string(d.minX) + " to "
                          + std::to_string(d.maxX) + ", first at (" + std::to_string(d.firstX) + ", "
                          + std::to_string(d.firstY) + ")");
}

int measure(long repeat, long jobsOne, long jobsFour, bool recur, std::int32_t limit, long tickMs, bool deep,
            const QString& serverPath)
{
    const View view = deep ? DeepView : View{};
    BenchServers servers(serverPath);
    servers.start(Servers);

    MessageLog messages;
    TForm1 form;
    TickWatch ticks(form);
    form.show();
    QCoreApplication::processEvents();
    form.BarIterMax->setPosition(limit);
    if (GlobalIterMax != limit)
        throw EBenchError("the iteration bar did not take the limit " + std::to_string(limit));
    if (tickMs > 0)
        form.Timer1->setInterval(int(tickMs));
    form.cSetAll->setChecked(true);
    form.cRecur->setChecked(recur);
    const int width = form.PaintBox1->width();
    const int height = form.PaintBox1->height();
    // Computed before connecting: nothing keeps the connections alive meanwhile, and at
    // high limits this takes longer than a server waits for a silent client.
    const QImage expectedOne = expectedImage(view, width, height, limit, 1, int(jobsOne));
    const QImage expectedFour = expectedImage(view, width, height, limit, Servers, int(jobsFour));
    connect(form, servers.machines());
    messages.check("Connect");
    runDirect(form, view);
    const QImage direct = form.Image.copy();
    runServers(form, view, ticks, messages, 0.5, 1, int(jobsOne));
    expectImage(form.Image, expectedOne, "one server");
    runServers(form, view, ticks, messages, 0.5, Servers, int(jobsFour));
    expectImage(form.Image, expectedFour, "four servers");
    messages.check("the warm-up runs");

    ticks.startTiming();
    std::vector<double> directTimes, oneTimes, fourTimes;
    for (long r = 0; r < repeat; ++r) {
        const double phase = (double(r) + 0.5) / double(repeat);
        directTimes.push_back(runDirect(form, view));
        oneTimes.push_back(runServers(form, view, ticks, messages, phase, 1, int(jobsOne)));
        expectImage(form.Image, expectedOne, "one server");
        fourTimes.push_back(runServers(form, view, ticks, messages, phase, Servers, int(jobsFour)));
        expectImage(form.Image, expectedFour, "four servers");
    }
    messages.check("the runs");

    const double d = Median(directTimes);
    const double one = Median(oneTimes);
    const double four = Median(fourTimes);
    auto list = [](const std::vector<double>& times) {
        std::string text;
        for (double t : times)
            text += (text.empty() ? "" : " ") + std::to_string(int(t * 1e3 + 0.5));
        return text;
    };
    std::printf("view: %s, %d x %d pixels, limit %d, %ld runs each; cores: %d; Timer1 every %d ms, cRecur %s, "
                "cSetAll checked\n",
                deep ? "the cusp" : "home", form.PaintBox1->width(), form.PaintBox1->height(), limit, repeat, QThread::idealThreadCount(),
                form.Timer1->interval(), recur ? "checked" : "unchecked");
    std::printf("direct: %.1f ms (runs: %s ms)\n", d * 1e3, list(directTimes).c_str());
    std::printf("one server, %ld jobs: %.1f ms (runs: %s ms)\n", jobsOne, one * 1e3, list(oneTimes).c_str());
    std::printf("four servers, %ld jobs each: %.1f ms (runs: %s ms)\n", jobsFour, four * 1e3,
                list(fourTimes).c_str());
    const Difference fromDirect = compareImages(expectedFour, direct);
    std::printf("Timer1Timer: %zu ticks, median %.2f ms, worst %.2f ms (a collecting tick also paints its strip)\n",
                ticks.durations().size(), Median(ticks.durations()) * 1e3, Maximum(ticks.durations()) * 1e3);
    std::printf("images: every server run equals its strips computed here; Direct's differs from the four "
                "servers' in %ld pixels (strips past column 0 start from ReStart + ColStart x ReStep)\n",
                fromDirect.pixels);
    std::printf("one-server/direct: %.3f\n", one / d);
    std::printf("four/one: %.3f\n", one / four);
    return 0;
}

int run(int argc, char** argv)
{
    long repeat = 4;
    long jobsOne = 1;
    long jobsFour = 1;
    long recur = 1;
    long limit = 2000;
    long tickMs = 0;
    long deep = 0;
    QString serverPath;
    if (!ParseBenchOptions(argc, argv,
                           {{"--repeat", &repeat, 1, 100},
                            {"--jobs-one", &jobsOne, 1, 20},
                            {"--jobs-four", &jobsFour, 1, 20},
                            {"--recur", &recur, 0, 1},
                            {"--limit", &limit, 250, 100000},
                            {"--tick", &tickMs, 1, 10000},
                            {"--deep", &deep, 0, 1},
                            {.name = "--server", .path = &serverPath}}))
        return 2;

    // Always offscreen: a desktop's compositor would add its own, varying cost.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return RunMeasure<QApplication>(argv[0], "distributed", [&] { return measure(repeat, jobsOne, jobsFour, recur != 0, std::int32_t(limit), tickMs, deep != 0, serverPath); });
}

} // namespace

const Subcommand DistributedBench{"distributed", "Direct, one server and four servers in the client window", Help,
                                  run};
