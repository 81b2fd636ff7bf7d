#pragma once

#include "TypeLibrary.h"

#include <QString>

#include <memory>

// Where the FernolServ type library is carried as a Qt resource.
inline const QString FernolServTypeLibraryResource = QStringLiteral(":/contract/FernolServ.json");

// Loads the library from the resource; ole::ETypeLibError when it cannot.
ole::TypeLibrary LoadFernolServTypeLibrary();

// IFernolCalc's description, loaded once and kept for the life of the process.
std::shared_ptr<const ole::InterfaceInfo> FernolCalcTypeInfo();
