#include "FernolCltU.h"

#include "RegionMath.h"

#include "CalcJob.h"
#include "image/Drawing.h"
#include "FloatingPoint.h"
#include "numbers/Formats.h"

#include <QPointer>


void TForm1::bStartClick()
{
    if (CalcObjects.isEmpty())
        return;
    bStopClick();
    if (CalcObjects.isEmpty())
        return; // Stop found every calculator lost
    image::fillRect(Image, 0, 0, Image.width(), Image.height(), image::RGB(255, 255, 255));
    PaintBox1->invalidate();
    const std::int32_t width = PaintBox1->width();
    const double step = PixelStep(ReStart, ReEnd, width);
    faults::checkFloatingPoint();
    ReStep = step;
    ImStep = ReStep;
    StartTime = numbers::now();

    QList<QPointer<TCalcObject>> used;
    if (cLocal->isChecked()) {
        Strips.Start(width, JobsPerServer);
        used.append(CalcObjects.last());
    } else {
        Strips.Start(width, ServersUsed * JobsPerServer);
        for (TCalcObject* entry : CalcObjects.mid(0, ServersUsed))
            used.append(entry);
    }
    for (const QPointer<TCalcObject>& entry : used) {
        if (!entry)
            continue; // lost while an earlier one was started
        entry->JobCount = 0;
        Strips.Join(entry);
        SendNextJob(entry);
    }
}

void TForm1::SendNextJob(TCalcObject* entry)
{
    const std::optional<JobStrip> strip = Strips.NextStrip();
    if (!strip)
        return;
    CalcParams job;
    job.ColStart = strip->ColStart;
    job.Cols = strip->Cols;
    job.Lines = PaintBox1->height();
    job.CurLine = 0;
    job.IterMax = GlobalIterMax;
    job.ReStart = ReStart;
    job.ImStart = ImStart;
    job.ReStep = ReStep;
    job.ImStep = ImStep;

    const bool inOneBlock = cSetAll->isChecked();
    // A lost calculator leaves the strip where it was, for the next one.
    if (!Reach(entry, [&] { entry->Job().send(job, inOneBlock); }))
        return;
    Strips.Sent(*strip);
}
