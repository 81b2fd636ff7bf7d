#include "FernolCltU.h"

#include "OleErrors.h"
#include "PixelBuffer.h"
#include "CalcJob.h"
#include "VarArray.h"
#include "image/Drawing.h"
#include "numbers/Formats.h"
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
    CalcJob::Look look;
    const bool reached = Reach(entry, [&] { look = entry->Job().look(); });
    if (!reached)
        return;
    const int line = static_cast<int>(CalcObjects.indexOf(entry));
    if (line < 0)
        return;
    if (!look.Calculating)
        ServerBox->setLine(line, QStringLiteral("%1: Idle (%2 Jobs)").arg(entry->ServerName, QString::number(entry->JobCount)));
    else if (!look.Done)
        ServerBox->setLine(line, QStringLiteral("%1: Col %2, Line %3, Job %4")
                                     .arg(entry->ServerName, QString::number(look.ColStart), QString::number(look.CurLine),
                                          QString::number(entry->JobCount)));
    else
        CollectStrip(entry);
}

void TForm1::CollectStrip(TCalcObject* entry)
{
    CalcJob::Collected collected;
    const bool reached = Reach(entry, [&] {
        ++entry->JobCount;
        collected = entry->Job().collect();
    });
    const std::int32_t colStart = collected.ColStart;
    const std::int32_t cols = collected.Cols;
    const std::int32_t lines = collected.Lines;
    const ole::Variant& pixels = collected.Pixels;
    if (!reached)
        return;

    const ole::VarArrayConstLockGuard access(pixels);
    const std::int32_t needed = PixelBufferSize(cols, lines);
    if (access.size() < static_cast<std::size_t>(needed))
        throw ole::EVariantError("Pixel buffer too short: " + std::to_string(access.size()) + " bytes, "
                                 + std::to_string(needed) + " needed");

    // The server computes the next strip while this one is painted.
    SendNextJob(entry);
    if (!AnyCalculating())
        lTime->setCaption(numbers::timeToStr(numbers::now() - StartTime));

    const std::uint8_t* data = access.data();
    for (std::int32_t r = 0; r < lines; ++r) {
        for (std::int32_t c = 0; c < cols; ++c) {
            const auto colour = static_cast<image::COLORREF>(LoadPixelValue(data, cols, c, r));
            const std::int64_t x = std::int64_t{colStart} + c;
            if (x <= std::numeric_limits<int>::max()) {
                PaintBox1->setPixel(static_cast<int>(x), r, colour);
                image::setPixel(Image, static_cast<int>(x), r, colour);
            }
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
