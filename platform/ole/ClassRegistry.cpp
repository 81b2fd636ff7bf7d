#include "ClassRegistry.h"

#include "OleErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>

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

[[noreturn]] void fail(const char* message, const QString& path, const QString& cause)
{
    throw EOleRegistrationError(QStringLiteral("%1: %2: %3").arg(QLatin1String(message), path, cause).toStdString());
}

// Why the file cannot be taken as the registry, or an empty text; a missing one is fine
// (the first write makes it). QSettings reads any bytes as some INI file and would write
// back only what it made of them, so a file that is not one is never written.
QString fileProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (info.isDir())
        return QStringLiteral("a folder, not a file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read (%1)").arg(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot be read (%1)").arg(file.errorString());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return QStringLiteral("not a registry file (not UTF-8 text)");
    int number = 0;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        ++number;
        line = line.trimmed();
        const bool control = std::any_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x20 && c != u'\t'; });
        const bool understood = line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')
                                || (line.startsWith(u'[') && line.endsWith(u']')) || line.contains(u'=');
        if (control || !understood)
            return QStringLiteral("not a registry file (line %1 is neither [section] nor key=value)").arg(number);
    }
    return {};
}

void checkUsable(const QString& path, const char* message)
{
    if (const QString problem = fileProblem(path); !problem.isEmpty())
        fail(message, path, problem);
}

void syncOrThrow(QSettings& settings, const char* message, const QString& path)
{
    settings.sync();
    if (settings.status() == QSettings::AccessError)
        fail(message, path, QStringLiteral("cannot be written"));
    if (settings.status() != QSettings::NoError)
        fail(message, path, QStringLiteral("not a registry file"));
}

constexpr const char* CreateError = "Error creating system registry entry";
constexpr const char* RemoveError = "Error removing system registry entry";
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
        throw EOleRegistrationError(CreateError);
    checkUsable(filePath_, CreateError);
    // QSettings does not report a directory it could not make, only the failed write.
    if (!QDir().mkpath(QFileInfo(filePath_).absolutePath()))
        fail(CreateError, filePath_, QStringLiteral("its folder cannot be created"));
    QSettings settings(filePath_, QSettings::IniFormat);
    settings.setValue(group + QLatin1Char('/') + valueName, value);
    syncOrThrow(settings, CreateError, filePath_);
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
    checkUsable(filePath_, RemoveError);
    QSettings settings(filePath_, QSettings::IniFormat);
    settings.remove(group); // the key's own value and every key below it
    syncOrThrow(settings, RemoveError, filePath_);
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
