#pragma once

#include "JobStrip.h"

#include "FernolServ_TLB.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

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

    // The strip it was handed and has not delivered yet, so that it can go to another
    // calculator when this one's server is lost.
    std::optional<JobStrip> HeldStrip;
    // The current run hands strips to it.
    bool InRun = false;
};
