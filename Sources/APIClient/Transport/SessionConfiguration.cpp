/*
 * Builds the URL session configuration of the API client: the platform default, changed to use the
 * one shared cache, a resource timeout, a body limit and extra protocol classes.
 */
#include "APIClient/Transport/SessionConfiguration.h"

#include <limits>

namespace vtr {

const std::shared_ptr<platform::URLCache>& sharedAPIClientURLCache() {
    // The static local is initialised once even when several threads call first, so all
    // configurations point to the same cache.
    static const auto cache = std::make_shared<platform::URLCache>(32 * 1024 * 1024, 0);
    return cache;
}

double timeIntervalSeconds(platform::Duration duration) {
    const auto [seconds, attoseconds] = duration.components();
    // The extreme second counts stand for an unbounded duration, so the attoseconds are ignored.
    if (seconds == std::numeric_limits<std::int64_t>::max()) {
        return std::numeric_limits<double>::max();
    }
    if (seconds == std::numeric_limits<std::int64_t>::min()) {
        return std::numeric_limits<double>::lowest();
    }
    // For example, 1 s and 5e17 attoseconds give 1.5.
    return static_cast<double>(seconds) + static_cast<double>(attoseconds) * 1e-18;
}

platform::URLSessionConfiguration
apiClientConfiguration(const std::vector<platform::URLProtocolClassRef>& registeredURLProtocols,
                       platform::Duration timeoutIntervalForResource) {
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    configuration.urlCache = sharedAPIClientURLCache();
    configuration.timeoutIntervalForResource = timeIntervalSeconds(timeoutIntervalForResource);
    configuration.maximumBodySize = apiClientMaximumBodySize;
    if (configuration.protocolClasses) {
        // Inserted at the front because the loading system tries protocol classes in order, and a
        // default one could otherwise claim the request first.
        configuration.protocolClasses->insert(configuration.protocolClasses->begin(),
                                              registeredURLProtocols.begin(), registeredURLProtocols.end());
    }
    return configuration;
}

} // namespace vtr
