/*
 * Holds the two process-wide settings in function-local statics, each created on first use and so
 * usable even during static initialisation elsewhere. Getters return a shared pointer of their
 * own, which keeps a provider or session alive after a setter has replaced it.
 */
#include "VTRStatsig/ScopedClients/StatsigClientConfiguration.h"

#include "Platform/Foundation/Locked.h"

#include <utility>

namespace vtr {

namespace {

platform::Locked<std::shared_ptr<StatsigServiceStorageProvider>>& storageProviderSlot() {
    static platform::Locked<std::shared_ptr<StatsigServiceStorageProvider>> slot;
    return slot;
}

platform::Locked<std::shared_ptr<platform::URLSession>>& urlSessionSlot() {
    static platform::Locked<std::shared_ptr<platform::URLSession>> slot;
    return slot;
}

} // namespace

std::shared_ptr<StatsigServiceStorageProvider> StatsigClientConfiguration::storageProvider() {
    return storageProviderSlot().load();
}

void StatsigClientConfiguration::setStorageProvider(std::shared_ptr<StatsigServiceStorageProvider> provider) {
    // The replaced provider is released outside the lock.
    auto replaced =
        storageProviderSlot().withLock([&](auto& slot) { return std::exchange(slot, std::move(provider)); });
}

std::shared_ptr<platform::URLSession> StatsigClientConfiguration::urlSession() {
    return urlSessionSlot().load();
}

void StatsigClientConfiguration::setURLSession(std::shared_ptr<platform::URLSession> session) {
    // `replaced` takes the old session out of the slot, so its destructor, if this was the last
    // owner, runs after the lock is released.
    auto replaced =
        urlSessionSlot().withLock([&](auto& slot) { return std::exchange(slot, std::move(session)); });
}

} // namespace vtr
