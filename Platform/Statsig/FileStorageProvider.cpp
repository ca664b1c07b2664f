/*
 * Stores cache entries as files, with `fileFor` as the one mapping from key to path that reading,
 * writing and removing share; changing it would orphan the entries already on disk. Reads take no
 * lock: they rely on writes replacing a file by rename and never altering it in place. Failures
 * stay inside, so a caller sees a failed read as a missing entry and is not told of a failed
 * write.
 */
#include "Platform/Statsig/FileStorageProvider.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Files/FileDescriptor.h"
#include "Platform/Foundation/Files/FileManager.h"
#include "Platform/Foundation/XDGDirectories.h"
#include "Platform/Statsig/Digest.h"
#include "Platform/Statsig/FlagClientLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::statsig {

namespace {

/// The longest file name the folder's file system takes (NAME_MAX).
constexpr std::size_t kMaximumNameLength = 255;

void logFailedWrite(const std::string& why) {
    flagClientLog().error("Cannot write a flag cache entry: " + why);
}

} // namespace

std::filesystem::path FileStorageProvider::defaultDirectory() {
    return xdg::stateHome() / "ferne" / "flags";
}

// The key "ab" becomes "6162". A key of 127 bytes gives 254 characters and fits; one of 128 would
// give 256 and takes the digest name, which is always 71 characters long.
std::filesystem::path FileStorageProvider::fileFor(const std::string& key) const {
    // The prefix is not hex: a digest name never equals the hex name of another key.
    if (key.size() * 2 > kMaximumNameLength)
        return directory_ / ("sha256-" + sha256Hex(key));
    static constexpr char digits[] = "0123456789abcdef";
    std::string name;
    name.reserve(key.size() * 2);
    // The bytes are taken as unsigned: a negative `char` would index before the start of `digits`.
    for (unsigned char c : key) {
        name += digits[c >> 4];
        name += digits[c & 15];
    }
    return directory_ / name;
}

std::optional<std::vector<std::uint8_t>> FileStorageProvider::read(const std::string& key) noexcept {
    try {
        const auto file = fileFor(key);
        // O_NONBLOCK: opening a FIFO does not wait for a writer, and the check below refuses it.
        FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        const auto ignored = [&](const std::string& why) {
            flagClientLog().error("Ignoring the flag cache entry " + file.filename().string() + ": " + why);
            return std::nullopt;
        };
        // A missing file is the ordinary case of a key not written yet and goes unlogged. Other
        // failures, such as a link refused by O_NOFOLLOW, are logged.
        if (!fd.isValid())
            return errno == ENOENT ? std::nullopt : ignored(PosixError(errno, "open").description());
        // Asks the open descriptor and not the path, so the file checked is the file read even if
        // a write renames a new one into place meanwhile.
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            return ignored(PosixError(errno, "fstat").description());
        // Checked before the buffer is allocated, as the size comes from the file. An entry of
        // exactly `maximumEntrySize` bytes is still taken.
        if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > maximumEntrySize)
            return ignored("not a regular file of at most " + std::to_string(maximumEntrySize) + " bytes");
        std::vector<std::uint8_t> data(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        // One `read` may deliver less than asked for, so it repeats until the buffer is full or
        // the file ends early; `resize` then cuts off the unfilled rest. An empty file gives an
        // empty entry, not a missing one.
        while (got < data.size()) {
            const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        data.resize(got);
        return data;
    } catch (...) {
        return std::nullopt;
    }
}

void FileStorageProvider::write(const std::vector<std::uint8_t>& data, const std::string& key) noexcept {
    try {
        if (!makeOwnerOnlyDirectories(directory_)) {
            logFailedWrite("the folder cannot be made owner-only");
            return;
        }
        const auto target = fileFor(key);
        // Named apart from the entry, so that the longest entry name still leaves room for it.
        static std::atomic<unsigned long> serial{0};
        // The process ID keeps processes apart and the serial keeps the writes of one process
        // apart, so two writes of the same key do not share a temporary file. It lies in the
        // entry's own folder because a rename cannot cross file systems.
        const auto temporary =
            directory_ / (".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        FileDescriptor fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.isValid()) {
            logFailedWrite(PosixError(errno, "open").description());
            return;
        }
        std::size_t written = 0;
        // Holds the error of the first step that fails. The later steps are skipped, and the
        // clean-up cannot overwrite it as it could `errno`.
        int failure = 0;
        const char* step = "write";
        while (written < data.size()) {
            const auto n = ::write(fd.get(), data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            // A write of zero bytes counts as an I/O error; retrying it could loop forever.
            if (n <= 0) {
                failure = n < 0 ? errno : EIO;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        // The data must reach the disk before the rename, or a crash could leave the entry's name
        // on an incomplete file.
        if (!failure && ::fsync(fd.get()) != 0) {
            failure = errno;
            step = "fsync";
        }
        fd = FileDescriptor();
        if (!failure && std::rename(temporary.c_str(), target.c_str()) != 0) {
            failure = errno;
            step = "rename";
        }
        // The target has not been touched at this point; only the temporary file has to go.
        if (failure) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            logFailedWrite(PosixError(failure, step).description());
        }
    } catch (const std::exception& error) {
        logFailedWrite(error.what());
    }
}

// A missing file is no error here, and a removal that fails is not logged.
void FileStorageProvider::remove(const std::string& key) noexcept {
    std::error_code ignored;
    std::filesystem::remove(fileFor(key), ignored);
}

} // namespace platform::statsig
