#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace rpc {

// The directory holding the local sockets and server locks: $FERNOL_RUNTIME_DIR if set,
// else $XDG_RUNTIME_DIR/fernol (else <temp>/fernol-<uid>). Created 0700 when missing;
// throws ERpcError when it cannot be made or fails privateDirectoryProblem.
QString runtimeDirectory();

// Why a directory must not hold our sockets (empty when fine): it must be a real
// directory (no symbolic link), owned by `owner`, with no access for group or others.
QString privateDirectoryProblem(const QString& path, uid_t owner);

// Qt warns at start when XDG_RUNTIME_DIR is unset, though runtimeDirectory() then picks
// its own: this drops that one warning. Call before the application object is made.
void quietMissingRuntimeDirectory();

// A local peer is served only when it runs as the same user.
bool peerUserAllowed(uid_t peer, uid_t self);

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> peerUserOf(int socketDescriptor);

} // namespace rpc

#include "Guid.h"

namespace rpc {

// The local socket of a class and the server lock beside it, in runtimeDirectory().
QString localSocketPath(const ole::GUID& clsid);
QString serverLockPath(const ole::GUID& clsid);

} // namespace rpc
