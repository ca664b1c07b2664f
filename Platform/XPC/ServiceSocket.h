#pragma once

#include "Platform/XPC/PeerCredentials.h"

#include <string>
#include <string_view>

namespace platform::xpc {

/// Where a service's socket lives and how it is bound, adopted and checked. Shared by the listener,
/// the client connection and the supervisor tool.
namespace serviceSocket {

/// `$XDG_RUNTIME_DIR`; throws RichError(listenerFailed) when it is unset, empty or not absolute:
/// there is no safe per-user place for the socket without it.
std::string runtimeDirectory();

/// `$XDG_RUNTIME_DIR/<service>`; throws for a service name that is not one plain file name or
/// whose path does not fit a socket address.
std::string path(std::string_view service);

/// Binds and listens on `path` (socket 0600; its directory must be ours and closed to others, and
/// is created 0700 when missing). A leftover socket file is removed only when it is a socket of ours
/// that nobody answers on; a live service or any other file there is an error.
/// Returns a close-on-exec listening descriptor; throws RichError(listenerFailed).
int bindListening(const std::string& path);

/// The listening socket that the service manager passed for `service` (socket activation, matched
/// by descriptor name), or -1 when none was passed. The environment is read once per process and
/// cleared so that children do not see it; each descriptor is handed out once.
int takeActivated(std::string_view service);

/// Connects to a service's socket; throws RichError(serviceUnavailable). Close-on-exec, blocking.
int connect(const std::string& path);

/// The kernel's record of the connected peer (SO_PEERCRED); throws on failure.
PeerCredentials peerCredentials(int fd);

} // namespace serviceSocket
} // namespace platform::xpc
