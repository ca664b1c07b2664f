#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {

/// A file in the temporary directory that deletes itself when its last owner lets go, or when the
/// application's will-terminate notification is posted, whichever comes first.
class TemporaryFile : public std::enable_shared_from_this<TemporaryFile> {
public:
    /// Writes `contents` to `<temporary directory>/<new UUID>-<name>`, created exclusively and
    /// owner-only (0600). A name holding "/" or NUL, or "." or "..", is refused (EINVAL); a write
    /// that fails throws its error and leaves no file. Shortly after, on the main queue, the file
    /// starts observing will-terminate on `center`, unless it is gone by then.
    static std::shared_ptr<TemporaryFile>
    make(const std::string& name, const std::vector<std::uint8_t>& contents,
         platform::MainQueue& mainQueue = platform::MainQueue::shared(),
         platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const platform::URL& url() const { return url_; }

    /// Deletes the file (the will-terminate target).
    void applicationWillTerminate();

private:
    TemporaryFile(platform::URL url, platform::NotificationCenter& center)
        : url_(std::move(url)), center_(center) {}
    void write(const std::vector<std::uint8_t>& contents);
    /// Removes what is at `url` when something is; a failure is printed on standard output.
    void deleteFile() const;

    const platform::URL url_;
    platform::NotificationCenter& center_;
    // Set once the file is ours: a name that was taken is never deleted.
    bool created_ = false;
    // Set on the main queue; released by the destructor on whichever thread drops the last owner.
    platform::Locked<std::optional<platform::NotificationCenter::ObserverToken>> registration_;
};

} // namespace vtr
