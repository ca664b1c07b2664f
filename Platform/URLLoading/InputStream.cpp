/*
 * Supplies two body sources behind one read interface: bytes held in memory, and a file read
 * through C stdio. Both keep their position between calls, so a read continues where the last one
 * stopped and nothing rewinds.
 */
#include "Platform/URLLoading/InputStream.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

class DataInputStream final : public InputStream {
public:
    explicit DataInputStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
    std::ptrdiff_t read(std::span<std::uint8_t> buffer) override {
        // The position never passes the size, so the subtraction cannot wrap. Ten bytes read
        // through a buffer of four come back as 4, 4, 2 and then 0.
        const std::size_t count = std::min(buffer.size(), data_.size() - position_);
        if (count > 0)
            std::memcpy(buffer.data(), data_.data() + position_, count);
        position_ += count;
        return static_cast<std::ptrdiff_t>(count);
    }

private:
    std::vector<std::uint8_t> data_;
    std::size_t position_ = 0;
};

class FileInputStream final : public InputStream {
public:
    explicit FileInputStream(std::string path) : path_(std::move(path)) {}
    ~FileInputStream() override {
        if (file_)
            std::fclose(file_);
    }
    std::ptrdiff_t read(std::span<std::uint8_t> buffer) override {
        // A failed open leaves the handle null, so a later read tries again.
        if (!file_)
            file_ = std::fopen(path_.c_str(), "rb");
        if (!file_)
            return -1;
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file_);
        // A zero count can mean the end or an error, and ferror tells them apart; bytes that
        // arrived before an error are still handed over.
        if (count == 0 && std::ferror(file_))
            return -1;
        return static_cast<std::ptrdiff_t>(count);
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

} // namespace

std::shared_ptr<InputStream> InputStream::withData(std::vector<std::uint8_t> data) {
    return std::make_shared<DataInputStream>(std::move(data));
}

std::shared_ptr<InputStream> InputStream::withFileAtPath(std::string path) {
    return std::make_shared<FileInputStream>(std::move(path));
}

} // namespace platform
