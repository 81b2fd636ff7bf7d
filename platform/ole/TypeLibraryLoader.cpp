#include "TypeLibraryLoader.h"

#include "OleErrors.h"

namespace ole {

TypeLibrary LoadTypeLibrary(const QByteArray&) { throw ETypeLibError("Type library: not yet readable"); }

TypeLibrary LoadTypeLibraryFile(const QString&) { throw ETypeLibError("Type library: not yet readable"); }

} // namespace ole
