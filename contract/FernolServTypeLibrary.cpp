/*
 * Loads the FernolServ type library from its Qt resource and serves the IFernolCalc description
 * out of it.
 */
#include "FernolServTypeLibrary.h"

#include "FernolServ_TLB.h"
#include "OleErrors.h"
#include "TypeLibraryLoader.h"

#include <QtGlobal>

// The resource lives in a static library: it must be registered by hand.
static void initFernolServResource()
{
    // Q_INIT_RESOURCE declares a function, so it has to be expanded outside any namespace.
    Q_INIT_RESOURCE(FernolServ);
}

ole::TypeLibrary LoadFernolServTypeLibrary()
{
    initFernolServResource();
    return ole::LoadTypeLibraryFile(FernolServTypeLibraryResource);
}

std::shared_ptr<const ole::InterfaceInfo> FernolCalcTypeInfo()
{
    // Initialised once even with concurrent first callers; if loading throws, nothing is kept and
    // the next call tries again.
    static const std::shared_ptr<const ole::InterfaceInfo> info = [] {
        auto found = LoadFernolServTypeLibrary().findInterface(IID_IFernolCalc);
        if (!found)
            throw ole::ETypeLibError(FernolServTypeLibraryResource.toStdString() + ": IFernolCalc is missing");
        return found;
    }();
    return info;
}
