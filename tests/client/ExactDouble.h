#pragma once

#include <QString>

// QCOMPARE on doubles is fuzzy; comparing the shortest round-trip texts is exact.
inline QString exact(double value)
{
    return QString::number(value, 'g', 17);
}
