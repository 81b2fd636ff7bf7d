#pragma once

#include "CalcJob.h"
#include "FernolServ_TLB.h"

#include <QObject>
#include <QString>

#include <cstdint>

// One connected calculation server. The form owns every instance; CalcObjects only
// refers to them. Destroying it releases the calculator.
class TCalcObject : public QObject {
    Q_OBJECT
public:
    explicit TCalcObject(QObject* owner);

    // The machine name exactly as its memo line held it.
    QString ServerName;
    // Strips this calculator has delivered in the current run.
    std::int32_t JobCount = 0;
    ole::ComPtr<IFernolCalc> Calc;

    // The job on Calc: what it was sent and has not delivered.
    CalcJob& Job();

private:
    CalcJob job_;
};
