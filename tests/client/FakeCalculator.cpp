/*
 * Puts fake calculators into the real client form, so that tests can run it without servers. A
 * started fake notes its strip and stays unfinished until the test calls finish(), which fills the
 * pixel buffer. The connect helpers append the entry and its line in the server box together, as
 * both lists must stay in step.
 */
#include "FakeCalculator.h"

#include "FernolCltU.h"

#include "ErrorInfo.h"
#include "OleErrors.h"
#include "PixelBuffer.h"
#include "VarArray.h"

#include <stdexcept>

namespace {

FakeCalculator* AddEntry(TForm1& form, const QString& name)
{
    auto* fake = new FakeCalculator;
    auto* entry = new TCalcObject(&form);
    entry->ServerName = name;
    entry->Calc = ole::ComPtr<IFernolCalc>(fake);
    form.CalcObjects.append(entry);
    form.ServerBox->addLine(name);
    return fake;
}

} // namespace

void FakeCalculator::finish()
{
    values.CurLine = values.Lines;
    pixels = CreatePixelBuffer(values.Cols, values.Lines);
    ole::VarArrayLockGuard access(pixels);
    // Pixels are stored by strip column but valued by image column: with ColStart 100, column 0 of
    // row 3 holds (100 << 9) | 3 = 51203.
    for (std::int32_t r = 0; r < values.Lines; ++r)
        for (std::int32_t c = 0; c < values.Cols; ++c)
            StorePixelValue(access.data(), values.Cols, c, r, StripValue(values.ColStart + c, r));
}

ole::HRESULT FakeCalculator::StartCalc()
{
    const ole::HRESULT result = FakeFernolCalc::StartCalc();
    // A refused start leaves no record.
    if (ole::SUCCEEDED(result))
        started.append({values.ColStart, values.Cols});
    return result;
}

QList<FakeCalculator*> ConnectFakes(TForm1& form, const QStringList& names)
{
    form.ServerBox->clearLines();
    QList<FakeCalculator*> fakes;
    for (const QString& name : names)
        fakes.append(AddEntry(form, name));
    const int count = static_cast<int>(names.size());
    form.BarServersUsed->setEnabled(true);
    form.BarServersUsed->setMax(count);
    form.BarServersUsed->setMin(1);
    form.BarServersUsed->setPosition(count);
    form.cLocal->setEnabled(true);
    form.bStart->setEnabled(true);
    form.bConnect->hide();
    return fakes;
}

FakeCalculator* AddLocalFake(TForm1& form)
{
    // The box is left checked, so a test's next click on cLocal unchecks it.
    form.cLocal->setChecked(true);
    return AddEntry(form, QStringLiteral("\"LOCAL\""));
}
