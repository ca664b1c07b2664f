#include "Platform/RemoteLog/SpoolClient.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/UTF8.h"
#include "Platform/Foundation/XDGDirectories.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::remotelog {

namespace fs = std::filesystem;

struct SpoolClient::State {
    std::mutex mutex;
    int fd = -1;
    fs::path openPath;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t dropped = 0;

    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

namespace {

/// Makes every missing directory of `directory` owner-only.
bool makeDirectories(const fs::path& directory) {
    std::error_code error;
    if (fs::is_directory(directory, error))
        return true;
    const auto parent = directory.parent_path();
    if (!parent.empty() && parent != directory && !makeDirectories(parent))
        return false;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return fs::is_directory(directory, error);
}

} // namespace

SpoolClient::SpoolClient(std::string name, std::uintmax_t maximumFileSize)
    : name_(std::move(name)), maximumFileSize_(maximumFileSize), state_(std::make_unique<State>()) {}

SpoolClient::~SpoolClient() {
    state_->close();
}

fs::path SpoolClient::spoolDirectory() {
    if (const char* directory = std::getenv("FERNE_SPOOL_DIR"); directory && directory[0] == '/')
        return directory;
    return xdg::stateHome() / "ferne" / "spool";
}

fs::path SpoolClient::path() const {
    return spoolDirectory() / (name_ + ".jsonl");
}

std::uint64_t SpoolClient::droppedLineCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

void SpoolClient::append(const coding::Value& record) noexcept {
    std::string json;
    try {
        using Formatting = coding::JSONEncoder::OutputFormatting;
        json =
            coding::JSONEncoder::write(record, Formatting::sortedKeys | Formatting::withoutEscapingSlashes);
    } catch (...) {
        std::lock_guard lock(state_->mutex);
        ++state_->dropped;
        return;
    }
    append(std::string_view(json));
}

void SpoolClient::append(std::string_view json) noexcept {
    auto& state = *state_;
    try {
        // A reader of the spool must be able to parse every line.
        std::string line = replacingInvalidUTF8(json);
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        line.push_back('\n');
        const auto file = path();

        std::lock_guard lock(state.mutex);
        struct stat status {};
        bool exists = ::stat(file.c_str(), &status) == 0;
        // Another writer rotated or removed the file, or the spool directory changed.
        if (state.fd >= 0 && (!exists || file != state.openPath || status.st_dev != state.device ||
                              status.st_ino != state.inode))
            state.close();
        if (exists && status.st_size > 0 &&
            static_cast<std::uintmax_t>(status.st_size) + line.size() > maximumFileSize_) {
            state.close();
            auto rotated = file;
            rotated += ".1";
            ::rename(file.c_str(), rotated.c_str());
        }
        if (state.fd < 0) {
            if (!makeDirectories(file.parent_path())) {
                ++state.dropped;
                return;
            }
            state.fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            struct stat opened {};
            if (state.fd < 0 || ::fstat(state.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                state.close();
                ++state.dropped;
                return;
            }
            ::fchmod(state.fd, 0600); // a file left by an older writer may be wider
            state.openPath = file;
            state.device = opened.st_dev;
            state.inode = opened.st_ino;
        }
        ssize_t written;
        do
            written = ::write(state.fd, line.data(), line.size());
        while (written < 0 && errno == EINTR);
        if (written != static_cast<ssize_t>(line.size()))
            ++state.dropped;
    } catch (...) {
        // Only allocation can fail above; the line is lost, the caller goes on.
        std::lock_guard lock(state.mutex);
        ++state.dropped;
    }
}

} // namespace platform::remotelog
