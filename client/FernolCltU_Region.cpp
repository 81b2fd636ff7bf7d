#include "FernolCltU.h"

#include "numbers/Formats.h"

namespace {

// The one shape of the three change handlers: the position, shown in its label.
std::int32_t ShowPosition(const forms::ScrollBar* bar, forms::Label* label)
{
    const std::int32_t position = bar->position();
    label->setCaption(QString::number(position));
    return position;
}

} // namespace

void TForm1::BarIterMaxChange()
{
    GlobalIterMax = ShowPosition(BarIterMax, lGlobalIterMax);
}

void TForm1::BarServersUsedChange()
{
    ServersUsed = ShowPosition(BarServersUsed, lServersUsed);
}

void TForm1::BarJobCountChange()
{
    JobsPerServer = ShowPosition(BarJobCount, lJobCount);
}

void TForm1::bStopClick()
{
    lTime->setCaption(QStringLiteral("---"));
    StopRequested = true;
    StopCalculators();
}

void TForm1::bResetClick()
{
    bStopClick();
    // Taken before the assignments because visit stores it as the entry to go back to.
    const ViewRegion left = CurrentRegion();
    ReStart = -2.267;
    ReEnd = 1.0;
    ImStart = -1.125;
    ShowRegion();
    History.visit(left, CurrentRegion());
}

void TForm1::ShowRegion()
{
    lReStart->setCaption(numbers::formatFloatGeneral(ReStart));
    lReEnd->setCaption(numbers::formatFloatGeneral(ReEnd));
    lImStart->setCaption(numbers::formatFloatGeneral(ImStart));
}

void TForm1::PaintBox1Paint()
{
    PaintBox1->drawImage(Image, 0, 0);
}
