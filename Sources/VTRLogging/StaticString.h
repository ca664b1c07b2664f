#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vtr {

/// Compile-time text: made only from a string literal (or another constant of static storage), so
/// a log name can be kept by reference for the life of the process.
class StaticString {
public:
    template <std::size_t N>
    consteval StaticString(const char (&text)[N]) : text_(text, N - 1) {}

    /// The file name of a call site: the compiler's own static text.
    static constexpr StaticString fromStatic(const char* text) { return StaticString(text); }

    constexpr std::string_view view() const { return text_; }
    std::string string() const { return std::string(text_); }
    constexpr operator std::string_view() const { return text_; }

    friend constexpr bool operator==(StaticString a, StaticString b) { return a.text_ == b.text_; }

private:
    constexpr explicit StaticString(const char* text) : text_(text) {}

    std::string_view text_;
};

} // namespace vtr
