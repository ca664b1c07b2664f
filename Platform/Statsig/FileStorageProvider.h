#pragma once

#include "Platform/Statsig/StorageProvider.h"

#include <cstddef>
#include <filesystem>

namespace platform::statsig {

/// The client's own storage when the host gives it none: one owner-only (0600) file per key in an
/// owner-only folder, each written through a temporary file and a rename, so that a reader sees
/// the old entry or the new one, never a part. A key becomes a file name by hex-encoding its
/// bytes, so no key reaches outside the folder; a key whose hex would pass the longest file name
/// (more than 127 bytes) is named "sha256-" and the hex of its SHA-256 digest instead. A write
/// that fails is logged on `flagClientLog()`; the entry stays as it was.
///
/// A read takes only a regular file of at most `maximumEntrySize` bytes, never follows a link and
/// never waits for a writer (a FIFO in the folder reads as no entry).
class FileStorageProvider final : public StorageProvider {
public:
    explicit FileStorageProvider(std::filesystem::path directory) : directory_(std::move(directory)) {}

    /// "$XDG_STATE_HOME/ferne/flags".
    static std::filesystem::path defaultDirectory();

    /// The largest entry a read takes: the shared entry holds the answers of ten users.
    static constexpr std::size_t maximumEntrySize = std::size_t{64} << 20;

    std::optional<std::vector<std::uint8_t>> read(const std::string& key) noexcept override;
    void write(const std::vector<std::uint8_t>& data, const std::string& key) noexcept override;
    void remove(const std::string& key) noexcept override;

    /// The file that holds the entry of `key`.
    std::filesystem::path fileFor(const std::string& key) const;

private:
    std::filesystem::path directory_;
};

} // namespace platform::statsig
