#pragma once

#include <QLocale>
#include <QString>

namespace numbers {

// The locale whose decimal separator and long time format the texts use; the
// system's unless set (tests set one).
QLocale userLocale();
void setUserLocale(const QLocale& locale);
void resetUserLocale();

// FloatToStr: general format with 15 significant digits, trailing zeros dropped,
// the user's decimal separator only when there are decimals; fixed notation for 0
// and 0.0001 <= |v| < 1E15 (after rounding), else scientific such as 1E-5, -1.5E20.
// NaN and infinities give "NAN", "INF" and "-INF".
QString formatFloatGeneral(double value);

// The current local date and time as days since 1899-12-30 00:00.
double now();

// The time of day of a date-time value (its fraction of a day, sign dropped) in the
// user's long time format without a time zone; a value above one day shows only its
// time-of-day part.
QString timeToStr(double days);

// The user's long time format as used by timeToStr (a QTime format string).
QString longTimeFormat();

} // namespace numbers
