#pragma once

#include "Platform/Statsig/StorageProvider.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {

/// A place for the flag client's cache whose operations may throw.
class StatsigServiceStorageProvider {
public:
    virtual ~StatsigServiceStorageProvider() = default;
    virtual std::optional<std::vector<std::uint8_t>> read(const std::string& key) = 0;
    virtual void write(const std::vector<std::uint8_t>& data, const std::string& key) = 0;
    virtual void remove(const std::string& key) = 0;
};

/// Presents a `StatsigServiceStorageProvider` through the flag client's storage interface, whose
/// operations cannot fail: a failure becomes an error record on the "statsig" log and looks, to
/// the client, like a missing entry (read) or like success (write, remove). Nothing is retried.
/// Holds no state besides the provider and takes no lock; a provider the client calls from
/// several threads must be safe for that itself.
class StatsigStorageProviderAdapter final : public platform::statsig::StorageProvider {
public:
    explicit StatsigStorageProviderAdapter(std::shared_ptr<StatsigServiceStorageProvider> storageProvider);
    /// An adapter always has a provider.
    StatsigStorageProviderAdapter() = delete;

    const std::shared_ptr<StatsigServiceStorageProvider>& storageProvider() const { return storageProvider_; }

    std::optional<std::vector<std::uint8_t>> read(const std::string& key) noexcept override;
    void write(const std::vector<std::uint8_t>& data, const std::string& key) noexcept override;
    void remove(const std::string& key) noexcept override;

private:
    std::shared_ptr<StatsigServiceStorageProvider> storageProvider_;
};

} // namespace vtr
