#include "FernolCltU.h"

#include "forms/Formats.h"

void TForm1::BarIterMaxChange()
{
    GlobalIterMax = BarIterMax->position();
    lGlobalIterMax->setCaption(QString::number(GlobalIterMax));
}

void TForm1::BarServersUsedChange()
{
    ServersUsed = BarServersUsed->position();
    lServersUsed->setCaption(QString::number(ServersUsed));
}

void TForm1::BarJobCountChange()
{
    JobsPerServer = BarJobCount->position();
    lJobCount->setCaption(QString::number(JobsPerServer));
}

void TForm1::bStopClick()
{
    lTime->setCaption(QStringLiteral("---"));
    StopRequested = true;
    // Every calculator in list order; entries carry no calculator reference yet.
    for ([[maybe_unused]] TCalcObject* calc : std::as_const(CalcObjects)) {
    }
}

void TForm1::bResetClick()
{
    bStopClick();
    ReStart = -2.267;
    ReEnd = 1.0;
    ImStart = -1.125;
    ShowRegion();
}

void TForm1::ShowRegion()
{
    lReStart->setCaption(forms::formatFloatGeneral(ReStart));
    lReEnd->setCaption(forms::formatFloatGeneral(ReEnd));
    lImStart->setCaption(forms::formatFloatGeneral(ImStart));
}

void TForm1::PaintBox1Paint()
{
    PaintBox1->drawImage(Image, 0, 0);
}
