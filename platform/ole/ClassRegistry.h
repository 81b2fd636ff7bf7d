#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ole {

// Stands in for HKEY_CLASSES_ROOT: keys are paths with backslashes
// ("CLSID\{...}\LocalServer32"), each with a string default value, kept in an INI
// file. Key names are compared exactly (case matters). Every write goes to the file at
// once; one that fails raises EOleRegistrationError "Error creating system registry
// entry: FILE: CAUSE" (a failed delete: "Error removing system registry entry: ...").
// A file that cannot be read or is no registry file is refused and left as it is.
class ClassRegistry {
public:
    // The file named by FERNOL_REGISTRY, else <user config dir>/fernol/registry.ini.
    ClassRegistry();
    explicit ClassRegistry(const QString& filePath);

    static QString defaultFilePath();
    const QString& filePath() const { return filePath_; }

    void setDefaultValue(const QString& keyPath, const QString& value);
    std::optional<QString> defaultValue(const QString& keyPath) const;
    // Removes the key and everything below it, children first.
    void deleteKey(const QString& keyPath);
    // Every key that holds a value, sorted.
    QStringList keys() const;

private:
    QString filePath_;
};

} // namespace ole
