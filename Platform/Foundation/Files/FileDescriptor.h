/*
 * Ties a descriptor's lifetime to one owner: moving hands the number over and leaves -1 behind,
 * and copying is deleted because two owners would close the same number twice.
 */
#pragma once

#include <unistd.h>
#include <utility>

namespace platform {

/// Owns an open file descriptor and closes it at scope exit; -1 owns nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        // Without this test, a self-move would close the descriptor and then keep its dead number.
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace platform
