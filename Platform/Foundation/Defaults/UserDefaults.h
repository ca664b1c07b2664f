#pragma once

#include "Platform/Foundation/Defaults/PropertyListValue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// A user-defaults suite: one XML property-list file, `<defaultsDirectory>/<suite>.plist`
/// (directories 0700, file 0600).
///
/// A write takes effect in this process at once and reaches the file shortly after, on the
/// defaults writer thread, together with every other change made meanwhile; `synchronize()`
/// writes at once, and the changes still waiting are written when the process exits normally.
/// Writing takes an exclusive lock on the suite's lock file, reads the file again, applies this
/// process's changes key by key and renames the result over the file. So processes that write
/// different keys of one suite keep each other's keys, and no reader sees half a file. A read
/// first checks whether the file has been replaced since it was last read (by another process) and
/// reads it again if so. When a write fails (no space, a read-only folder), the changes stay in
/// this process and go out with the next write or `synchronize()`.
///
/// `UserDefaults` is a handle: copies, and every handle made for the same suite in this process,
/// share one store, its cache and its observers. Every member may be called from any thread.
class UserDefaults {
public:
    using Data = PropertyListValue::Data;
    using Array = PropertyListValue::Array;
    using Dictionary = PropertyListValue::Dictionary;
    using ObservationID = std::uint64_t;
    /// Keys to change together: a value sets its key, nullopt removes it.
    using Changes = std::map<std::string, std::optional<PropertyListValue>>;
    /// Called with the key path it was registered for.
    using Observer = std::function<void(const std::string& keyPath)>;

    /// The process's own suite, named by the main bundle's identifier, else by the executable's
    /// file name. Made on first use: $XDG_CONFIG_HOME is read then.
    static UserDefaults standard();
    /// The suite of that name; nullopt when the name cannot name a file of the defaults folder
    /// (empty, ".", "..", or holding "/" or NUL).
    static std::optional<UserDefaults> suite(std::string_view suiteName);
    /// $XDG_CONFIG_HOME/ferne/defaults.
    static std::filesystem::path defaultsDirectory();

    const std::string& suiteName() const;
    /// The suite's property-list file.
    const std::filesystem::path& path() const;

    std::optional<PropertyListValue> objectForKey(const std::string& key) const;
    void set(PropertyListValue value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    /// Sets and removes several keys as one change: every reader, in this process or another
    /// (through the file), sees all of them or none, and they reach the file in one replacement.
    /// Observers of each key are called afterwards, in key order.
    void setValuesForKeys(Changes changes);

    /// The typed reads: a missing key or a value of another kind gives false, 0, 0.0 or nullopt.
    /// Numbers convert among themselves as in `PropertyListValue`; strings are not parsed.
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Date> dateForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    std::optional<Array> arrayForKey(const std::string& key) const;
    std::optional<Dictionary> dictionaryForKey(const std::string& key) const;

    /// Every key and value of the suite.
    Dictionary dictionaryRepresentation() const;

    /// Writes this process's waiting changes now; true when none are left unwritten.
    bool synchronize();

    /// Key-value observation: `observer` is called after every change of the key the key path
    /// names, made through any handle of this suite in this process (on the writing thread), or
    /// found in the file at a read or write (on that thread).
    /// A key path "a.b" is the key "a" and a path into its value; it is called when "a" changes.
    /// Calls come on the thread that made or found the change, after the store's lock is released.
    ObservationID addObserver(std::string keyPath, Observer observer) const;
    /// No call starts after this returns; one already running on another thread may finish.
    void removeObserver(ObservationID observation) const;

    /// Handles are equal when they share a store.
    friend bool operator==(const UserDefaults& a, const UserDefaults& b) { return a.store_ == b.store_; }

    struct Store;

private:
    explicit UserDefaults(std::shared_ptr<Store> store) : store_(std::move(store)) {}
    static UserDefaults forSuite(const std::string& suiteName);

    std::shared_ptr<Store> store_;
};

} // namespace platform
