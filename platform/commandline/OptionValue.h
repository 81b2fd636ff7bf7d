#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace commandline {

// Takes the value of option `name` at arguments[i], given as `NAME VALUE` (i then at
// the value) or `NAME=VALUE`; false when arguments[i] is another argument. A value
// that is missing or empty is no value: `needsValue()` is called, and must throw.
template <class NeedsValue>
bool TakeOptionValue(const QStringList& arguments, qsizetype& i, const QString& name, QString& value,
                     NeedsValue&& needsValue)
{
    const QString& argument = arguments[i];
    if (argument == name) {
        if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
            std::forward<NeedsValue>(needsValue)();
        value = arguments[++i];
        return true;
    }
    if (argument.startsWith(name + u'=')) {
        value = argument.mid(name.size() + 1);
        if (value.isEmpty())
            std::forward<NeedsValue>(needsValue)();
        return true;
    }
    return false;
}

} // namespace commandline
