#pragma once

#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testsupport {

/// Makes a directory refuse new, removed and renamed entries until scope exit, also for root:
/// mode 0555, and for root the immutable flag as well (root passes permission checks). Check
/// `isEffective()`: a file system without the flag cannot make it read-only for root.
class ReadOnlyDirectory {
public:
    explicit ReadOnlyDirectory(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::permissions(path_, std::filesystem::perms(0555),
                                     std::filesystem::perm_options::replace);
        if (::geteuid() == 0)
            immutable_ = setImmutable(true);
    }
    ~ReadOnlyDirectory() {
        if (immutable_)
            setImmutable(false);
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms(0700),
                                     std::filesystem::perm_options::replace, ignored);
    }
    ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
    ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

    bool isEffective() const { return ::geteuid() != 0 || immutable_; }

private:
    bool setImmutable(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path path_;
    bool immutable_ = false;
};

} // namespace testsupport
