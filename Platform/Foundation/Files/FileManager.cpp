/*
 * Carries out file operations with POSIX calls and std::filesystem, turning failures into
 * PosixError through the fail helpers. Moves and replacements rest on rename, and a move falls
 * back to copy and remove only across file systems. Bounded and unbounded reads share one loop,
 * while writes go either straight into the target or through a temporary sibling renamed over it.
 * Where cleanup follows a failed call, errno is saved first, since the cleanup may overwrite it.
 */
#include "Platform/Foundation/Files/FileManager.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/XDGDirectories.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::string& path) {
    throw PosixError(error, what + " " + path);
}

[[noreturn]] void fail(const std::error_code& error, const std::string& what, const std::string& path) {
    fail(error.value(), what, path);
}

// True when the sets share a bit, so testing for `none` always gives false.
bool has(FileManager::ItemReplacementOptions set, FileManager::ItemReplacementOptions flag) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

bool has(DataWritingOptions set, DataWritingOptions flag) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

// write may accept fewer bytes than offered, so the loop resumes where it stopped: if 4 of 10
// bytes are taken, the next call starts at offset 4 with 6 left. An interrupted call is simply
// retried, and empty data makes no call. The descriptor stays open on failure; closing it is the
// caller's task.
void writeAll(int fd, const std::vector<std::uint8_t>& data, const std::string& path) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno, "cannot write", path);
        written += static_cast<std::size_t>(n);
    }
}

} // namespace

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

void FileManager::createDirectory(const URL& url, bool withIntermediateDirectories,
                                  const std::optional<FileAttributes>& attributes) const {
    // Normalising resolves ".." by text alone, so "a/b/../c" becomes "a/c" and b is never created.
    const fs::path path = fs::path(url.path()).lexically_normal();
    mode_t mode = 0777;
    if (attributes) {
        if (auto it = attributes->find(FileAttributeKey::posixPermissions); it != attributes->end())
            mode = static_cast<mode_t>(it->second) & 07777;
    }
    // Creates one directory, or throws. An existing one passes only when the caller allows it and
    // it really is a directory; a plain file in the way still fails.
    auto makeOne = [&](const fs::path& directory, bool existingIsFine) {
        if (::mkdir(directory.c_str(), mode) == 0) {
            // mkdir applies the umask; explicit permissions are what the caller asked for.
            if (attributes && ::chmod(directory.c_str(), mode) != 0)
                fail(errno, "cannot set permissions of", directory.string());
            return;
        }
        // Saved because the is_directory check below may change errno.
        const int error = errno;
        std::error_code ignored;
        if (error == EEXIST && existingIsFine && fs::is_directory(directory, ignored))
            return;
        fail(error, "cannot create directory", directory.string());
    };
    if (!withIntermediateDirectories) {
        makeOne(path, false);
        return;
    }
    fs::path partial;
    // Builds the path up piece by piece: "/a/b" is tried as "/", "/a" and "/a/b". A trailing slash
    // yields an empty last component, which is skipped.
    for (const auto& component : path) {
        if (component.empty())
            continue;
        partial /= component;
        std::error_code ignored;
        if (partial == partial.root_path() || fs::is_directory(partial, ignored))
            continue;
        // Existing is accepted here because another process may create the directory after the
        // check above.
        makeOne(partial, true);
    }
}

void FileManager::moveItem(const URL& source, const URL& destination) const {
    const std::string from = source.path();
    const std::string to = destination.path();
    // The kernel checks for an existing destination and renames in one step, so nothing created in
    // between can be overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    if (error != EXDEV)
        fail(error, "cannot move " + from + " to", to);
    // copyItem throws on failure, so the source is removed only after a complete copy. This path
    // is not atomic: both items exist for a while, and a failed copy may leave a partial
    // destination.
    copyItem(source, destination);
    removeItem(source);
}

void FileManager::copyItem(const URL& source, const URL& destination) const {
    const fs::path from = source.path();
    const fs::path to = destination.path();
    std::error_code error;
    // symlink_status looks at the link itself, so even a dangling link counts as occupying the
    // destination.
    if (fs::exists(fs::symlink_status(to, error)))
        fail(EEXIST, "cannot copy to", to.string());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error)
        fail(error, "cannot copy " + from.string() + " to", to.string());
}

void FileManager::removeItem(const URL& url) const {
    const fs::path path = url.path();
    std::error_code error;
    // remove_all treats a missing path as success, so absence has to be detected beforehand.
    if (!fs::exists(fs::symlink_status(path, error)))
        fail(ENOENT, "cannot remove", path.string());
    fs::remove_all(path, error);
    if (error)
        fail(error, "cannot remove", path.string());
}

std::optional<URL> FileManager::replaceItem(const URL& original, const URL& replacement,
                                            const std::optional<std::string>& backupItemName,
                                            ItemReplacementOptions options) const {
    const fs::path target = original.path();
    const fs::path from = replacement.path();
    std::optional<fs::path> backup;
    std::error_code error;
    // With no original in place there is nothing to back up, and the replacement is just renamed
    // in.
    if (backupItemName && fs::exists(fs::symlink_status(target, error))) {
        // The name must be a single component, so that the backup stays in the original's folder.
        if (backupItemName->empty() || backupItemName->find('/') != std::string::npos ||
            *backupItemName == "." || *backupItemName == "..")
            fail(EINVAL, "invalid backup name for", target.string());
        backup = target.parent_path() / *backupItemName;
        if (::rename(target.c_str(), backup->c_str()) != 0)
            fail(errno, "cannot move aside", target.string());
    }
    if (::rename(from.c_str(), target.c_str()) != 0) {
        const int failure = errno;
        // Puts the original back under its name; the error thrown below is still that of the
        // failed replacement.
        if (backup)
            ::rename(backup->c_str(), target.c_str());
        fail(failure, "cannot replace " + target.string() + " with", from.string());
    }
    // The replacement is already in place, so a failure to delete the backup is not reported.
    if (backup && !has(options, ItemReplacementOptions::withoutDeletingBackupItem))
        fs::remove_all(*backup, error);
    return original;
}

bool FileManager::fileExists(const std::string& path) const {
    // lstat does not follow links, which is why a dangling one counts as existing.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

URL FileManager::temporaryDirectory() const {
    const char* value = std::getenv("TMPDIR");
    return URL::fileURL(value != nullptr && value[0] == '/' ? value : "/tmp", true);
}

URL FileManager::applicationSupportDirectory() const {
    return URL::fileURL(xdg::dataHome().string(), true);
}

namespace {

// Reads until end of file. extraFlags are added to the open call, and without maximumLength the
// size is unlimited.
std::vector<std::uint8_t> readContents(const URL& url, int extraFlags,
                                       std::optional<std::size_t> maximumLength) {
    const std::string path = url.path();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
    if (fd < 0)
        fail(errno, "cannot open", path);
    struct stat status {};
    // Only a regular file's size is known in advance; for pipes and the like, and for files that
    // grow meanwhile, the check inside the loop decides.
    if (maximumLength && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) > *maximumLength) {
        ::close(fd);
        fail(EFBIG, "too large to read", path);
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buffer[65536];
    for (;;) {
        // With a bound, never more than one byte past it.
        const std::size_t want =
            maximumLength ? std::min(sizeof buffer, *maximumLength + 1 - data.size()) : sizeof buffer;
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            fail(error, "cannot read", path);
        }
        if (n == 0)
            break;
        data.insert(data.end(), buffer, buffer + n);
        // With a limit of 10 and 4 bytes held, at most 7 more are requested; an 11th byte proves
        // the content too long, while exactly 10 followed by end of file passes.
        if (maximumLength && data.size() > *maximumLength) {
            ::close(fd);
            fail(EFBIG, "too large to read", path);
        }
    }
    ::close(fd);
    return data;
}

} // namespace

std::vector<std::uint8_t> dataContentsOf(const URL& url) {
    return readContents(url, 0, std::nullopt);
}

std::vector<std::uint8_t> dataContentsOf(const URL& url, std::size_t maximumLength) {
    // O_NONBLOCK keeps both the open and the reads from waiting on a pipe.
    return readContents(url, O_NONBLOCK, maximumLength);
}

void writeData(const std::vector<std::uint8_t>& data, const URL& url, DataWritingOptions options) {
    const std::string path = url.path();
    // The direct way truncates or creates the target at once, so a failed write leaves it
    // incomplete.
    if (!has(options, DataWritingOptions::atomic)) {
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC |
                          (has(options, DataWritingOptions::withoutOverwriting) ? O_EXCL : O_TRUNC);
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0)
            fail(errno, "cannot create", path);
        try {
            writeAll(fd, data, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        return;
    }
    // A new name in the same folder, opened exclusively, so that the umask applies as to any file.
    const fs::path target = path;
    // Staying in the target's folder keeps the rename on one file system. "notes.txt" gets a name
    // such as ".notes.txt." followed by a UUID.
    const std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + "." + UUID().uuidString())).string();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        fail(errno, "cannot create a temporary file for", path);
    try {
        writeAll(fd, data, path);
        ::close(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    // The target changes only here, once all bytes are written. Without overwriting, the existence
    // check belongs to the rename itself, so a file that appeared during the write is kept.
    const int result =
        has(options, DataWritingOptions::withoutOverwriting)
            ? ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
            : ::rename(temporary.c_str(), path.c_str());
    if (result != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, "cannot write", path);
    }
}

// Only PosixError becomes false; other exceptions, such as a failed allocation, pass through.
bool makeOwnerOnlyDirectories(const fs::path& directory) {
    try {
        FileManager::defaultManager().createDirectory(
            URL::fileURL(directory.string(), true), true,
            FileAttributes{{FileAttributeKey::posixPermissions, 0700}});
        return true;
    } catch (const PosixError&) {
        return false;
    }
}

} // namespace platform
