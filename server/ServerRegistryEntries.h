#pragma once

#include <QString>

#include <vector>

struct RegistryEntry {
    QString Key;
    QString Value;

    friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

// The keys the server writes at every start, in the order it writes them. The ids
// are braced upper-case GUID strings.
std::vector<RegistryEntry> ServerRegistryEntries(const QString& classId, const QString& libraryId,
                                                 const QString& executablePath);

// The executable's path as LocalServer32 holds it: quoted when it holds a blank, so
// that the starter does not split it.
QString LocalServerCommand(const QString& executablePath);
