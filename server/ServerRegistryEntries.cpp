/*
 * Builds the table of registry keys and default values that ties class id, program id and type
 * library to the executable. It touches no registry itself; callers write the values or use just
 * the keys.
 */
#include "ServerRegistryEntries.h"

std::vector<RegistryEntry> ServerRegistryEntries(const QString& classId, const QString& libraryId,
                                                 const QString& executablePath)
{
    const QString classKey = QStringLiteral("CLSID\\") + classId;
    const QString progId = QStringLiteral("FernolServ.FernolCalc");
    const QString description = QStringLiteral("FernolCalcObject");
    return {
        {classKey, description},
        {classKey + QStringLiteral("\\LocalServer32"), LocalServerCommand(executablePath)},
        {progId, description},
        {progId + QStringLiteral("\\Clsid"), classId},
        {classKey + QStringLiteral("\\ProgID"), progId},
        {classKey + QStringLiteral("\\Version"), QStringLiteral("1.0")},
        {classKey + QStringLiteral("\\TypeLib"), libraryId},
    };
}

QString LocalServerCommand(const QString& executablePath)
{
    // "/opt/my apps/serv" gains quotes, "/opt/serv" stays bare, and so does an empty path.
    if (executablePath.contains(u' '))
        return u'"' + executablePath + u'"';
    return executablePath;
}
