#include "ClassRegistry.h"

#include "OleErrors.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ole {

namespace {
// QSettings takes '/' and '\' as its own separators, so a key path becomes its
// components joined by '/' (a '/' or '%' inside a name escaped) and the default value
// sits under the name "@" below them; QSettings escapes the rest in the file.
const QString valueName = QStringLiteral("@");

QString encodeComponent(const QString& name)
{
    QString s = name;
    s.replace(QLatin1Char('%'), QStringLiteral("%25"));
    s.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    return s;
}

QString decodeComponent(const QString& name)
{
    QString s = name;
    s.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    s.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return s;
}

// Empty names (doubled or edge backslashes) are dropped, as the registry's API does.
QString settingsGroup(const QString& keyPath)
{
    QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (QString& p : parts)
        p = encodeComponent(p);
    return parts.join(QLatin1Char('/'));
}

void syncOrThrow(QSettings& settings, const char* message)
{
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw EOleRegistrationError(message);
}
} // namespace

ClassRegistry::ClassRegistry() : ClassRegistry(defaultFilePath()) {}

ClassRegistry::ClassRegistry(const QString& filePath) : filePath_(filePath) {}

QString ClassRegistry::defaultFilePath()
{
    QString fromEnv = qEnvironmentVariable("FERNOL_REGISTRY");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/fernol/registry.ini");
}

void ClassRegistry::setDefaultValue(const QString& keyPath, const QString& value)
{
    const QString group = settingsGroup(keyPath);
    if (group.isEmpty())
        throw EOleRegistrationError("Error creating system registry entry");
    // QSettings does not report a directory it could not make, only the failed write.
    QDir().mkpath(QFileInfo(filePath_).absolutePath());
    QSettings settings(filePath_, QSettings::IniFormat);
    settings.setValue(group + QLatin1Char('/') + valueName, value);
    syncOrThrow(settings, "Error creating system registry entry");
}

std::optional<QString> ClassRegistry::defaultValue(const QString& keyPath) const
{
    const QString group = settingsGroup(keyPath);
    if (group.isEmpty())
        return std::nullopt;
    QSettings settings(filePath_, QSettings::IniFormat);
    QVariant v = settings.value(group + QLatin1Char('/') + valueName);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void ClassRegistry::deleteKey(const QString& keyPath)
{
    const QString group = settingsGroup(keyPath);
    if (group.isEmpty() || !QFileInfo::exists(filePath_))
        return;
    QSettings settings(filePath_, QSettings::IniFormat);
    settings.remove(group); // the key's own value and every key below it
    syncOrThrow(settings, "Error removing system registry entry");
}

QStringList ClassRegistry::keys() const
{
    QSettings settings(filePath_, QSettings::IniFormat);
    QStringList result;
    const QString suffix = QLatin1Char('/') + valueName;
    for (const QString& k : settings.allKeys()) {
        if (!k.endsWith(suffix))
            continue;
        QStringList parts = k.left(k.size() - suffix.size()).split(QLatin1Char('/'));
        for (QString& p : parts)
            p = decodeComponent(p);
        result << parts.join(QLatin1Char('\\'));
    }
    result.sort();
    return result;
}

} // namespace ole
