/*
 * Names, creates, adopts and reaches the Unix stream sockets that services listen on. A server
 * either takes a descriptor the service manager already opened, through takeActivated(), or binds
 * its own with bindListening(); a client hands the result of path() to connect(). Socket addresses
 * are built by one length-checked helper, which path() also runs so that an overlong name fails
 * early. Functions that return a descriptor pass its ownership to the caller. The state kept
 * between calls is the table of activated descriptors and the counter for staging names.
 */
#include "Platform/XPC/ServiceSocket.h"

#include "Platform/Foundation/Locked.h"
#include "Platform/XPC/RichError.h"

#include <systemd/sd-daemon.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::xpc::serviceSocket {

namespace {

// Takes the error number as a parameter so that a caller can save errno before cleanup calls that
// may overwrite it.
[[noreturn]] void fail(RichError::Kind kind, const std::string& what, int error) {
    throw RichError(kind, what + ": " + std::strerror(error));
}

sockaddr_un address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with a 108-byte sun_path, 107 characters pass and 108 are
    // refused.
    if (path.size() >= sizeof(addr.sun_path))
        throw RichError(RichError::Kind::listenerFailed, "socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// Asks whether anything answers on `path`; the caller owns the file and it is a socket.
bool answers(const std::string& path) {
    // Non-blocking, so that a listener with a full backlog yields EAGAIN at once instead of
    // holding up the probe.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true; // cannot tell: keep the file
    sockaddr_un addr = address(path);
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Saved before close(), which may change errno.
    int error = errno;
    ::close(fd);
    // A live listener accepts (0) or has a full backlog (EAGAIN); only a refused connect is stale.
    return !(result < 0 && error == ECONNREFUSED);
}

void checkDirectory(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string directory =
        slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    // Creates only the last path component; a missing parent makes this fail. An existing entry is
    // accepted here and judged by the checks below.
    if (::mkdir(directory.c_str(), 0700) < 0 && errno != EEXIST)
        fail(RichError::Kind::listenerFailed, "cannot create " + directory, errno);
    struct stat st {};
    if (::stat(directory.c_str(), &st) < 0)
        fail(RichError::Kind::listenerFailed, "cannot inspect " + directory, errno);
    // Any group or other permission bit is refused: 0700 & 077 is 0, while 0750 & 077 leaves 050.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw RichError(RichError::Kind::listenerFailed,
                        directory + " must be a directory of ours that others cannot enter (mode 0700)");
}

} // namespace

std::string runtimeDirectory() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/')
        throw RichError(
            RichError::Kind::listenerFailed,
            "XDG_RUNTIME_DIR is not set to an absolute path; no per-user directory for the service socket");
    std::string directory = value;
    // Strips trailing slashes so that "/run/user/1000//" becomes "/run/user/1000"; the size test
    // keeps a lone "/" from becoming empty.
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    return directory;
}

std::string path(std::string_view service) {
    // A slash or a dot name would lead out of the runtime directory, and an embedded NUL would cut
    // the path short once it is used as a C string.
    if (service.empty() || service == "." || service == ".." || service.find('/') != std::string_view::npos ||
        service.find('\0') != std::string_view::npos)
        throw RichError(RichError::Kind::listenerFailed,
                        "invalid service name \"" + std::string(service) + "\"");
    std::string result = runtimeDirectory();
    result.append("/").append(service);
    address(result); // checks the length
    return result;
}

int bindListening(const std::string& path) {
    checkDirectory(path);
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link at the path counts as something other
    // than a socket and is refused.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
            throw RichError(RichError::Kind::listenerFailed, path + " exists and is not a socket of ours");
        if (answers(path))
            throw RichError(RichError::Kind::listenerFailed, "another process already serves " + path);
        // ENOENT is fine: the stale file is already gone, which is the state wanted here.
        if (::unlink(path.c_str()) < 0 && errno != ENOENT)
            fail(RichError::Kind::listenerFailed, "cannot remove stale socket " + path, errno);
    } else if (errno != ENOENT) {
        fail(RichError::Kind::listenerFailed, "cannot inspect " + path, errno);
    }

    // Bound under a name of its own beside the path and given the path only once it listens: a
    // client that finds the path can connect, where a socket bound in place refuses connections
    // until it listens.
    static std::atomic<unsigned> staged{0};
    // Process id and counter keep names apart between processes and between calls, for example
    // "/run/user/1000/.4242.1". It must share the directory with the path because link() cannot
    // cross file systems.
    const std::string staging = path.substr(0, path.rfind('/') + 1) + "." + std::to_string(::getpid()) + "." +
                                std::to_string(++staged);
    // The staging name can be longer than the final one, so it needs its own check; testing here
    // lets the error name the path the caller knows.
    if (staging.size() >= sizeof(sockaddr_un::sun_path))
        throw RichError(RichError::Kind::listenerFailed, "socket path too long: " + path);
    sockaddr_un addr = address(staging);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail(RichError::Kind::listenerFailed, "socket", errno);
    // The order matters: mode and listening state are settled before link() publishes the socket.
    // Unlike rename(), link() fails with EEXIST when the path is taken, so a server that got there
    // first is not displaced.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::chmod(staging.c_str(), 0600) < 0 || ::listen(fd, SOMAXCONN) < 0 ||
        ::link(staging.c_str(), path.c_str()) < 0) {
        int error = errno;
        ::close(fd);
        ::unlink(staging.c_str());
        if (error == EEXIST)
            throw RichError(RichError::Kind::listenerFailed, "another process already serves " + path);
        fail(RichError::Kind::listenerFailed, "cannot listen on " + path, error);
    }
    ::unlink(staging.c_str());
    // Dropping the staging name leaves the socket reachable, as the path is a second link to the
    // same file.
    return fd;
}

int takeActivated(std::string_view service) {
    // The initializer runs once, on the first call, even when threads race to it; later calls only
    // consult the table.
    static Locked<std::map<std::string, int, std::less<>>> passed = [] {
        std::map<std::string, int, std::less<>> byName;
        char** names = nullptr;
        int count = sd_listen_fds_with_names(1, &names);
        // A count of zero or a negative error skips the loops and leaves the table empty, so each
        // lookup returns -1.
        for (int i = 0; i < count; ++i) {
            int fd = SD_LISTEN_FDS_START + i;
            std::string name = names != nullptr && names[i] != nullptr ? names[i] : "";
            if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) > 0)
                byName.emplace(name, fd);
        }
        // The library allocates the array and its strings for the caller to free; the table holds
        // its own copies of the names.
        if (names != nullptr) {
            for (int i = 0; i < count; ++i)
                std::free(names[i]);
            std::free(names);
        }
        return Locked(std::move(byName));
    }();
    return passed.withLock([&](auto& byName) {
        auto it = byName.find(service);
        if (it == byName.end())
            return -1;
        int fd = it->second;
        // Erased under the same lock as the lookup, so two callers cannot receive one descriptor;
        // the second gets -1.
        byName.erase(it);
        return fd;
    });
}

int connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail(RichError::Kind::serviceUnavailable, "socket", errno);
    sockaddr_un addr{};
    // address() throws on an overlong path, and the descriptor is already open by then.
    try {
        addr = address(path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (result < 0 && errno == EINTR);
    // After an interrupted attempt, a retry may find the socket already connected, which counts as
    // success.
    if (result < 0 && errno != EISCONN) {
        int error = errno;
        ::close(fd);
        fail(RichError::Kind::serviceUnavailable, "cannot connect to " + path, error);
    }
    return fd;
}

// Leaves the descriptor open on failure as well; closing it stays with the caller.
PeerCredentials peerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) < 0)
        fail(RichError::Kind::peerRefused, "SO_PEERCRED", errno);
    return {cred.pid, cred.uid, cred.gid};
}

} // namespace platform::xpc::serviceSocket
