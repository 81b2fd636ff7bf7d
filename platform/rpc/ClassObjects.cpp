/*
 * Keeps one table for the whole process that maps a cookie to a class id and its factory.
 * Activation searches it by class id, revocation erases by cookie.
 */
#include "ClassObjects.h"

#include <map>

namespace rpc {
namespace {

struct Registration
{
    ole::GUID clsid;
    ObjectFactory factory;
};

std::map<int, Registration>& registrations()
{
    static std::map<int, Registration> table;
    return table;
}

} // namespace

int registerClassObject(const ole::GUID& clsid, ObjectFactory factory)
{
    static int nextCookie = 1;
    auto& table = registrations();
    // One row per class id remains, and cookies are not reused, so an earlier registration's
    // cookie revokes nothing.
    std::erase_if(table, [&](const auto& entry) { return entry.second.clsid == clsid; });
    const int cookie = nextCookie++;
    table[cookie] = {clsid, std::move(factory)};
    return cookie;
}

void revokeClassObject(int cookie)
{
    registrations().erase(cookie);
}

ObjectFactory findClassObject(const ole::GUID& clsid)
{
    for (const auto& [cookie, registration] : registrations())
        if (registration.clsid == clsid)
            return registration.factory;
    return {};
}

} // namespace rpc
