#include "Formats.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace numbers {

namespace {

std::optional<QLocale>& injectedLocale()
{
    static std::optional<QLocale> locale;
    return locale;
}

constexpr qint64 msecsPerDay = 86400000;

} // namespace

QLocale userLocale()
{
    return injectedLocale().value_or(QLocale::system());
}

void setUserLocale(const QLocale& locale)
{
    injectedLocale() = locale;
}

void resetUserLocale()
{
    injectedLocale().reset();
}

QString formatFloatGeneral(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0)
        return QStringLiteral("0");

    // 15 significant digits, rounded once: d.dddddddddddddde[+-]x
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    QString digits;
    const char* p = buffer;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits += QLatin1Char(*p);
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);

    const QString separator = userLocale().decimalPoint();
    QString text = value < 0 ? QStringLiteral("-") : QString();
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            text += QLatin1Char('0') + separator + QString(-exponent - 1, QLatin1Char('0')) + digits;
        } else {
            const int integerDigits = exponent + 1;
            if (digits.size() <= integerDigits) {
                text += digits + QString(integerDigits - digits.size(), QLatin1Char('0'));
            } else {
                text += digits.left(integerDigits) + separator + digits.mid(integerDigits);
            }
        }
    } else {
        text += digits.left(1);
        if (digits.size() > 1)
            text += separator + digits.mid(1);
        text += QLatin1Char('E') + QString::number(exponent);
    }
    return text;
}

double now()
{
    const QDateTime current = QDateTime::currentDateTime();
    static const qint64 epoch = QDate(1899, 12, 30).toJulianDay();
    const double days = static_cast<double>(current.date().toJulianDay() - epoch);
    return days + static_cast<double>(current.time().msecsSinceStartOfDay()) / msecsPerDay;
}

QString longTimeFormat()
{
    QString format = userLocale().timeFormat(QLocale::LongFormat);
    // A time of day of an elapsed time has no zone.
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?\\s*"));
    format.replace(zone, QStringLiteral(" "));
    return format.trimmed();
}

QString timeToStr(double days)
{
    if (!std::isfinite(days))
        return QString();
    const double fraction = std::fabs(days - std::trunc(days));
    qint64 msecs = std::llround(fraction * msecsPerDay);
    if (msecs >= msecsPerDay)
        msecs -= msecsPerDay;
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs - msecs % 1000));
    return userLocale().toString(time, longTimeFormat());
}

} // namespace numbers
