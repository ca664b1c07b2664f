#pragma once

#include "Settings/ObservableUserDefaults.h"
#include "Settings/SettingBinding.h"
#include "Settings/UserDefaultsTransferable.h"

#include <optional>
#include <string>

namespace vtr {

/// A typed key into a user-defaults store: the key string, how the value is read and written (with
/// its default), whether logout resets it, and the store for observation. A value; copies share the
/// store.
template <typename Value>
struct SettingKey : UserDefaultsTransferable {
    std::string key;
    SettingBinding<Value> binding;
    bool resetsOnLogout = true;
    ObservableUserDefaults observableStore;

    /// A Boolean with a default.
    SettingKey(std::string key, bool defaultValue,
               platform::UserDefaults store) requires std::same_as<Value, bool>
        : key(key),
          binding(SettingBinding<Value>::userDefaults(key, defaultValue, store)),
          observableStore{store} {}

    /// A raw-representable value (a `JSONSetting` among them) with a default.
    SettingKey(std::string key, Value defaultValue,
               platform::UserDefaults store) requires(StringRawRepresentable<Value> &&
                                                      !std::same_as<Value, bool>)
        : key(key), binding(SettingBinding<Value>::userDefaultsRawValue(key, std::move(defaultValue), store)),
          observableStore{store} {}

    /// An optional string without a default.
    SettingKey(std::string key,
               platform::UserDefaults store) requires std::same_as<Value, std::optional<std::string>>
        : key(key), binding(SettingBinding<Value>::userDefaults(key, store)), observableStore{store} {}

    /// A copy that logout leaves alone; it reads and writes the same stored value.
    SettingKey persistedThroughLogout() const {
        SettingKey copy = *this;
        copy.resetsOnLogout = false;
        return copy;
    }

    std::string userDefaultsKey() const override { return key; }
};

/// A setting read and written through its key.
template <typename Value>
struct Setting {
    SettingKey<Value> key;

    Value value() const { return key.binding.get(); }
    void setValue(Value value) const { key.binding.set(std::move(value)); }
};

} // namespace vtr
