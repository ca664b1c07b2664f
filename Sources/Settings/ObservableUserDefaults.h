#pragma once

#include "Platform/Foundation/Defaults/UserDefaults.h"
#include "Platform/Foundation/NSObject.h"

#include <functional>
#include <memory>
#include <string>

namespace vtr {

/// Receives the key-value notifications of one key of a store and calls `didChange` for each,
/// whatever key path, object or change they carry. Registered from creation to destruction.
class KVOTrampoline : public platform::NSObject {
public:
    /// Reports an assertion failure on the settings log for a key with a dot (the store then
    /// observes it as a key path) and registers anyway.
    KVOTrampoline(platform::UserDefaults store, std::string key, std::function<void()> didChange);
    ~KVOTrampoline() override;
    KVOTrampoline(const KVOTrampoline&) = delete;
    KVOTrampoline& operator=(const KVOTrampoline&) = delete;

    const platform::UserDefaults& store() const { return store_; }
    const std::string& key() const { return key_; }

private:
    platform::UserDefaults store_;
    std::string key_;
    // Shared with the store's registration, which calls it.
    std::shared_ptr<const std::function<void()>> didChange_;
    platform::UserDefaults::ObservationID registration_;
};

/// A store whose keys can be observed.
struct ObservableUserDefaults {
    platform::UserDefaults userDefaults;

    /// An observation of one key; it lasts exactly as long as this object.
    class Observation {
    public:
        explicit Observation(std::unique_ptr<KVOTrampoline> trampoline) : trampoline(std::move(trampoline)) {}
        std::unique_ptr<KVOTrampoline> trampoline;
    };

    /// Calls `didChange` after every change of `key` until the observation is released.
    std::unique_ptr<Observation> observe(std::string key, std::function<void()> didChange) const {
        return std::make_unique<Observation>(
            std::make_unique<KVOTrampoline>(userDefaults, std::move(key), std::move(didChange)));
    }
};

} // namespace vtr
