#include "Platform/Foundation/Defaults/UserDefaults.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Files/FileDescriptor.h"
#include "Platform/Foundation/Files/FileManager.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/XDGDirectories.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// A suite file larger than this is not read (and is replaced by the next write).
constexpr std::size_t kMaximumFileSize = std::size_t{16} << 20;

/// What tells one version of the suite file from another: every write renames a new file in.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modifiedNanoseconds = 0;
    off_t size = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity identityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino,
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            info.st_size};
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::string standardSuiteName() {
    if (auto identifier = Bundle::main().bundleIdentifier())
        return *identifier;
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("ferne") : executable.filename().string();
}

bool keyPathObserves(const std::string& keyPath, const std::string& key) {
    return keyPath == key ||
           (keyPath.size() > key.size() && keyPath.starts_with(key) && keyPath[key.size()] == '.');
}

} // namespace

struct UserDefaults::Store : std::enable_shared_from_this<UserDefaults::Store> {
    Store(std::string name, fs::path directory)
        : suiteName(std::move(name)), directory(std::move(directory)),
          path(this->directory / (suiteName + ".plist")),
          lockPath(this->directory / (suiteName + ".plist.lock")) {}

    const std::string suiteName;
    const fs::path directory;
    const fs::path path;
    const fs::path lockPath;

    // Guards everything below it up to the observers; never held while calling an observer.
    mutable std::mutex mutex;
    // The file's contents as last read or written, and which version of the file that was.
    Dictionary persisted;
    std::optional<FileIdentity> identity;
    bool loaded = false;
    // `persisted` holds changes that a failed write did not get into the file.
    bool aheadOfFile = false;
    // A flush of this store waits on the writer thread.
    bool flushScheduled = false;
    // Changes of this process that no write has carried out yet (nullopt: removal).
    std::map<std::string, std::optional<PropertyListValue>> unwritten;

    struct Registration {
        std::string keyPath;
        std::shared_ptr<const Observer> observer;
    };
    Locked<std::map<ObservationID, Registration>> observers;
    std::atomic<ObservationID> nextObservation{1};

    /// Reads the file again when it is not the version last seen; returns the keys whose stored
    /// value changed (none at the first read). Call with `mutex` held.
    std::vector<std::string> refreshLocked() {
        std::optional<FileIdentity> current;
        Dictionary contents;
        // O_NONBLOCK: a FIFO in the file's place does not wait for a writer; it is no regular
        // file and reads as an empty suite.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            FileDescriptor file(fd);
            struct stat info {};
            if (::fstat(fd, &info) == 0) {
                current = identityOf(info);
                if (loaded && current == identity)
                    return {};
                if (S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kMaximumFileSize) {
                    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
                    std::size_t got = 0;
                    while (got < bytes.size()) {
                        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n <= 0)
                            break;
                        got += static_cast<std::size_t>(n);
                    }
                    bytes.resize(got);
                    // A file that is not a property list reads as an empty suite.
                    contents = PropertyListValue::dictionaryFromBytes(bytes).value_or(Dictionary{});
                }
            }
        } else if (loaded && !identity) {
            return {};
        }
        std::vector<std::string> changed;
        if (loaded) {
            for (const auto& [key, value] : contents) {
                auto old = persisted.find(key);
                if ((old == persisted.end() || !(old->second == value)) && !unwritten.contains(key))
                    changed.push_back(key);
            }
            for (const auto& [key, value] : persisted) {
                if (!contents.contains(key) && !unwritten.contains(key))
                    changed.push_back(key);
            }
        }
        persisted = std::move(contents);
        identity = current;
        loaded = true;
        aheadOfFile = false;
        return changed;
    }

    /// Carries the unwritten changes out under the suite's file lock. Call with `mutex` held;
    /// appends the keys another process changed to `changed`.
    bool flushLocked(std::vector<std::string>& changed) {
        auto openLock = [&] {
            return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        };
        int lockDescriptor = openLock();
        if (lockDescriptor < 0 && errno == ENOENT && makeOwnerOnlyDirectories(directory))
            lockDescriptor = openLock();
        if (lockDescriptor < 0)
            return false;
        FileDescriptor lock(lockDescriptor);
        while (::flock(lock.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return false;
        }
        for (auto& key : refreshLocked())
            changed.push_back(std::move(key));

        // The unwritten changes go into the cache itself: until they are on disk, `unwritten`
        // keeps them and overrides whatever a later read finds.
        bool modified = !identity || aheadOfFile;
        for (const auto& [key, value] : unwritten) {
            auto stored = persisted.find(key);
            if (value) {
                if (stored == persisted.end() || !(stored->second == *value)) {
                    persisted.insert_or_assign(key, *value);
                    modified = true;
                }
            } else if (stored != persisted.end()) {
                persisted.erase(stored);
                modified = true;
            }
        }
        if (!modified) {
            unwritten.clear();
            return true;
        }
        aheadOfFile = true;
        const std::string bytes = PropertyListValue::xmlBytes(persisted);
        const fs::path temporary = directory / ("." + suiteName + ".plist." + UUID().uuidString());
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        struct stat info {};
        bool written;
        {
            FileDescriptor file(fd);
            written = writeAll(fd, bytes) && ::fstat(fd, &info) == 0;
        }
        // No fsync: the rename keeps readers and crashes of this process from seeing half a
        // file, and the file system orders a rename-over after the data it replaces.
        if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        identity = identityOf(info);
        aheadOfFile = false;
        unwritten.clear();
        return true;
    }

    void notify(const std::vector<std::string>& keys) const {
        if (keys.empty())
            return;
        std::vector<std::pair<ObservationID, Registration>> calls;
        observers.withLock([&](const auto& registrations) {
            for (const auto& key : keys) {
                for (const auto& [id, registration] : registrations) {
                    if (keyPathObserves(registration.keyPath, key))
                        calls.emplace_back(id, registration);
                }
            }
        });
        for (const auto& [id, registration] : calls) {
            // An observer removed while an earlier one ran is not called.
            if (observers.withLock([&](const auto& registrations) { return registrations.contains(id); }))
                (*registration.observer)(registration.keyPath);
        }
    }

    std::optional<PropertyListValue> read(const std::string& key) {
        std::vector<std::string> changed;
        std::optional<PropertyListValue> result;
        {
            std::lock_guard guard(mutex);
            changed = refreshLocked();
            if (auto it = unwritten.find(key); it != unwritten.end()) {
                result = it->second;
            } else if (auto stored = persisted.find(key); stored != persisted.end()) {
                result = stored->second;
            }
        }
        notify(changed);
        return result;
    }

    /// Takes `changes` into `unwritten` in one step: the writer carries them out together.
    void write(Changes changes);

    /// Writes the unwritten changes now; true when none are left.
    bool synchronize() {
        std::vector<std::string> changed;
        bool written;
        {
            std::lock_guard guard(mutex);
            written = unwritten.empty() || flushLocked(changed);
        }
        notify(changed);
        return written;
    }
};

namespace {

/// The one thread that carries changes to disk, so that a burst of writes becomes one file
/// replacement: a write schedules its store once, and every change made until the writer gets to
/// it goes out together. Made on first use and never destroyed (stores are flushed at exit).
class Writer {
public:
    static Writer& shared() {
        static Writer* writer = new Writer;
        return *writer;
    }

    void schedule(std::shared_ptr<UserDefaults::Store> store) {
        {
            std::lock_guard guard(mutex_);
            queue_.push_back(std::move(store));
        }
        wake_.notify_one();
    }

private:
    Writer() {
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run() {
        for (;;) {
            std::shared_ptr<UserDefaults::Store> store;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                store = std::move(queue_.front());
                queue_.pop_front();
            }
            {
                std::lock_guard guard(store->mutex);
                store->flushScheduled = false;
            }
            // A failed write leaves its changes for the next write or synchronize().
            store->synchronize();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<UserDefaults::Store>> queue_;
};

} // namespace

void UserDefaults::Store::write(Changes changes) {
    if (changes.empty())
        return;
    std::vector<std::string> keys;
    keys.reserve(changes.size());
    bool schedule = false;
    {
        std::lock_guard guard(mutex);
        for (auto& [key, value] : changes) {
            keys.push_back(key);
            unwritten.insert_or_assign(key, std::move(value));
        }
        schedule = !std::exchange(flushScheduled, true);
    }
    if (schedule)
        Writer::shared().schedule(shared_from_this());
    notify(keys);
}

namespace {

using Registry = Locked<std::map<fs::path, std::weak_ptr<UserDefaults::Store>>>;

/// Every store of the process, by file. Never destroyed, so that the exit handler and the writer
/// thread can use it until the process is gone.
Registry& stores() {
    static Registry* registry = [] {
        auto* made = new Registry;
        // Changes still waiting for the writer go out before the process ends normally.
        std::atexit([] {
            std::vector<std::shared_ptr<UserDefaults::Store>> live;
            stores().withLock([&](auto& all) {
                for (auto& [path, weak] : all) {
                    if (auto store = weak.lock())
                        live.push_back(std::move(store));
                }
            });
            for (auto& store : live)
                store->synchronize();
        });
        return made;
    }();
    return *registry;
}

} // namespace

fs::path UserDefaults::defaultsDirectory() {
    return xdg::configHome() / "ferne" / "defaults";
}

UserDefaults UserDefaults::forSuite(const std::string& suiteName) {
    const fs::path directory = defaultsDirectory();
    return UserDefaults(stores().withLock([&](auto& registry) {
        auto& entry = registry[directory / suiteName];
        auto store = entry.lock();
        if (!store) {
            store = std::make_shared<Store>(suiteName, directory);
            entry = store;
        }
        return store;
    }));
}

UserDefaults UserDefaults::standard() {
    static const UserDefaults defaults = forSuite(standardSuiteName());
    return defaults;
}

std::optional<UserDefaults> UserDefaults::suite(std::string_view suiteName) {
    if (suiteName.empty() || suiteName == "." || suiteName == ".." ||
        suiteName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return std::nullopt;
    return forSuite(std::string(suiteName));
}

const std::string& UserDefaults::suiteName() const {
    return store_->suiteName;
}

const fs::path& UserDefaults::path() const {
    return store_->path;
}

std::optional<PropertyListValue> UserDefaults::objectForKey(const std::string& key) const {
    return store_->read(key);
}

void UserDefaults::set(PropertyListValue value, const std::string& key) {
    store_->write({{key, std::move(value)}});
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    store_->write({{key, std::nullopt}});
}

void UserDefaults::setValuesForKeys(Changes changes) {
    store_->write(std::move(changes));
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value && value->asDouble().value_or(0) != 0;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value)
        return 0;
    if (auto integer = value->asInteger())
        return *integer;
    auto number = value->asDouble().value_or(0);
    return std::isfinite(number) && std::fabs(number) < 0x1p63 ? static_cast<std::int64_t>(number) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto value = objectForKey(key);
    return value ? value->asDouble().value_or(0) : 0;
}

namespace {
template <typename T>
std::optional<T> typed(const std::optional<PropertyListValue>& value) {
    if (value) {
        if (const auto* typedValue = value->getIf<T>())
            return *typedValue;
    }
    return std::nullopt;
}
} // namespace

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    return typed<std::string>(objectForKey(key));
}
std::optional<Date> UserDefaults::dateForKey(const std::string& key) const {
    return typed<Date>(objectForKey(key));
}
std::optional<UserDefaults::Data> UserDefaults::dataForKey(const std::string& key) const {
    return typed<Data>(objectForKey(key));
}
std::optional<UserDefaults::Array> UserDefaults::arrayForKey(const std::string& key) const {
    return typed<Array>(objectForKey(key));
}
std::optional<UserDefaults::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    return typed<Dictionary>(objectForKey(key));
}

UserDefaults::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::vector<std::string> changed;
    Dictionary result;
    {
        std::lock_guard guard(store_->mutex);
        changed = store_->refreshLocked();
        result = store_->persisted;
        for (const auto& [key, value] : store_->unwritten) {
            if (value) {
                result.insert_or_assign(key, *value);
            } else {
                result.erase(key);
            }
        }
    }
    store_->notify(changed);
    return result;
}

bool UserDefaults::synchronize() {
    return store_->synchronize();
}

UserDefaults::ObservationID UserDefaults::addObserver(std::string keyPath, Observer observer) const {
    const ObservationID id = store_->nextObservation.fetch_add(1);
    auto shared = std::make_shared<const Observer>(std::move(observer));
    store_->observers.withLock([&](auto& registrations) {
        registrations.emplace(id, Store::Registration{std::move(keyPath), std::move(shared)});
    });
    return id;
}

void UserDefaults::removeObserver(ObservationID observation) const {
    std::shared_ptr<const Observer> released; // destroyed outside the lock
    store_->observers.withLock([&](auto& registrations) {
        if (auto it = registrations.find(observation); it != registrations.end()) {
            released = std::move(it->second.observer);
            registrations.erase(it);
        }
    });
}

} // namespace platform
