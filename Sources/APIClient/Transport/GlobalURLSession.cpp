#include "APIClient/Transport/GlobalURLSession.h"

#include "APIClient/Transport/SessionConfiguration.h"

namespace vtr {

namespace {

constexpr auto resourceTimeout = platform::Duration::seconds(120);

} // namespace

GlobalURLSession::GlobalURLSession()
    : session_(platform::URLSession::make(apiClientConfiguration({}, resourceTimeout))) {}

void GlobalURLSession::setWaitsForConnectivity(bool waitsForConnectivity) {
    waitsForConnectivity_.store(waitsForConnectivity);
    rebuild();
}

void GlobalURLSession::registerURLProtocol(platform::URLProtocolClassRef protocolClass) {
    platform::URLProtocolClass::registerClass(protocolClass);
    registeredURLProtocols_.withLock([&](auto& classes) { classes.push_back(std::move(protocolClass)); });
    rebuild();
}

void GlobalURLSession::rebuild() {
    std::lock_guard serial(rebuildMutex_);
    auto configuration = apiClientConfiguration(registeredURLProtocols_.load(), resourceTimeout);
    configuration.waitsForConnectivity = waitsForConnectivity_.load();
    // The old session is released here; the requests still running on it keep it until they end,
    // and it closes its connections when the last of them lets it go. A caller that read it just
    // before the swap still starts its request on it.
    session_.store(platform::URLSession::make(std::move(configuration)));
}

namespace Container {

const platform::Factory<URLSessionProviding>& sharedSession() {
    static const platform::Factory<URLSessionProviding> factory(
        "sharedSession", platform::Scope::singleton, [] { return std::make_shared<GlobalURLSession>(); });
    return factory;
}

} // namespace Container

} // namespace vtr
