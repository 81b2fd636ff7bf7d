/*
 * Writes and removes the class registry entries that let the server be found: first the type
 * library's own registration, then the key list from ServerRegistryEntries. Both directions build
 * that one list, so a key added there is written and removed without a change here.
 */
#include "ServerRegistration.h"

#include "ServerRegistryEntries.h"

#include "FernolServ_TLB.h"
#include "TypeLibRegistration.h"

#include <algorithm>

namespace {

std::vector<RegistryEntry> Entries(const QString& executablePath)
{
    return ServerRegistryEntries(CLASS_FernolCalc.toString(), LIBID_FernolServ.toString(), executablePath);
}

} // namespace

void RegisterServer(ole::ClassRegistry& registry, const ole::TypeLibrary& library, const QString& executablePath)
{
    ole::RegisterTypeLib(library, executablePath, registry);
    for (const RegistryEntry& entry : Entries(executablePath))
        registry.setDefaultValue(entry.Key, entry.Value);
}

void UnregisterServer(ole::ClassRegistry& registry, const ole::TypeLibrary& library)
{
    ole::UnRegisterTypeLib(library, registry);
    // Only the keys matter for removal and none depends on the path, so an empty one will do.
    std::vector<RegistryEntry> entries = Entries(QString());
    // Longest paths first: every key goes before the key it hangs below.
    std::stable_sort(entries.begin(), entries.end(), [](const RegistryEntry& a, const RegistryEntry& b) {
        // Depth is the number of backslashes: "CLSID\{id}\ProgID" has two and goes before
        // "CLSID\{id}" with one.
        return a.Key.count(u'\\') > b.Key.count(u'\\');
    });
    for (const RegistryEntry& entry : entries)
        registry.deleteKey(entry.Key);
}
