#pragma once

#include "FernolCltU.h"

#include <QStringList>

// The server names of the window's calculator records, in list order.
inline QStringList namesOf(const TForm1& form)
{
    QStringList names;
    for (const TCalcObject* entry : form.CalcObjects)
        names << entry->ServerName;
    return names;
}
