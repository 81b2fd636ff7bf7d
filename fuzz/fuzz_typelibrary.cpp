// The type-library loader on any text: it loads a library or says what is wrong, and
// every interface and class of a loaded library is found by its id.
#include "FuzzCheck.h"

#include "OleErrors.h"
#include "TypeLibraryLoader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ole::TypeLibrary library;
    try {
        library = ole::LoadTypeLibrary(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const ole::ETypeLibError& error) {
        FUZZ_CHECK(error.what()[0] != '\0');
        return 0;
    }
    for (const auto& info : library.interfaces())
        FUZZ_CHECK(library.findInterface(info->iid) == info);
    for (const auto& coClass : library.coClasses())
        FUZZ_CHECK(library.findCoClass(coClass->clsid) == coClass);
    return 0;
}
