#pragma once

#include "Platform/URLLoading/URLSession.h"

#include <memory>

namespace vtr {

/// The URL protocol of the pinned session ("CertificatePinningURLProtocol"): it takes every request
/// and runs it again through a `RequestMaker` on the process-wide session ("sharedSession") with
/// the process-wide pins, then replays the outcome: response, whole body, finish; or failure,
/// finish.
const platform::URLProtocolClassRef& certificatePinningURLProtocol();

/// A new session from the default configuration with the API client's shared cache (32 MiB in
/// memory, no disk), the API client's body bound and the pinning protocol first among its protocols, so that
/// every request it makes is pinned. No delegate. Cannot fail.
std::shared_ptr<platform::URLSession> certificatePinningURLSession();

} // namespace vtr
