#pragma once

#include <cstdint>
#include <optional>

namespace vtr {

/// The keys the kit handles, by the virtual key code a key event reports.
enum class KeyboardKey : std::uint64_t {
    return_ = 36,
    tab = 48,
    space = 49,
    backspace = 51,
    escape = 53,
    home = 115,
    end = 119,
    leftArrow = 123,
    rightArrow = 124,
    downArrow = 125,
    upArrow = 126,
};

/// The key of `rawValue`, or none for a code outside the table.
std::optional<KeyboardKey> keyboardKey(std::uint64_t rawValue);

constexpr std::uint64_t rawValue(KeyboardKey key) {
    return static_cast<std::uint64_t>(key);
}

} // namespace vtr
