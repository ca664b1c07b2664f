#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::statsig {

/// Where the flag client keeps its cache when the host gives it a place. None of the operations
/// can fail: a read that finds nothing gives nullopt.
class StorageProvider {
public:
    virtual ~StorageProvider() = default;
    virtual std::optional<std::vector<std::uint8_t>> read(const std::string& key) noexcept = 0;
    virtual void write(const std::vector<std::uint8_t>& data, const std::string& key) noexcept = 0;
    virtual void remove(const std::string& key) noexcept = 0;
};

} // namespace platform::statsig
