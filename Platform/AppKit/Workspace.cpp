/*
 * Finds installed applications through desktop entries and mimeapps.list files, and starts
 * applications or a URL opener as detached processes. The lookups read the files afresh on each
 * call, and the order of the folders is their precedence. Opening is posted to the concurrent
 * executor, so the caller gets its answer through the completion handler on that pool. For an
 * application the bundle is checked first, then a running instance is looked for, and only without
 * one is a process spawned and its exit watched.
 */
#include "Platform/AppKit/Workspace.h"

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/XDGDirectories.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>

extern char** environ;

namespace platform::appkit {

namespace {

constexpr std::string_view kIdentifierKey = "X-Ferne-Bundle-Identifier";
constexpr std::string_view kPathKey = "X-Ferne-Bundle-Path";
// Applies to desktop entries and mimeapps.list files alike: one above 65536 bytes is treated as if
// it were absent.
constexpr std::uintmax_t kMaximumEntrySize = 64 * 1024;

// The keys of the [Desktop Entry] group (no localised keys, no escapes needed for ours).
std::optional<std::pair<std::string, std::string>> readRegistration(const std::filesystem::path& file,
                                                                    bool& hidden) {
    std::error_code error;
    // On failure file_size returns the largest uintmax_t value, so a file that vanishes between
    // the two calls is refused by the size test too.
    if (!std::filesystem::is_regular_file(file, error) ||
        std::filesystem::file_size(file, error) > kMaximumEntrySize) {
        return std::nullopt;
    }
    std::ifstream in(file);
    std::string line, group, identifier, path;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Kept with its brackets, so the comparison below needs the exact header, and keys
            // before the first header are ignored.
            group = line;
            continue;
        }
        if (group != "[Desktop Entry]") {
            continue;
        }
        // The first equals sign splits the line, so a value may hold more of them:
        // "X-Ferne-Bundle-Path = /opt/a=b" gives the path "/opt/a=b".
        auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        auto trim = [](std::string text) {
            auto begin = text.find_first_not_of(" \t");
            auto end = text.find_last_not_of(" \t");
            return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
        };
        std::string key = trim(line.substr(0, equals));
        std::string value = trim(line.substr(equals + 1));
        if (key == kIdentifierKey) {
            identifier = value;
        } else if (key == kPathKey) {
            path = value;
        } else if (key == "Hidden") {
            // Written only when the key occurs, so callers must start with false. It is also set
            // when the entry turns out incomplete and nullopt is returned.
            hidden = value == "true";
        }
    }
    if (identifier.empty() || path.empty()) {
        return std::nullopt;
    }
    return std::pair{identifier, path};
}

std::shared_ptr<const Error> fileError(long code, std::string description) {
    return std::make_shared<GenericError>("NSCocoaErrorDomain", code, std::move(description));
}

constexpr long kFileNoSuchFile = 4;           // NSFileNoSuchFileError
constexpr long kExecutableNotLoadable = 3584; // NSExecutableNotLoadableError

struct LaunchPlan {
    std::filesystem::path executable;
    std::shared_ptr<Bundle> bundle;
};

// Works out what to run, refusing anything but an executable regular file inside the bundle.
std::variant<LaunchPlan, std::shared_ptr<const Error>> plan(const URL& applicationURL) {
    // A URL that is not a file URL and a place where no bundle is found end in the same error.
    auto bundle = applicationURL.isFileURL() ? Bundle::at(applicationURL) : nullptr;
    if (!bundle) {
        return fileError(kFileNoSuchFile, "The application " + applicationURL.path() + " does not exist.");
    }
    auto name = bundle->stringForInfoDictionaryKey("CFBundleExecutable");
    // The name must be a single path component, because a slash or ".." would lead out of the
    // MacOS folder it is appended to. For /opt/Notes.app and "Notes" the result is
    // /opt/Notes.app/Contents/MacOS/Notes.
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..") {
        return fileError(kExecutableNotLoadable,
                         "The application " + bundle->bundlePath().string() + " names no executable.");
    }
    auto executable = bundle->bundlePath() / "Contents" / "MacOS" / *name;
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0) {
        return fileError(kFileNoSuchFile, "The executable " + executable.string() + " does not exist.");
    }
    // A directory can pass the execute check as well, so the file type is tested separately.
    if (!S_ISREG(info.st_mode) || ::access(executable.c_str(), X_OK) != 0) {
        return fileError(kExecutableNotLoadable,
                         "The executable " + executable.string() + " is not executable.");
    }
    return LaunchPlan{executable, bundle};
}

// posix_spawn without a shell: the child gets /dev/null as standard streams, no other descriptor
// of ours (closefrom 3 covers any descriptor opened without O_CLOEXEC), a new session, "/" as its
// working directory, an empty signal mask and default dispositions.
int spawnDetached(const std::filesystem::path& executable, pid_t& pid,
                  std::optional<std::string> argument = std::nullopt) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child performs these actions in the order they are added: standard output must be open
    // before standard error is duplicated from it, and the closing starts above both.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask, the default dispositions and the new session take effect only through these flags;
    // setting the attributes alone changes nothing.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = executable.string();
    // Without an argument the second element is already the terminating null. With one, it reaches
    // the child as a single word, whatever characters it holds.
    char* argv[] = {path.data(), argument ? argument->data() : nullptr, nullptr};
    // posix_spawn returns the error number instead of setting errno, so callers build their
    // PosixError from this result.
    int result = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result;
}

// Reaps the child when it exits, through a wait on its pidfd on the shared pool's event loop: no
// thread waits for it meanwhile.
void reapWhenExited(pid_t pid) {
    // The glibc 2.36 declaration of pidfd_open lacks C linkage; call the system call directly.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        ::waitpid(pid, nullptr, WNOHANG); // it is gone already, or it is not our child
        return;
    }
    // The descriptor object owns the pidfd and closes it. The handler holds the shared pointer,
    // which keeps it open until the wait completes.
    auto exited = std::make_shared<boost::asio::posix::stream_descriptor>(concurrentExecutor(), pidfd);
    exited->async_wait(boost::asio::posix::descriptor_base::wait_read, [exited](boost::system::error_code) {
        siginfo_t info{};
        // A pidfd becomes readable when its process exits, so WNOHANG does not miss the child
        // here. Only an interrupted call is repeated; other errors end the loop.
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(exited->native_handle()), &info,
                        WEXITED | WNOHANG) != 0 &&
               errno == EINTR) {
        }
    });
}

// A process of this user that runs `executable` (the same file, by device and inode, through
// /proc/<pid>/exe), other than this process.
std::optional<pid_t> runningInstance(const std::filesystem::path& executable) {
    struct stat wanted {};
    if (::stat(executable.c_str(), &wanted) != 0) {
        return std::nullopt;
    }
    const uid_t user = ::getuid();
    const pid_t self = ::getpid();
    std::error_code error;
    // If /proc cannot be opened, the error overload yields an empty range and the answer is that
    // nothing runs.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes, and the check also makes the later
        // conversion to a number valid.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        struct stat process {};
        struct stat image {};
        // A process may end during the scan; a failed stat then just skips it.
        if (::stat(entry.path().c_str(), &process) != 0 || process.st_uid != user ||
            ::stat((entry.path() / "exe").c_str(), &image) != 0) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // Comparing the file and not its path finds instances started through a link. An instance
        // whose executable has since been replaced by a new file does not match.
        if (pid != self && image.st_dev == wanted.st_dev && image.st_ino == wanted.st_ino) {
            return pid;
        }
    }
    return std::nullopt;
}

} // namespace

Workspace& Workspace::shared() {
    static Workspace workspace = [] {
        Workspace made(defaultApplicationFolders());
        // Put ahead of the folders' own files, so the user's configured choice is read first.
        made.associationFiles_.insert(made.associationFiles_.begin(), xdg::configHome() / "mimeapps.list");
        return made;
    }();
    return workspace;
}

Workspace::Workspace(std::vector<std::filesystem::path> applicationFolders, std::filesystem::path urlOpener)
    : applicationFolders_(std::move(applicationFolders)), urlOpener_(std::move(urlOpener)) {
    // Walks the member, as the parameter has been moved from. The association files thus keep the
    // folders' order.
    for (const auto& folder : applicationFolders_) {
        associationFiles_.push_back(folder / "mimeapps.list");
    }
}

std::optional<URL> Workspace::urlForApplicationToOpenURL(const URL& url) const {
    std::string scheme = url.scheme();
    // Schemes ignore case: "HTTPS" is looked up as "x-scheme-handler/https". tolower needs an
    // unsigned char, since a negative value is undefined.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme.empty()) {
        return std::nullopt;
    }
    const std::string key = "x-scheme-handler/" + scheme;
    for (const auto& file : associationFiles_) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error) ||
            std::filesystem::file_size(file, error) > kMaximumEntrySize) {
            continue;
        }
        std::ifstream in(file);
        std::string line, group;
        std::optional<std::string> handlers;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty() && line.front() == '[') {
                group = line;
                continue;
            }
            const auto equals = line.find('=');
            if (group == "[Default Applications]" && equals != std::string::npos &&
                line.substr(0, equals) == key) {
                handlers = line.substr(equals + 1);
                break;
            }
        }
        if (!handlers) {
            continue;
        }
        // The first listed entry that is installed decides; a file that names the scheme ends the
        // search, as files of lower precedence are only read for schemes it does not name.
        std::size_t start = 0;
        // For "a.desktop;b.desktop;" the ids are "a.desktop", "b.desktop" and an empty one that is
        // skipped; start then becomes 21, past the size of 20, and the loop ends. An empty list
        // takes one such pass.
        while (start <= handlers->size()) {
            const auto end = std::min(handlers->find(';', start), handlers->size());
            const std::string id = handlers->substr(start, end - start);
            start = end + 1;
            // An id is a plain file name; a slash would let it point outside the application
            // folders.
            if (id.empty() || id.find('/') != std::string::npos) {
                continue;
            }
            for (const auto& folder : applicationFolders_) {
                bool hidden = false;
                const auto registration = readRegistration(folder / id, hidden);
                // A missing file passes the question to the next folder. One that exists but is
                // hidden or incomplete settles this id, and the next listed id is tried.
                if (!std::filesystem::exists(folder / id, error)) {
                    continue;
                }
                if (hidden || !registration) {
                    break;
                }
                const std::filesystem::path path = registration->second;
                if (path.is_absolute() && std::filesystem::is_directory(path, error)) {
                    return URL::fileURL(path.lexically_normal().string(), true);
                }
                break;
            }
        }
        // Reached when the list names no usable application. Later files are not consulted, even
        // if they name the scheme.
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> Workspace::defaultApplicationFolders() {
    // The user's own folder comes first, so its entries override those of the system directories.
    std::vector<std::filesystem::path> folders{xdg::dataHome() / "applications"};
    for (const auto& directory : xdg::dataDirs()) {
        folders.push_back(directory / "applications");
    }
    return folders;
}

std::optional<URL> Workspace::urlForApplicationWithBundleIdentifier(std::string_view bundleIdentifier) const {
    if (bundleIdentifier.empty()) {
        return std::nullopt;
    }
    std::set<std::string> seen; // desktop entry ids already decided by a folder of higher precedence
    for (const auto& folder : applicationFolders_) {
        std::error_code error;
        std::vector<std::filesystem::path> entries;
        // A folder that does not exist gives an empty range, and the search moves on.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".desktop") {
                entries.push_back(entry.path());
            }
        }
        // Directory order is unspecified; sorting makes the choice repeatable when two entries in
        // a folder carry the same identifier.
        std::sort(entries.begin(), entries.end());
        for (const auto& file : entries) {
            // The name is recorded before the entry is read, so a hidden or incomplete
            // notes.desktop in the first folder also masks the notes.desktop of a later one.
            if (!seen.insert(file.filename().string()).second) {
                continue;
            }
            bool hidden = false;
            auto registration = readRegistration(file, hidden);
            if (hidden || !registration || registration->first != bundleIdentifier) {
                continue;
            }
            std::filesystem::path path = registration->second;
            // A matching entry whose bundle directory is gone does not end the search; another
            // entry may still register the identifier.
            if (path.is_absolute() && std::filesystem::is_directory(path, error)) {
                return URL::fileURL(path.lexically_normal().string(), true);
            }
        }
    }
    return std::nullopt;
}

void Workspace::openApplication(const URL& applicationURL, const OpenConfiguration&,
                                OpenCompletion completionHandler) const {
    boost::asio::post(
        concurrentExecutor(), [applicationURL, completionHandler = std::move(completionHandler)] {
            auto planned = plan(applicationURL);
            if (auto* error = std::get_if<std::shared_ptr<const Error>>(&planned)) {
                completionHandler(std::nullopt, *error);
                return;
            }
            auto& launch = std::get<LaunchPlan>(planned);
            auto running = [&](pid_t pid) {
                return RunningApplication{pid, launch.bundle->bundleIdentifier(), launch.bundle->bundleURL(),
                                          URL::fileURL(launch.executable.string())};
            };
            // Opening an application that already runs activates it: the running instance answers.
            // Opens that run at once look and start one after the other, so that they do not each
            // find no instance and start one.
            static std::mutex launching;
            // The mutex is static, so it serves all Workspace objects. It is released before each
            // handler call, so a slow handler, or one that waits for another open, does not block
            // launches.
            std::unique_lock lock(launching);
            if (auto pid = runningInstance(launch.executable)) {
                lock.unlock();
                completionHandler(running(*pid), nullptr);
                return;
            }
            pid_t pid = 0;
            // With glibc, posix_spawn returns after the child has executed the new image, so the
            // next opener to take the lock can find it through /proc.
            if (int result = spawnDetached(launch.executable, pid); result != 0) {
                lock.unlock();
                completionHandler(std::nullopt, std::make_shared<PosixError>(
                                                    result, "cannot launch " + launch.executable.string()));
                return;
            }
            reapWhenExited(pid);
            lock.unlock();
            completionHandler(running(pid), nullptr);
        });
}

void Workspace::open(const URL& url, OpenURLCompletion completionHandler) const {
    // The opener is copied into the task, which therefore does not depend on this Workspace
    // staying alive.
    boost::asio::post(
        concurrentExecutor(), [url, opener = urlOpener_, completionHandler = std::move(completionHandler)] {
            const auto scheme = url.scheme();
            // Checked before anything is spawned, so a "file" or "mailto" URL never reaches the
            // opener.
            if (scheme != "https" && scheme != "http") {
                completionHandler(std::make_shared<GenericError>("NSCocoaErrorDomain",
                                                                 262, // NSFileReadUnsupportedScheme
                                                                 "Only web URLs are opened."));
                return;
            }
            pid_t pid = 0;
            if (int result = spawnDetached(opener, pid, url.absoluteString()); result != 0) {
                completionHandler(std::make_shared<PosixError>(result, "cannot launch " + opener.string()));
                return;
            }
            reapWhenExited(pid);
            // Success means that the opener was started; its exit status is not reported.
            completionHandler(nullptr);
        });
}

} // namespace platform::appkit
