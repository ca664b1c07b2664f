#pragma once

#include "Platform/Foundation/URLSession.h"

#include <cstddef>
#include <memory>

namespace vtr {

/// The URL protocol that checks the public keys of a server's verified chain against the pinned
/// keys before a request goes on.
inline constexpr const char* certificatePinningURLProtocolName = "CertificatePinningURLProtocol";

/// The memory capacity the pinned sessions give the shared cache; they store nothing on disk.
inline constexpr std::size_t certificatePinningCacheMemoryCapacity = 32 * 1024 * 1024;

/// A new session from the default configuration, with the process-wide shared cache (32 MiB in
/// memory, no disk) and the pinning protocol first among its protocols, so that every request it
/// makes passes the pinning check. No delegate. Cannot fail.
std::shared_ptr<platform::URLSession> certificatePinningURLSession();

} // namespace vtr
