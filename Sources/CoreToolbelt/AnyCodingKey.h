#pragma once

#include "Platform/Coding/CodingKey.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtr {

/// A coding key made from any text at run time; never an integer key.
struct AnyCodingKey {
    std::string stringValue;
    std::optional<std::int64_t> intValue;

    /// `init(stringValue:)`: never fails.
    explicit AnyCodingKey(std::string_view text) : stringValue(text) {}
    /// `init(intValue:)`: always fails, whatever the integer.
    static std::optional<AnyCodingKey> fromIntValue(std::int64_t) { return std::nullopt; }

    /// The runtime's default description of a coding key.
    std::string description() const {
        return "AnyCodingKey(stringValue: \"" + stringValue + "\", intValue: nil)";
    }
    std::string debugDescription() const { return description(); }

    operator platform::coding::CodingKey() const { return platform::coding::CodingKey(stringValue); }
    friend bool operator==(const AnyCodingKey&, const AnyCodingKey&) = default;
};

} // namespace vtr
