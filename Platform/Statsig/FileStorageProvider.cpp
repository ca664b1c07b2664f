#include "Platform/Statsig/FileStorageProvider.h"

#include "Platform/Foundation/Files/FileManager.h"
#include "Platform/Foundation/XDGDirectories.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace platform::statsig {

std::filesystem::path FileStorageProvider::defaultDirectory() {
    return xdg::stateHome() / "ferne" / "flags";
}

std::filesystem::path FileStorageProvider::fileFor(const std::string& key) const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name;
    name.reserve(key.size() * 2);
    for (unsigned char c : key) {
        name += digits[c >> 4];
        name += digits[c & 15];
    }
    return directory_ / name;
}

std::optional<std::vector<std::uint8_t>> FileStorageProvider::read(const std::string& key) noexcept {
    try {
        std::ifstream in(fileFor(key), std::ios::binary);
        if (!in)
            return std::nullopt;
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
        return data;
    } catch (...) {
        return std::nullopt;
    }
}

void FileStorageProvider::write(const std::vector<std::uint8_t>& data, const std::string& key) noexcept {
    try {
        if (!makeOwnerOnlyDirectories(directory_))
            return;
        const auto target = fileFor(key);
        auto temporary = target;
        static std::atomic<unsigned long> serial{0};
        temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        std::size_t written = 0;
        while (written < data.size()) {
            const auto n = ::write(fd, data.data() + written, data.size() - written);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        const bool complete = written == data.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (!complete || std::rename(temporary.c_str(), target.c_str()) != 0)
            std::filesystem::remove(temporary);
    } catch (...) {
    }
}

void FileStorageProvider::remove(const std::string& key) noexcept {
    std::error_code ignored;
    std::filesystem::remove(fileFor(key), ignored);
}

} // namespace platform::statsig
