/*
 * Follows the calculators from a timer and paints what they finish. A tick asks each entry for its
 * state; a finished strip is fetched, the calculator gets its next strip, and only then are the
 * pixels painted. Painting pumps messages after every pixel, so other handlers can change the list
 * in the middle of it, and what painting needs is copied out beforehand. Calls to a calculator go
 * through Reach, and after it returns false the entry no longer exists.
 */
#include "FernolCltU.h"

#include "OleErrors.h"
#include "PixelBuffer.h"
#include "SafeFernolCalc.h"
#include "VarArray.h"
#include "forms/Drawing.h"
#include "forms/Formats.h"
#include "forms/MessagePump.h"

#include <QPointer>

#include <limits>
#include <string>

namespace {

// The timer runs again however the tick ends.
class TimerRestart {
public:
    explicit TimerRestart(forms::Timer* timer) : timer_(timer) {}
    TimerRestart(const TimerRestart&) = delete;
    TimerRestart& operator=(const TimerRestart&) = delete;
    ~TimerRestart() { timer_->setEnabled(true); }

private:
    forms::Timer* timer_;
};

} // namespace

// Entries are held by guarded pointers: any handler may run while a strip is painted
// and remove entries (cLocal, a lost server); those are passed over.
void TForm1::Timer1Timer()
{
    // With cRecur unchecked the timer rests during the tick, so the messages pumped while painting
    // start no second one. With it checked, ticks nest and other calculators are polled during a
    // long paint.
    if (!cRecur->isChecked())
        Timer1->setEnabled(false);
    const TimerRestart restart(Timer1);
    const QList<QPointer<TCalcObject>> entries(CalcObjects.begin(), CalcObjects.end());
    for (const QPointer<TCalcObject>& entry : entries)
        if (entry)
            PollCalculator(entry);
}

void TForm1::PollCalculator(TCalcObject* entry)
{
    enum class State { Idle, Running, Finished };
    const SafeFernolCalc calc(entry->Calc);
    State state = State::Idle;
    std::int32_t colStart = 0;
    std::int32_t curLine = 0;
    const bool reached = Reach(entry, [&] {
        if (!calc.Calculating())
            return;
        curLine = calc.CurLine();
        const std::int32_t lines = calc.Lines();
        // A calculator that still reports Calculating but has reached Lines holds a strip to
        // collect: of 600 lines, CurLine 600 is finished and 599 is running.
        if (curLine >= lines) {
            state = State::Finished;
            return;
        }
        colStart = calc.ColStart();
        // Read again so that the line shown is the one reached after the calls in between.
        curLine = calc.CurLine();
        state = State::Running;
    });
    if (!reached)
        return;
    // The index in CalcObjects is also the line in ServerBox. It is looked up on each poll because
    // a lost calculator moves the later ones up.
    const int line = static_cast<int>(CalcObjects.indexOf(entry));
    if (line < 0)
        return;
    switch (state) {
    case State::Idle:
        ServerBox->setLine(line, QStringLiteral("%1: Idle (%2 Jobs)").arg(entry->ServerName, QString::number(entry->JobCount)));
        break;
    case State::Running:
        ServerBox->setLine(line, QStringLiteral("%1: Col %2, Line %3, Job %4")
                                     .arg(entry->ServerName, QString::number(colStart), QString::number(curLine),
                                          QString::number(entry->JobCount)));
        break;
    case State::Finished:
        CollectStrip(entry, calc);
        break;
    }
}

void TForm1::CollectStrip(TCalcObject* entry, const SafeFernolCalc& calc)
{
    std::int32_t colStart = 0;
    std::int32_t cols = 0;
    std::int32_t lines = 0;
    ole::Variant pixels;
    // Everything is read before SendNextJob, which overwrites the strip parameters in the
    // calculator.
    const bool reached = Reach(entry, [&] {
        ++entry->JobCount;
        calc.StopCalc();
        colStart = calc.ColStart();
        cols = calc.Cols();
        lines = calc.Lines();
        pixels = calc.VPixels();
    });
    if (!reached)
        return;
    // Must come before SendNextJob: if the calculator is lost there, a strip still on record would
    // be queued and computed a second time.
    Strips.Delivered(entry);

    const ole::VarArrayConstLockGuard access(pixels);
    const std::int32_t needed = PixelBufferSize(cols, lines);
    if (access.size() < static_cast<std::size_t>(needed))
        throw ole::EVariantError("Pixel buffer too short: " + std::to_string(access.size()) + " bytes, "
                                 + std::to_string(needed) + " needed");

    // The server computes the next strip while this one is painted.
    SendNextJob(entry);
    // Asked after the next strip went out; before that, this calculator would be idle between two
    // strips and the run could look finished.
    if (!AnyCalculating())
        lTime->setCaption(forms::timeToStr(forms::now() - StartTime));

    const std::uint8_t* data = access.data();
    for (std::int32_t r = 0; r < lines; ++r) {
        for (std::int32_t c = 0; c < cols; ++c) {
            const auto colour = static_cast<forms::COLORREF>(LoadPixelValue(data, cols, c, r));
            // The sum is formed in 64 bits because colStart near the int maximum plus c would
            // overflow; columns beyond int are not painted.
            const std::int64_t x = std::int64_t{colStart} + c;
            if (x <= std::numeric_limits<int>::max()) {
                PaintBox1->setPixel(static_cast<int>(x), r, colour);
                forms::setPixel(Image, static_cast<int>(x), r, colour);
            }
            // The entry may be deleted by a handler run here, so the loop uses only locals and
            // members of the form.
            forms::processMessages();
        }
    }
}

// Example: the first calculator answers idle, then the second is lost and its strip goes to the
// first, whose answer is now out of date. Each restart follows the removal of a calculator, which
// lets the loop end.
bool TForm1::AnyCalculating()
{
    // A calculator lost on the way may have handed its strip to one already asked:
    // then the walk starts again.
    for (;;) {
        bool restart = false;
        const QList<QPointer<TCalcObject>> entries(CalcObjects.begin(), CalcObjects.end());
        for (const QPointer<TCalcObject>& entry : entries) {
            if (!entry)
                continue;
            const SafeFernolCalc calc(entry->Calc);
            bool calculating = false;
            if (!Reach(entry, [&] { calculating = calc.Calculating(); })) {
                restart = true;
                break;
            }
            if (calculating)
                return true;
        }
        if (!restart)
            return false;
    }
}
