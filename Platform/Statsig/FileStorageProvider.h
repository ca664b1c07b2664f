#pragma once

#include "Platform/Statsig/StorageProvider.h"

#include <filesystem>

namespace platform::statsig {

/// The client's own storage when the host gives it none: one owner-only (0600) file per key in an
/// owner-only folder, each written through a temporary file and a rename, so that a reader sees
/// the old entry or the new one, never a part. A key becomes a file name by hex-encoding its
/// bytes, so no key reaches outside the folder.
class FileStorageProvider final : public StorageProvider {
public:
    explicit FileStorageProvider(std::filesystem::path directory) : directory_(std::move(directory)) {}

    /// "$XDG_STATE_HOME/ferne/flags".
    static std::filesystem::path defaultDirectory();

    std::optional<std::vector<std::uint8_t>> read(const std::string& key) noexcept override;
    void write(const std::vector<std::uint8_t>& data, const std::string& key) noexcept override;
    void remove(const std::string& key) noexcept override;

private:
    std::filesystem::path fileFor(const std::string& key) const;
    std::filesystem::path directory_;
};

} // namespace platform::statsig
