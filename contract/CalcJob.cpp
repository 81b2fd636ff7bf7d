/*
 * Drives one job through a calculator and keeps a copy of its parameters in held_ while another
 * calculator might have to take it over. send fills held_; collect, collectDone, stop and handBack
 * empty it.
 */
#include "CalcJob.h"

void CalcJob::send(const CalcParams& job, bool inOneBlock)
{
    // Dropped before the first call, so a throw halfway cannot leave the previous job for
    // handBack.
    held_.reset();
    if (inOneBlock) {
        calc_.SetAll(WriteCalcParams(job));
    } else {
        calc_.Set_ColStart(job.ColStart);
        calc_.Set_Cols(job.Cols);
        calc_.Set_Lines(job.Lines);
        calc_.Set_CurLine(job.CurLine);
        calc_.Set_ReStart(job.ReStart);
        calc_.Set_ImStart(job.ImStart);
        calc_.Set_ReStep(job.ReStep);
        calc_.Set_ImStep(job.ImStep);
        calc_.Set_IterMax(job.IterMax);
    }
    calc_.StartCalc();
    held_ = job;
}

CalcJob::Look CalcJob::look() const
{
    Look look;
    look.Calculating = calc_.Calculating();
    if (!look.Calculating)
        return look;
    look.CurLine = calc_.CurLine();
    look.Lines = calc_.Lines();
    look.Done = look.CurLine >= look.Lines;
    if (look.Done)
        return look;
    look.ColStart = calc_.ColStart();
    // Read again after ColStart, so it may be newer than the value Done was judged by, and may
    // even have reached Lines while Done is false.
    look.CurLine = calc_.CurLine();
    return look;
}

std::int32_t CalcJob::linesDone() const
{
    return calc_.CurLine();
}

CalcJob::Collected CalcJob::collect(bool placeHeld)
{
    Collected collected;
    calc_.StopCalc();
    if (placeHeld && held_) {
        collected.ColStart = held_->ColStart;
        collected.Cols = held_->Cols;
        collected.Lines = held_->Lines;
    } else {
        collected.ColStart = calc_.ColStart();
        collected.Cols = calc_.Cols();
        collected.Lines = calc_.Lines();
    }
    collected.Pixels = calc_.VPixels();
    // Only after VPixels has returned, so a throw above leaves the job to handBack.
    held_.reset();
    return collected;
}

CalcJob::Collected CalcJob::collectDone()
{
    Collected collected;
    if (held_) {
        collected.ColStart = held_->ColStart;
        collected.Cols = held_->Cols;
        collected.Lines = held_->Lines;
    }
    collected.Pixels = calc_.VPixels();
    held_.reset();
    return collected;
}

void CalcJob::stop()
{
    held_.reset();
    calc_.StopCalc();
}

std::optional<CalcParams> CalcJob::handBack()
{
    // Moving alone would leave held_ engaged; the exchange makes a second call return nothing.
    return std::exchange(held_, std::nullopt);
}
