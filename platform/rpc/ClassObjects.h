#pragma once

#include "ComPtr.h"
#include "Guid.h"
#include "Unknown.h"

#include <functional>

namespace rpc {

// Makes a new object for one activation request. It may throw; the requester then gets
// the error's code (E_UNEXPECTED unless the error carries its own).
using ObjectFactory = std::function<ole::ComPtr<ole::IUnknown>()>;

// Makes a class creatable by every endpoint of this process, for every client (multiple
// use). Returns a cookie for revokeClassObject. Registering a class id again replaces the
// earlier factory.
int registerClassObject(const ole::GUID& clsid, ObjectFactory factory);
void revokeClassObject(int cookie);

// Empty when the class is not registered in this process.
ObjectFactory findClassObject(const ole::GUID& clsid);

} // namespace rpc
