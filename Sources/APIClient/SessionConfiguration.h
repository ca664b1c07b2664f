#pragma once

#include "Platform/Foundation/Duration.h"
#include "Platform/Foundation/URLLoading/URLSession.h"

#include <memory>
#include <vector>

namespace vtr {

/// The response cache every session of the API client shares: 32 MiB in memory, nothing on disk.
/// Made once per process.
const std::shared_ptr<platform::URLCache>& sharedAPIClientURLCache();

/// A duration in seconds as a double: whole seconds plus the attoseconds; durations beyond the
/// 64-bit range of seconds give the greatest finite double or its negative.
double timeIntervalSeconds(platform::Duration duration);

/// The default configuration with the shared cache, `timeoutIntervalForResource` from the duration
/// and the given protocol classes before the default ones.
platform::URLSessionConfiguration
apiClientConfiguration(const std::vector<platform::URLProtocolClassRef>& registeredURLProtocols,
                       platform::Duration timeoutIntervalForResource);

} // namespace vtr
