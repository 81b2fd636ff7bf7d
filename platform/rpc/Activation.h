#pragma once

#include "ComPtr.h"
#include "Guid.h"
#include "Unknown.h"

#include <QString>

namespace rpc {

// Our CoCreateInstance with a local server: looks up CLSID\{clsid}\LocalServer32 in the
// class registry, connects to that class's local socket and, when nothing answers,
// starts the registered program with -Embedding and waits (startDeadline()) until it
// answers. Returns the new object as interface iid (its IUnknown base).
// Raises EOleSysError: REGDB_E_CLASSNOTREG "Class not registered",
// CO_E_SERVER_EXEC_FAILURE "Server execution failed", RPC_S_SERVER_UNAVAILABLE,
// E_NOINTERFACE, or the server's own failure code.
ole::ComPtr<ole::IUnknown> createLocal(const ole::GUID& clsid, const ole::GUID& iid);

// Our CoCreateInstanceEx on a named machine: "host", "host:port" or "[v6]:port"
// (default port 7135), blanks around it ignored. "localhost" and this machine's host
// name, without a port, mean createLocal; any other name is reached over TLS-PSK with the key of keyFilePath() (setClientKeyFile,
// else FERNOL_KEY_FILE). Raises EOleSysError: RPC_S_SERVER_UNAVAILABLE "The RPC server
// is unavailable." when the machine does not answer within connectDeadline(),
// E_ACCESSDENIED "Access is denied." when the key is refused, E_ACCESSDENIED with the
// reason when no usable key file is given, E_INVALIDARG for a malformed machine name.
ole::ComPtr<ole::IUnknown> createRemote(const QString& machine, const ole::GUID& clsid, const ole::GUID& iid);

// "localhost" or this machine's host name, without a port: served by the local server,
// as activation on one's own machine is, so it needs no access key. Blanks around the
// name do not count, as for any other address.
bool namesThisMachine(const QString& machine);

// The --key-file option of a client program; empty falls back to FERNOL_KEY_FILE.
void setClientKeyFile(const QString& path);

} // namespace rpc
