#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vtr {

// Text helpers. Strings are UTF-8; "characters" are extended grapheme clusters and compare by
// canonical equivalence ("é" precomposed equals "e" + combining acute).

/// Ways of fuzzy matching text; no operation takes one yet.
enum class FuzzyMatchMode { anywhere, wordPrefix };

/// A namespace for building strings from parts; it has no members yet.
struct StringBuilder {
    StringBuilder() = delete;
};

/// The receiver without `prefix` when it starts with it (character by character), otherwise
/// unchanged. An empty prefix always matches and removes nothing.
std::string removingPrefix(std::string_view text, std::string_view prefix);

/// Removes each prefix in turn, at most once per listing, from the front of what remains.
/// An earlier prefix is not tried again after a later one matched.
std::string removingPrefixes(std::string_view text, std::initializer_list<std::string_view> prefixes);

/// True when `text` is empty or holds only white space (Unicode White_Space: blanks, tabs and line
/// breaks of every script). Invalid UTF-8 counts as text.
bool isBlank(std::string_view text);

/// `text` without the white space (Unicode White_Space, line breaks included) at either end.
/// Invalid UTF-8 counts as text.
std::string_view trimmingWhitespace(std::string_view text);

/// The number of characters (extended grapheme clusters) of `text`.
std::size_t characterCount(std::string_view text);

/// The byte length of the first `count` characters of `text`; all of it when it has no more than
/// `count` characters.
std::size_t characterPrefixLength(std::string_view text, std::size_t count);

/// Hides the content and keeps the length: N < 16 characters give N asterisks; longer texts
/// give "<redacted string of length N>".
std::string redacted(std::string_view text);

/// Values that know their own redacted text.
template <typename T>
concept RedactedDebugStringConvertible = requires(const T& value) {
    { redactedDebugString(value) } -> std::convertible_to<std::string>;
};

/// Strings adopt it with `redacted`.
inline std::string redactedDebugString(const std::string& text) {
    return redacted(text);
}

} // namespace vtr
