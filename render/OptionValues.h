#pragma once

#include "PictureRegion.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

// The values of fernol-render's options, read the same way by every group of them.
// Each throws EUsage naming the option and what is wrong.

// The text in double quotes, for messages.
std::string quoted(const QString& text);

// Takes the value of `--name VALUE` or `--name=VALUE`; false when `arguments[i]` is
// another option.
bool TakeValue(const QStringList& arguments, qsizetype& i, const char* name, QString& value);

// A number as ParseExactDouble reads it; `what` names it in the message.
double NumberValue(const char* option, const char* what, const QString& text);

// The comma-separated numbers of an option, named by `what`.
std::vector<double> NumberList(const char* option, const QString& text, const std::vector<const char*>& what);

// RESTART,REEND,IMSTART of a view; a region 0 wide is refused.
PictureRegion RegionValue(const char* option, const QString& text);

// A view's width, above 0.
double WidthValue(const char* option, const QString& text);

// A whole number within min..max.
std::int64_t WholeValue(const char* option, const QString& text, std::int64_t min, std::int64_t max);
