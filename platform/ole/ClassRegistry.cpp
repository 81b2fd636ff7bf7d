#include "ClassRegistry.h"

#include "OleErrors.h"

namespace ole {

ClassRegistry::ClassRegistry() : ClassRegistry(defaultFilePath()) {}

ClassRegistry::ClassRegistry(const QString& filePath) : filePath_(filePath) {}

QString ClassRegistry::defaultFilePath() { return QString(); }

void ClassRegistry::setDefaultValue(const QString&, const QString&) {}

std::optional<QString> ClassRegistry::defaultValue(const QString&) const { return std::nullopt; }

void ClassRegistry::deleteKey(const QString&) {}

QStringList ClassRegistry::keys() const { return {}; }

} // namespace ole
