#pragma once

#include "Platform/Foundation/Duration.h"
#include "Platform/URLLoading/URLSession.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vtr {

/// The response cache every session of the API client shares: 32 MiB in memory, nothing on disk.
/// Made once per process.
const std::shared_ptr<platform::URLCache>& sharedAPIClientURLCache();

/// A duration in seconds as a double: whole seconds plus the attoseconds; durations beyond the
/// 64-bit range of seconds give the greatest finite double or its negative.
double timeIntervalSeconds(platform::Duration duration);

/// The bound of an API response body held whole (after decoding): larger than any answer of the
/// backend, far below what would strain the process. Downloads to a file have none.
inline constexpr std::uint64_t apiClientMaximumBodySize = 64u << 20;

/// The default configuration with the shared cache, `timeoutIntervalForResource` from the duration,
/// `apiClientMaximumBodySize` and the given protocol classes before the default ones.
platform::URLSessionConfiguration
apiClientConfiguration(const std::vector<platform::URLProtocolClassRef>& registeredURLProtocols,
                       platform::Duration timeoutIntervalForResource);

} // namespace vtr
