#include "TypeLibRegistration.h"

namespace ole {

void RegisterTypeLib(const TypeLibrary&, const QString&, ClassRegistry&) {}

void UnRegisterTypeLib(const TypeLibrary&, ClassRegistry&) {}

} // namespace ole
