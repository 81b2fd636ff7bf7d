/*
 * Derives the start mode from the switches by testing them in a fixed order, so their order on the
 * command line does not matter.
 */
#include "StartMode.h"

namespace {

bool HasSwitch(const QStringList& arguments, QLatin1StringView name)
{
    for (const QString& argument : arguments) {
        // The size test comes first so that an empty argument is not indexed.
        if (argument.size() < 2 || (argument[0] != u'-' && argument[0] != u'/'))
            continue;
        // Just one lead character is dropped, so "--regserver" does not match.
        if (QStringView(argument).mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

StartMode StartModeFromArguments(const QStringList& arguments)
{
    if (HasSwitch(arguments, QLatin1StringView("AUTOMATION")) || HasSwitch(arguments, QLatin1StringView("EMBEDDING")))
        return StartMode::Automation;
    if (HasSwitch(arguments, QLatin1StringView("REGSERVER")))
        return StartMode::RegServer;
    if (HasSwitch(arguments, QLatin1StringView("UNREGSERVER")))
        return StartMode::UnregServer;
    return StartMode::Standalone;
}
