#pragma once

#include "Settings/SettingsLog.h"

#include "Platform/Coding/RawValueEnum.h"
#include "Platform/Foundation/Defaults/UserDefaults.h"

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vtr {

/// A value stored as a string: a type with `rawValue()` and `static std::optional<T> init(rawValue)`
/// (`JSONSetting`, `DateSetting`), or an enumeration with a raw-value table.
template <typename T>
concept StringRawRepresentable = platform::coding::HasRawValues<T> ||
    requires(const T& value, const std::string& raw) {
    { value.rawValue() } -> std::convertible_to<std::string>;
    { T::init(raw) } -> std::same_as<std::optional<T>>;
};

namespace settings::detail {

/// The raw string to store; nullopt when the value has none (its failure is already logged), so
/// that nothing is stored in place of a good value.
template <StringRawRepresentable T>
std::optional<std::string> storedRawValue(const T& value) {
    if constexpr (requires {
                      { value.encodedRawValue() } -> std::same_as<std::optional<std::string>>;
                  }) {
        return value.encodedRawValue();
    } else if constexpr (platform::coding::HasRawValues<T>) {
        return std::string(platform::coding::rawValue(value));
    } else {
        return std::string(value.rawValue());
    }
}

template <StringRawRepresentable T>
std::optional<T> fromRawValue(const std::string& raw) {
    if constexpr (platform::coding::HasRawValues<T>) {
        return platform::coding::fromRawValue<T>(raw);
    } else {
        return T::init(raw);
    }
}

inline void logCastingError(const platform::PropertyListValue& object, const std::string& key,
                            std::string_view type) {
    settingsLog().error("Error casting " + object.description() + " for key " + key + " to type " +
                        std::string(type));
}

} // namespace settings::detail

/// How a setting is read and written: two closures over the store, the key and the default. Neither
/// throws; a stored value of the wrong type is logged on the settings log and reads as the default.
template <typename Value>
struct SettingBinding {
    std::function<Value()> get;
    std::function<void(Value)> set;

    /// A Boolean: stored as one; a stored number 0 or 1 reads as false or true.
    static SettingBinding userDefaults(std::string key, bool defaultValue,
                                       platform::UserDefaults store) requires std::same_as<Value, bool> {
        return {[=] {
                    auto object = store.objectForKey(key);
                    if (!object)
                        return defaultValue;
                    if (auto flag = object->asBool())
                        return *flag;
                    settings::detail::logCastingError(*object, key, "Bool");
                    return defaultValue;
                },
                [=](bool value) mutable { store.set(value, key); }};
    }

    /// An optional string without a default: absent reads as none, and writing none removes the key.
    static SettingBinding
    userDefaults(std::string key,
                 platform::UserDefaults store) requires std::same_as<Value, std::optional<std::string>> {
        return {[=]() -> std::optional<std::string> {
                    auto object = store.objectForKey(key);
                    if (!object)
                        return std::nullopt;
                    if (auto text = object->asString())
                        return text;
                    settings::detail::logCastingError(*object, key, "String");
                    return std::nullopt;
                },
                [=](std::optional<std::string> value) mutable {
                    if (value) {
                        store.set(std::move(*value), key);
                    } else {
                        store.removeObjectForKey(key);
                    }
                }};
    }

    /// A raw-representable value, stored as its raw string. A string that makes no value (for a
    /// JSON setting: text that does not decode) reads as the default.
    static SettingBinding
    userDefaultsRawValue(std::string key, Value defaultValue,
                         platform::UserDefaults store) requires StringRawRepresentable<Value> {
        return {[=] {
                    auto object = store.objectForKey(key);
                    if (!object)
                        return defaultValue;
                    if (auto raw = object->asString())
                        return settings::detail::fromRawValue<Value>(*raw).value_or(defaultValue);
                    settings::detail::logCastingError(*object, key, "String");
                    return defaultValue;
                },
                [=](Value value) mutable {
                    if (auto raw = settings::detail::storedRawValue(value))
                        store.set(std::move(*raw), key);
                }};
    }
};

} // namespace vtr
