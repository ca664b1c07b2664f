/*
 * Creates a uniquely named temporary file and ties its lifetime to a shared object. Construction
 * queues the termination observer on the main queue and then writes the contents, so the observer
 * may be registered before or after the write ends. Deletion is reached from the destructor and
 * from the termination notification, and a flag set on successful creation gates both. The queued
 * block and the observer hold the object weakly, so neither prolongs the file's life.
 */
#include "FoundationToolbelt/TemporaryFile.h"

#include "Platform/AppKit/Application.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Files/FileManager.h"
#include "Platform/Foundation/UUID.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace vtr {

std::shared_ptr<TemporaryFile> TemporaryFile::make(const std::string& name,
                                                   const std::vector<std::uint8_t>& contents,
                                                   platform::MainQueue& mainQueue,
                                                   platform::NotificationCenter& center) {
    if (name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        throw platform::PosixError(EINVAL, "invalid temporary file name '" + name + "'");
    auto url = platform::FileManager::defaultManager().temporaryDirectory().appendingPathComponent(
        platform::UUID().uuidString() + "-" + name);
    // Plain `new`, because the constructor is private and std::make_shared could not call it.
    auto file = std::shared_ptr<TemporaryFile>(new TemporaryFile(std::move(url), center));

    mainQueue.dispatch([weak = std::weak_ptr<TemporaryFile>(file)] {
        // The strong reference lasts until the token is stored, so the destructor cannot run
        // between registering and storing.
        auto self = weak.lock();
        if (!self)
            return;
        auto token = self->center_.addObserver(platform::appkit::Application::willTerminateNotification,
                                               nullptr, [weak](const platform::Notification&) {
                                                   if (auto target = weak.lock())
                                                       target->applicationWillTerminate();
                                               });
        self->registration_.withLock([&](auto& registration) { registration = std::move(token); });
    });

    // On failure `file` goes away with the exception and deletes what was written.
    file->write(contents);
    return file;
}

TemporaryFile::~TemporaryFile() {
    std::optional<platform::NotificationCenter::ObserverToken> registration;
    registration_.withLock([&](auto& stored) { registration = std::move(stored); });
    // Stops observing before the file is deleted, and outside the lock, so that releasing the
    // token never runs with it held.
    registration.reset();
    deleteFile();
}

void TemporaryFile::applicationWillTerminate() {
    // The destructor later comes here again, finds no file and does nothing.
    deleteFile();
}

void TemporaryFile::write(const std::vector<std::uint8_t>& contents) {
    const std::string path = url_.path();
    // O_EXCL makes the open fail if anything, even a symbolic link, already has this path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw platform::PosixError(errno, "cannot create " + path);
    // Set right after the open: earlier, a taken name could lead to deleting a file that is not
    // ours; later, a failed write would leave a partial file behind.
    created_ = true;
    std::size_t written = 0;
    // write() may take fewer bytes than asked. If 4 of 10 are taken, the next pass offers 6 from
    // offset 4. Empty contents skip the loop and leave an empty file.
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, since close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw platform::PosixError(error, "cannot write " + path);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        throw platform::PosixError(errno, "cannot write " + path);
}

void TemporaryFile::deleteFile() const {
    auto& files = platform::FileManager::defaultManager();
    if (!created_ || !files.fileExists(url_.path()))
        return;
    try {
        // A platform error is reported, not thrown, because this also runs in the destructor,
        // where an escaping exception would end the process.
        files.removeItem(url_);
    } catch (const platform::Error& error) {
        const std::string line =
            "Error deleting file at '" + url_.absoluteString() + "': " + error.description() + "\n";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
}

} // namespace vtr
