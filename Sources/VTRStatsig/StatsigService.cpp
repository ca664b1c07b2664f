#include "VTRStatsig/StatsigService.h"

namespace vtr {

void StatsigService::useURLSession(std::shared_ptr<platform::URLSession> session) {
    const bool stored = state_.withLock([&](State& state) {
        if (state.started)
            return false;
        state.urlSession = std::move(session);
        return true;
    });
    if (!stored)
        log_.assertionFailure("URL session should be configured before the service is started");
}

std::shared_ptr<platform::URLSession> StatsigService::urlSession() const {
    return state_.withLock([](const State& state) { return state.urlSession; });
}

void StatsigService::start() {
    state_.withLock([](State& state) { state.started = true; });
}

bool StatsigService::hasStarted() const {
    return state_.withLock([](const State& state) { return state.started; });
}

bool StatsigService::checkGate(const std::string&) {
    start();
    return false;
}

const platform::Factory<StatsigService>& Container::statsigService() {
    static const platform::Factory<StatsigService> factory("statsigService", platform::Scope::singleton,
                                                           [] { return std::make_shared<StatsigService>(); });
    return factory;
}

} // namespace vtr
