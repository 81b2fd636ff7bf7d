/*
 * Writes a type library's registry entries and takes them out again. Both functions build their
 * key paths with the same helpers, so removal aims at the keys that registration wrote. Nothing is
 * kept between calls: the library describes what to write and the registry passed in receives it.
 */
#include "TypeLibRegistration.h"

#include <QFileInfo>

namespace ole {

namespace {
QString libraryKey(const TypeLibrary& library)
{
    return QStringLiteral("TypeLib\\") + library.libid.toString();
}

QString versionKey(const TypeLibrary& library)
{
    return libraryKey(library) + QLatin1Char('\\') + library.version.toString();
}

QString interfaceKey(const InterfaceInfo& info) { return QStringLiteral("Interface\\") + info.iid.toString(); }
} // namespace

void RegisterTypeLib(const TypeLibrary& library, const QString& path, ClassRegistry& registry)
{
    const QString version = versionKey(library);
    const QString platform = library.targetPlatform.isEmpty() ? QStringLiteral("win32") : library.targetPlatform;
    registry.setDefaultValue(version, library.helpString);
    // The lcid goes in as hex without a prefix: 0 gives the key part "0", 1033 gives "409".
    registry.setDefaultValue(version + QStringLiteral("\\%1\\").arg(library.lcid, 0, 16) + platform, path);
    registry.setDefaultValue(version + QStringLiteral("\\FLAGS"), QStringLiteral("0"));
    registry.setDefaultValue(version + QStringLiteral("\\HELPDIR"), QFileInfo(path).absolutePath());
    for (const auto& info : library.interfaces()) {
        registry.setDefaultValue(interfaceKey(*info), info->name);
        registry.setDefaultValue(interfaceKey(*info) + QStringLiteral("\\TypeLib"), library.libid.toString());
    }
}

void UnRegisterTypeLib(const TypeLibrary& library, ClassRegistry& registry)
{
    // Other versions of the library stay; an empty key holds nothing here.
    registry.deleteKey(versionKey(library));
    // Interface keys lie outside the version's key, so deleting that key does not reach them.
    for (const auto& info : library.interfaces())
        registry.deleteKey(interfaceKey(*info));
}

} // namespace ole
