#pragma once

#include "ClassRegistry.h"
#include "TypeLibrary.h"

#include <QString>

// Writes the server's type library and keys into the class registry; raises
// EOleRegistrationError "Error creating system registry entry" when a write fails.
void RegisterServer(ole::ClassRegistry& registry, const ole::TypeLibrary& library, const QString& executablePath);
// Removes them again, children before their parents.
void UnregisterServer(ole::ClassRegistry& registry, const ole::TypeLibrary& library);
