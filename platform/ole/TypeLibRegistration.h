#pragma once

#include "ClassRegistry.h"
#include "TypeLibrary.h"

#include <QString>

namespace ole {

// Records a library in the class registry (GUIDs braced, upper case, version as
// "major.minor"):
//   TypeLib\{libid}\1.0                     help string of the library
//   TypeLib\{libid}\1.0\0\win32             path of the file that carries it (lcid in hex, platform)
//   TypeLib\{libid}\1.0\FLAGS               "0"
//   TypeLib\{libid}\1.0\HELPDIR             directory of that file
//   Interface\{iid}                         name of each interface
//   Interface\{iid}\TypeLib                 {libid}
// Errors: EOleRegistrationError as ClassRegistry raises them.
void RegisterTypeLib(const TypeLibrary& library, const QString& path, ClassRegistry& registry);
// Removes the version's key with all below it (other versions stay) and the
// Interface keys of the library's interfaces.
void UnRegisterTypeLib(const TypeLibrary& library, ClassRegistry& registry);

} // namespace ole
