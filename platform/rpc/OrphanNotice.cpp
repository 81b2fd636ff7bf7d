/*
 * Counts the references that sessions hold to each object, keyed by its identity pointer, and
 * passes orphaned objects to one replaceable handler.
 */
#include "OrphanNotice.h"

#include <map>

namespace rpc {

namespace {

OrphanHandler& currentHandler()
{
    static OrphanHandler handler;
    return handler;
}

std::map<ole::IUnknown*, int>& holders()
{
    static std::map<ole::IUnknown*, int> counts;
    return counts;
}

} // namespace

void setOrphanHandler(OrphanHandler handler)
{
    currentHandler() = std::move(handler);
}

void sessionHolds(ole::IUnknown* identity)
{
    ++holders()[identity];
}

bool sessionDrops(ole::IUnknown* identity)
{
    auto& counts = holders();
    const auto found = counts.find(identity);
    // With two holds, the first drop leaves 1 and answers false; the second erases the entry and
    // answers true.
    if (found == counts.end() || --found->second > 0)
        return false;
    counts.erase(found);
    return true;
}

void noticeOrphan(ole::IUnknown& identity)
{
    // A copy: the handler may replace itself.
    if (const OrphanHandler handler = currentHandler())
        handler(identity);
}

} // namespace rpc
