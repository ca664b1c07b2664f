/*
 * Returns a new session that puts the pinning protocol ahead of the configured ones and keeps its
 * cached answers in memory.
 */
#include "APIClient/CertificatePinningURLSession.h"

namespace vtr {

std::shared_ptr<platform::URLSession> certificatePinningURLSession() {
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    auto cache = platform::URLCache::shared();
    // Every other user of the shared cache gets both capacities too.
    cache->setMemoryCapacity(certificatePinningCacheMemoryCapacity);
    cache->setDiskCapacity(0);
    configuration.urlCache = cache;
    configuration.protocolClasses.insert(configuration.protocolClasses.begin(),
                                         certificatePinningURLProtocolName);
    return std::make_shared<platform::URLSession>(std::move(configuration));
}

} // namespace vtr
