/*
 * Picks the text form of a value at compile time from its type. describe and debugDescribe both
 * forward to detail::describeValue and differ only in the flag they pass. Optionals, maps,
 * sequences and tuples format their parts through debugDescribe whatever the flag, so describe of
 * a vector holding the string a gives ["a"], quotes included. Concrete types go to the plain
 * functions declared first, and types with no branch of their own are probed for description
 * members, then operator<<.
 */
#pragma once

#include "Platform/Foundation/TypeName.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {

// Forward declarations are enough: the templates only compare these types and pass them on by
// reference.
class UUID;
class URL;
class Date;

/// Text of a value as string interpolation prints it (`String(describing:)`) and as a debugger
/// or a collection prints it (`String(reflecting:)`): strings bare vs. quoted, numbers in their
/// shortest round-trip form ("1.0", "0.1", "1e-05"), optionals as "nil" / "Optional(...)",
/// arrays "[1, 2]", dictionaries "[\"a\": 1]" ("[:]" when empty), pairs and tuples "(1, 2)".
///
/// A type of our own describes itself with a member `std::string description() const`
/// (and, when its debug text differs, `debugDescription()`); failing that, with operator<<;
/// failing that, it prints as its unqualified type name.
std::string describeDouble(double value);
std::string describeFloat(float value);
/// Swift-style string literal: quotes, and \" \\ \n \r \t \0 escaped.
std::string quotedString(std::string_view text);
std::string describeUUID(const UUID& value);
std::string describeURL(const URL& value);
/// "2001-01-01 00:00:00 +0000".
std::string describeDate(const Date& value);

// Declared ahead of detail because describeValue calls debugDescribe on parts; for a part such as
// int, argument-dependent lookup would not find a later declaration.
template <typename T>
std::string describe(const T& value);
template <typename T>
std::string debugDescribe(const T& value);

namespace detail {

// These traits match only types without const or reference, so they must be asked about the
// stripped U, not about T.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Only the containers specialized here print as "[...]". A std::deque, for instance, falls through
// to the later branches and ends as its type name.
template <typename T>
struct IsSequence : std::false_type {};
template <typename T, typename A>
struct IsSequence<std::vector<T, A>> : std::true_type {};
template <typename T, typename C, typename A>
struct IsSequence<std::set<T, C, A>> : std::true_type {};
template <typename T, typename H, typename E, typename A>
struct IsSequence<std::unordered_set<T, H, E, A>> : std::true_type {};

// Kept apart from sequences because a map's elements are pairs, which would print as "(k, v)"
// instead of "k: v".
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <typename K, typename V, typename H, typename E, typename A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <typename T>
struct IsTuple : std::false_type {};
template <typename A, typename B>
struct IsTuple<std::pair<A, B>> : std::true_type {};
template <typename... Ts>
struct IsTuple<std::tuple<Ts...>> : std::true_type {};

template <typename T>
std::string describeValue(const T& value, bool debug) {
    using U = std::remove_cvref_t<T>;
    // The order of the branches matters. char, bool and the other exact types must precede the
    // is_integral test, or 'a' would print as 97 and true as 1. The member and operator<< probes
    // come last, so they apply only to types no earlier branch has claimed.
    if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        return debug ? quotedString(value) : std::string(value);
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        // The pointer must be non-null and NUL-terminated, since its length is found by scanning.
        return debug ? quotedString(value) : std::string(value);
    } else if constexpr (std::is_same_v<U, char>) {
        return debug ? quotedString(std::string(1, value)) : std::string(1, value);
    } else if constexpr (std::is_same_v<U, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<U, double>) {
        return describeDouble(value);
    } else if constexpr (std::is_same_v<U, float>) {
        return describeFloat(value);
    } else if constexpr (std::is_integral_v<U>) {
        // Takes signed char and unsigned char as well, so a std::uint8_t of 65 prints as "65", not
        // "A".
        return std::to_string(value);
    } else if constexpr (std::is_same_v<U, UUID>) {
        return describeUUID(value);
    } else if constexpr (std::is_same_v<U, URL>) {
        return describeURL(value);
    } else if constexpr (std::is_same_v<U, Date>) {
        return describeDate(value);
    } else if constexpr (IsOptional<U>::value) {
        // Nesting stays visible: an optional holding an empty optional prints as "Optional(nil)",
        // an empty outer one as "nil".
        return value ? "Optional(" + debugDescribe(*value) + ")" : std::string("nil");
    } else if constexpr (IsMap<U>::value) {
        // An empty map needs its own text, or it would look like an empty sequence, "[]".
        if (value.empty())
            return "[:]";
        std::string out = "[";
        bool first = true;
        // A std::map prints in key order; an unordered_map has no fixed order, so equal maps may
        // give different text.
        for (const auto& [k, v] : value) {
            if (!first)
                out += ", ";
            first = false;
            out += debugDescribe(k) + ": " + debugDescribe(v);
        }
        return out + "]";
    } else if constexpr (IsSequence<U>::value) {
        std::string out = "[";
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ", ";
            first = false;
            out += debugDescribe(element);
        }
        return out + "]";
    } else if constexpr (IsTuple<U>::value) {
        std::string out = "(";
        std::apply(
            [&](const auto&... parts) {
                // The comma fold runs left to right, so first is cleared before the second part is
                // reached: 1 and "a" give (1, "a"). An empty tuple gives "()".
                bool first = true;
                ((out += (first ? "" : ", ") + debugDescribe(parts), first = false), ...);
            },
            value);
        return out + ")";
    } else if constexpr (requires {
                             { value.debugDescription() } -> std::convertible_to<std::string>;
                         }) {
        // With both members the flag decides; a type that has only debugDescription uses it for
        // plain text too.
        if constexpr (requires {
                          { value.description() } -> std::convertible_to<std::string>;
                      })
            return debug ? std::string(value.debugDescription()) : std::string(value.description());
        else
            return std::string(value.debugDescription());
    } else if constexpr (requires {
                             { value.description() } -> std::convertible_to<std::string>;
                         }) {
        // The probe works on a const reference, so a non-const description() is not seen and the
        // type moves on to the branches below.
        return std::string(value.description());
    } else if constexpr (requires(std::ostream & os) { os << value; }) {
        // Unscoped enums without an operator<< of their own land here and print as their number;
        // scoped ones go on to the type name.
        std::ostringstream os;
        os << value;
        return os.str();
    } else {
        // The last resort compiles for any type, so a container of undescribable elements can
        // still be printed.
        return typeName<U>();
    }
}

} // namespace detail

template <typename T>
std::string describe(const T& value) {
    // The flag affects the outermost value only.
    return detail::describeValue(value, false);
}

template <typename T>
std::string debugDescribe(const T& value) {
    return detail::describeValue(value, true);
}

} // namespace platform
