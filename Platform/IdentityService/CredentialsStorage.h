#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::identity {

/// Where the credentials manager keeps its entries: opaque data by key. None of the operations
/// throws; each returns when the store has answered.
class CredentialsStorage {
public:
    virtual ~CredentialsStorage() = default;
    /// The data under `key`, or nothing.
    virtual std::optional<std::vector<std::uint8_t>> getEntry(const std::string& key) = 0;
    /// Adds or replaces the entry; true when it is stored.
    virtual bool setEntry(std::span<const std::uint8_t> data, const std::string& key) = 0;
    /// True when no entry is left under `key`.
    virtual bool deleteEntry(const std::string& key) = 0;
};

} // namespace platform::identity
