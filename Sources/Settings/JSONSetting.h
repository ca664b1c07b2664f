#pragma once

#include "Settings/SettingsLog.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/TypeName.h"
#include "Platform/Foundation/UTF8.h"

#include <optional>
#include <string>

namespace vtr {

/// A setting value stored as the JSON text of a codable value (JSON coder with default options).
template <typename Value>
struct JSONSetting {
    Value value;

    /// The JSON text of `value`; nullopt, after an error record on the settings log, when the value
    /// does not encode. The bindings store nothing then, so a good stored value stays.
    std::optional<std::string> encodedRawValue() const {
        try {
            return platform::replacingInvalidUTF8(platform::coding::JSONEncoder().encode(value));
        } catch (...) {
            settingsLog().error("Error encoding " + platform::typeName<Value>() + " " +
                                    platform::describe(value) + " in JSON string",
                                {.error = LoggedError(std::current_exception())});
            return std::nullopt;
        }
    }

    /// The JSON text of `value`, or "" when it does not encode (logged).
    std::string rawValue() const { return encodedRawValue().value_or(""); }

    /// `init(rawValue:)`: the value the JSON text decodes to; none, after an error record on the
    /// settings log, when it does not decode.
    static std::optional<JSONSetting> init(const std::string& rawValue) {
        try {
            return JSONSetting{platform::coding::JSONDecoder().template decode<Value>(rawValue)};
        } catch (...) {
            settingsLog().error("Error decoding " + platform::typeName<Value>() + " JSON '" + rawValue + "'",
                                {.error = LoggedError(std::current_exception())});
            return std::nullopt;
        }
    }

    friend bool operator==(const JSONSetting& a,
                           const JSONSetting& b) requires std::equality_comparable<Value> {
        return a.value == b.value;
    }
    std::size_t hashValue() const { return platform::hashValue(value); }
};

} // namespace vtr
