#pragma once

#include "Settings/SettingKey.h"

#include "Platform/Foundation/Any.h"

#include <functional>
#include <optional>
#include <string>

namespace vtr {

/// A setting key with its value type erased, for code that handles every setting alike (logout).
/// The logout handler and the reset run on the main queue.
struct AnySettingKey {
    std::string key;
    bool isBool = false;
    std::function<std::optional<platform::Any>()> value;
    /// Writes a value of the key's type; none removes the stored value. A value of another type
    /// changes nothing and is reported as an assertion failure on the settings log.
    std::function<void(std::optional<platform::Any>)> setValue;
    /// Resets the setting when its key resets on logout.
    std::function<void()> logoutHandler;
    /// Removes the stored value, so that the setting reads as its default.
    std::function<void()> reset;

    template <typename Value>
    explicit AnySettingKey(const SettingKey<Value>& settingKey)
        : key(settingKey.key), isBool(std::same_as<Value, bool>) {
        auto binding = settingKey.binding;
        auto store = settingKey.observableStore.userDefaults;
        auto name = settingKey.key;
        value = [binding] { return std::optional<platform::Any>(binding.get()); };
        reset = [store, name]() mutable { store.removeObjectForKey(name); };
        setValue = [binding, reset = reset, name](std::optional<platform::Any> newValue) {
            if (!newValue) {
                reset();
            } else if (auto typed = newValue->as<Value>()) {
                binding.set(std::move(*typed));
            } else {
                settingsLog().assertionFailure("Cannot set " + newValue->typeName() + " for setting " + name);
            }
        };
        logoutHandler = [reset = reset, resets = settingKey.resetsOnLogout] {
            if (resets)
                reset();
        };
    }
};

} // namespace vtr
