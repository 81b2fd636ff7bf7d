#include "TCalcObject.h"

TCalcObject::TCalcObject(QObject* owner) : QObject(owner) {}

CalcJob& TCalcObject::Job()
{
    // A new calculator holds no job of the old one.
    if (job_.calc().ptr() != Calc)
        job_ = CalcJob(SafeFernolCalc(Calc));
    return job_;
}
