#include "FernolServU.h"

#include "ChangeMark.h"
#include "ColumnSteps.h"
#include "FernolServ_COM.h"
#include "JobBuffer.h"

#include "EscapeCount.h"
#include "LittleEndian.h"
#include "NextCoordinate.h"
#include "PixelsAhead.h"
#include "SafeFernolCalc.h"
#include "StripOrigin.h"
#include "VarArray.h"
#include "FloatingPoint.h"
#include "forms/MessagePump.h"

void TServerForm::AppIdle(bool& Done)
{
    if (!PendingCalc.Empty())
        Calculate();
    Done = true;
}

// Computes the first waiting job to its end. Every value is read and written through
// the calculator's interface, exactly when a client's change is meant to take effect
// (the reads after each pixel skipped while one of our own calculators tells that
// nothing changed it, so they would answer the same), and messages are dispatched
// after every pixel so calls are served while it runs (after every 16th of those taken
// at once from the work ahead, nanoseconds apart).
// The pixels are computed ahead on the values last read, and each is used only if it
// was computed for the very point this loop reaches; while one is still in flight,
// only what reads is served. An error leaves the calculator as it is (Calculating
// still true) and goes to the idle handler's error display.
void TServerForm::Calculate()
{
    const SafeFernolCalc calc(PendingCalc.TakeFirst());
    if (!calc)
        return;
    // Calls that reach neither this calculator nor what its pixels read are served
    // while a pixel is in flight.
    const ole::ComPtr<ole::IUnknown> identity = calc.ptr().as<ole::IUnknown>();
    runningJob_ = identity.get();
    struct Running {
        const ole::IUnknown*& job;
        ~Running() { job = nullptr; }
    } running{runningJob_};
    // Flags left by whatever ran before are not this job's faults.
    faults::clearFloatingPoint();

    const std::int32_t cols = calc.Cols();
    const std::int32_t lines = calc.Lines();
    ole::Variant pixels = CreateJobBuffer(cols, lines, MaxJobBytes);

    bool completed = false;
    {
        ole::VarArrayLockGuard lock(pixels);
        std::uint8_t* out = lock.data();
        // Rows may grow if a client enlarges Cols: the buffer keeps its size.
        std::size_t room = lock.size() / 4;

        double im = calc.ImStart();
        const std::int32_t limit = calc.IterMax();
        const std::int32_t colStart = calc.ColStart();
        const double reStep = calc.ReStep();
        const double x0 = StripOrigin(calc.ReStart(), colStart, reStep);
        faults::checkFloatingPoint();
        const std::int32_t scale = ColourStep(limit);

        completed = true;
        const std::int32_t rows = calc.Lines();
        PixelsAhead ahead(limit, forms::serveReading, forms::servicePeriod());
        // Rows come with ImStep = ReStep from every client: the guess before the first
        // ImStep is read.
        ScanGuess guess{.rowStart = x0, .reStep = reStep, .imStep = reStep, .cols = 0, .rows = rows};
        ColumnSteps steps;
        // ReStep, Calculating and the queue are asked after every pixel unless the
        // calculator is one of ours and nothing changed it since they were asked last:
        // they would answer the same.
        const auto* own = dynamic_cast<const TFernolCalc*>(calc.ptr().get());
        ChangeMark reStepRead(own), calculatingRead(own);
        bool calculating = true;
        bool startedAgain = false;
        for (std::int32_t row = 0; row < rows; ++row) {
            double re = x0;
            calc.Set_CurLine(row);
            ShowCalcLine(row);
            const std::int32_t rowCols = calc.Cols();
            guess.cols = rowCols;
            for (std::int32_t col = 0; col < rowCols && room > 0; ++col) {
                guess.pixels = std::int64_t(room);
                const std::int32_t count = ahead.count(row, col, re, im, guess);
                LittleEndian::storeInt32(out, ColourValue(count, scale));
                out += 4;
                --room;
                if (reStepRead.mayHaveChanged()) [[unlikely]] {
                    guess.reStep = calc.ReStep();
                    reStepRead.read();
                }
                re = steps.next(col, re, guess.reStep);
                // Within a row only the count and the sum can raise a fault (reading the
                // status words costs more than the rest of the pixel); a row's first
                // pixel checks for what its start raised too.
                if (col == 0 || ahead.raisedFaults() || CoordinateMayHaveFaulted(re)) [[unlikely]]
                    faults::checkFloatingPoint();
                if (ahead.worthServing())
                    forms::processMessages();
                // A calculator started again meanwhile waits for a new job with new
                // values: this one must not be published as its result. Only its
                // StartCalc, a change it counts, puts it in the queue again.
                if (calculatingRead.mayHaveChanged()) [[unlikely]] {
                    calculating = calc.Calculating();
                    startedAgain = PendingCalc.Contains(calc.ptr().get());
                    calculatingRead.read();
                }
                if (!calculating || startedAgain) {
                    completed = false;
                    break;
                }
            }
            if (!completed)
                break;
            guess.imStep = calc.ImStep();
            im = NextCoordinate(im, guess.imStep);
            faults::checkFloatingPoint();
        }
        if (completed)
            calc.Set_CurLine(calc.Lines());
    }
    // No message is dispatched from the last CurLine to the result: a client that sees
    // the job complete finds its pixels.
    if (completed && calc.Calculating())
        calc.Set_VPixels(pixels);
    SetStatus(QStringLiteral("Idle"));
}
