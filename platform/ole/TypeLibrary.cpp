/*
 * Answers lookups over the in-memory description of a library by walking its vectors in order.
 * Function and parameter results point into the described object and last only while its vectors
 * stay unchanged, whereas interface and class results are shared pointers that keep the entry
 * alive by themselves.
 */
#include "TypeLibrary.h"

namespace ole {

int FuncInfo::inputCount() const
{
    int n = 0;
    for (const ParamInfo& p : params)
        if (!p.isRetval())
            ++n;
    return n;
}

const ParamInfo* FuncInfo::retval() const
{
    for (const ParamInfo& p : params)
        if (p.isRetval())
            return &p;
    return nullptr;
}

// A property's get and put share one dispatch id, so the id alone does not pick an entry. Asking
// for the put of a read-only property gives null.
const FuncInfo* InterfaceInfo::findFunction(DISPID dispId, InvokeKind kind) const
{
    for (const FuncInfo& f : functions)
        if (f.dispId == dispId && f.kind == kind)
            return &f;
    return nullptr;
}

const FuncInfo* InterfaceInfo::functionAtSlot(int slot) const
{
    for (const FuncInfo& f : functions)
        if (f.slot == slot)
            return &f;
    return nullptr;
}

bool InterfaceInfo::hasDispId(DISPID dispId) const
{
    for (const FuncInfo& f : functions)
        if (f.dispId == dispId)
            return true;
    return false;
}

// With no entry marked default the first one counts, so null means an empty list. A caller that
// needs a marked default must also test isDefault.
const ImplementedInterface* CoClassInfo::defaultInterface() const
{
    for (const ImplementedInterface& i : interfaces)
        if (i.isDefault)
            return &i;
    return interfaces.empty() ? nullptr : &interfaces.front();
}

namespace {
// get_if gives null for an entry of the other kind, so pred sees only a T. Entries must not hold
// null pointers, since pred gets the object itself.
template <class T, class Pred>
std::shared_ptr<const T> findType(const std::vector<TypeEntry>& types, Pred pred)
{
    for (const TypeEntry& e : types)
        if (auto p = std::get_if<std::shared_ptr<const T>>(&e); p && pred(**p))
            return *p;
    return nullptr;
}
} // namespace

std::shared_ptr<const InterfaceInfo> TypeLibrary::findInterface(const GUID& iid) const
{
    return findType<InterfaceInfo>(types, [&](const InterfaceInfo& i) { return i.iid == iid; });
}

// Matches the exact case, unlike the loader's check for duplicate names, which folds it.
std::shared_ptr<const InterfaceInfo> TypeLibrary::findInterface(const QString& name) const
{
    return findType<InterfaceInfo>(types, [&](const InterfaceInfo& i) { return i.name == name; });
}

std::shared_ptr<const CoClassInfo> TypeLibrary::findCoClass(const GUID& clsid) const
{
    return findType<CoClassInfo>(types, [&](const CoClassInfo& c) { return c.clsid == clsid; });
}

std::shared_ptr<const CoClassInfo> TypeLibrary::findCoClass(const QString& name) const
{
    return findType<CoClassInfo>(types, [&](const CoClassInfo& c) { return c.name == name; });
}

std::vector<std::shared_ptr<const InterfaceInfo>> TypeLibrary::interfaces() const
{
    std::vector<std::shared_ptr<const InterfaceInfo>> r;
    for (const TypeEntry& e : types)
        if (auto p = std::get_if<std::shared_ptr<const InterfaceInfo>>(&e))
            r.push_back(*p);
    return r;
}

std::vector<std::shared_ptr<const CoClassInfo>> TypeLibrary::coClasses() const
{
    std::vector<std::shared_ptr<const CoClassInfo>> r;
    for (const TypeEntry& e : types)
        if (auto p = std::get_if<std::shared_ptr<const CoClassInfo>>(&e))
            r.push_back(*p);
    return r;
}

} // namespace ole
