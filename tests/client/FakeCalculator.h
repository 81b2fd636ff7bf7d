#pragma once

#include "FakeFernolCalc.h"

#include <QList>

class TForm1;

// The recording calculator, finishing a job only when the test says so and noting the
// strips it was started with.
class FakeCalculator : public FakeFernolCalc {
public:
    // The jobs started, as ColStart and Cols.
    QList<QPair<int, int>> started;

    // Completes the job: CurLine reaches Lines and VPixels holds StripValue of every pixel.
    void finish();
    // Known colour of image pixel (x, y).
    static std::int32_t StripValue(std::int32_t x, std::int32_t y) { return (x << 9) | y; }

    ole::HRESULT StartCalc() override;
};

// Puts calculators into the form as a successful Connect to these names leaves it.
// The form owns the entries; the returned pointers stay valid while an entry holds them.
QList<FakeCalculator*> ConnectFakes(TForm1& form, const QStringList& names);
// Appends a fake as the local calculator, as checking cLocal does.
FakeCalculator* AddLocalFake(TForm1& form);
