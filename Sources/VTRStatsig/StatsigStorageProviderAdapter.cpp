/*
 * Forwards the flag client's storage calls to a provider and catches whatever the provider throws,
 * since an exception leaving a noexcept function would end the process. Each handler logs the key
 * and the current exception, then returns normally.
 */
#include "VTRStatsig/StatsigStorageProviderAdapter.h"

#include "VTRStatsig/StatsigLog.h"

#include <exception>

namespace vtr {

// The provider must not be null: the calls below dereference it unchecked, and a catch block does
// not intercept that.
StatsigStorageProviderAdapter::StatsigStorageProviderAdapter(
    std::shared_ptr<StatsigServiceStorageProvider> storageProvider)
    : storageProvider_(std::move(storageProvider)) {}

std::optional<std::vector<std::uint8_t>>
StatsigStorageProviderAdapter::read(const std::string& key) noexcept {
    try {
        // An empty result passes through unlogged, so only the log tells a missing entry from a
        // failed read.
        return storageProvider_->read(key);
    } catch (...) {
        statsigLog().error("Error reading '" + key + "' in storage provider",
                           {.error = LoggedError(std::current_exception())});
        return std::nullopt;
    }
}

void StatsigStorageProviderAdapter::write(const std::vector<std::uint8_t>& data,
                                          const std::string& key) noexcept {
    try {
        storageProvider_->write(data, key);
    } catch (...) {
        // Logs the size of the data, not its content.
        statsigLog().error("Error writing " + std::to_string(data.size()) + " bytes for '" + key +
                               "' in storage provider",
                           {.error = LoggedError(std::current_exception())});
    }
}

void StatsigStorageProviderAdapter::remove(const std::string& key) noexcept {
    try {
        storageProvider_->remove(key);
    } catch (...) {
        statsigLog().error("Error removing '" + key + "' in storage provider",
                           {.error = LoggedError(std::current_exception())});
    }
}

} // namespace vtr
