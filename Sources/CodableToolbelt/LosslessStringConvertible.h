#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vtr {

/// How a type turns into text and back without loss: `description(value)` and
/// `fromDescription(text)`, which gives nothing for text that is no valid form. Texts, Booleans
/// ("true", "false") and integers (an optional sign and decimal digits) have it; another type
/// specialises this template.
template <typename T>
struct LosslessText;

template <>
struct LosslessText<std::string> {
    static std::string description(const std::string& value) { return value; }
    static std::optional<std::string> fromDescription(std::string_view text) { return std::string(text); }
};

template <>
struct LosslessText<bool> {
    static std::string description(bool value) { return value ? "true" : "false"; }
    static std::optional<bool> fromDescription(std::string_view text) {
        if (text == "true")
            return true;
        if (text == "false")
            return false;
        return std::nullopt;
    }
};

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct LosslessText<T> {
    static std::string description(T value) { return std::to_string(value); }
    static std::optional<T> fromDescription(std::string_view text) {
        if (!text.empty() && text.front() == '+') {
            text.remove_prefix(1);
            if (!text.empty() && text.front() == '-')
                return std::nullopt;
        }
        T value{};
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }
};

template <typename T>
concept LosslessStringConvertible = requires(const T& value, std::string_view text) {
    { LosslessText<T>::description(value) } -> std::convertible_to<std::string>;
    { LosslessText<T>::fromDescription(text) } -> std::same_as<std::optional<T>>;
};

} // namespace vtr
