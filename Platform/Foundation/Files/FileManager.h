#pragma once

#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// The attributes a directory can be created with.
enum class FileAttributeKey { posixPermissions };
using FileAttributes = std::map<FileAttributeKey, std::int64_t>;

/// The blocking file operations of the system, on file URLs. Every failure throws `PosixError`
/// with the errno of the failing call and the path in its description.
class FileManager {
public:
    enum class ItemReplacementOptions : unsigned {
        none = 0,
        usingNewMetadataOnly = 1u << 0,
        withoutDeletingBackupItem = 1u << 1,
    };

    static FileManager& defaultManager();

    /// Creates a directory; with `withIntermediateDirectories` the missing parents too, and an
    /// existing directory is then no error. New directories get `posixPermissions` when given
    /// (else 0777 less the umask); an existing one keeps its mode.
    void createDirectory(const URL& url, bool withIntermediateDirectories,
                         const std::optional<FileAttributes>& attributes = std::nullopt) const;
    /// Moves an item; fails when something exists at the destination. Across file systems it
    /// copies and removes the source.
    void moveItem(const URL& source, const URL& destination) const;
    /// Copies a file or a directory tree (links stay links); fails when the destination exists.
    void copyItem(const URL& source, const URL& destination) const;
    /// Removes a file, a link or a directory tree; fails when nothing is there.
    void removeItem(const URL& url) const;
    /// Puts the item at `replacement` in the place of `original` by a rename. With a backup name,
    /// the original is first moved to that name in the same folder, and removed afterwards unless
    /// `withoutDeletingBackupItem`. Returns the resulting item's URL (`original`).
    std::optional<URL> replaceItem(const URL& original, const URL& replacement,
                                   const std::optional<std::string>& backupItemName,
                                   ItemReplacementOptions options) const;
    /// Whether anything (a dangling link included) is at the path.
    bool fileExists(const std::string& path) const;

    /// $TMPDIR when it is an absolute path, else /tmp, as a directory URL.
    URL temporaryDirectory() const;
    /// The user's application-support folder: $XDG_DATA_HOME (default ~/.local/share).
    URL applicationSupportDirectory() const;
};

constexpr FileManager::ItemReplacementOptions operator|(FileManager::ItemReplacementOptions a,
                                                        FileManager::ItemReplacementOptions b) {
    return static_cast<FileManager::ItemReplacementOptions>(static_cast<unsigned>(a) |
                                                            static_cast<unsigned>(b));
}

/// How `writeData` writes.
enum class DataWritingOptions : unsigned {
    none = 0,
    /// Through a temporary file in the same folder and a rename.
    atomic = 1u << 0,
    /// Fails when the file exists.
    withoutOverwriting = 1u << 1,
};

constexpr DataWritingOptions operator|(DataWritingOptions a, DataWritingOptions b) {
    return static_cast<DataWritingOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

/// The bytes of a file (`Data(contentsOf:)`).
std::vector<std::uint8_t> dataContentsOf(const URL& url);
/// The bytes of a file of at most `maximumLength` bytes; a longer one fails with EFBIG, a regular
/// file before any byte is read, anything else once one byte more has been read. It never waits
/// for a writer: a pipe without one reads as empty, a pipe with nothing to read yet fails with
/// EAGAIN.
std::vector<std::uint8_t> dataContentsOf(const URL& url, std::size_t maximumLength);
/// Writes the bytes to a file; a new file is 0666 less the umask, as the platform makes it.
void writeData(const std::vector<std::uint8_t>& data, const URL& url,
               DataWritingOptions options = DataWritingOptions::none);

/// Creates every missing directory of `directory` owner-only (0700); existing ones keep their
/// mode. False when one cannot be created or something else is in the way.
bool makeOwnerOnlyDirectories(const std::filesystem::path& directory);

} // namespace platform
