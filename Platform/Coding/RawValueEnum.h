#pragma once

#include "Platform/Foundation/Hasher.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::coding {

/// The raw strings of an enumeration with String raw values, declared once beside the enum
/// and found by argument-dependent lookup:
///
///     enum class LoginState { loggedIn, loggedOut };
///     constexpr auto codingRawValues(LoginState) {
///         return platform::coding::rawValues(std::pair{LoginState::loggedIn, "loggedIn"},
///                                            std::pair{LoginState::loggedOut, "loggedOut"});
///     }
///
/// (inside a class, declare it `friend constexpr auto codingRawValues(State)`). Such an enum
/// codes as its raw string; an unknown string fails with dataCorrupted.
template <typename E, std::size_t N>
struct RawValueTable {
    std::array<std::pair<E, std::string_view>, N> entries;
};

template <typename E, typename... S>
constexpr RawValueTable<E, 1 + sizeof...(S)> rawValues(std::pair<E, const char*> first,
                                                       std::pair<E, S>... rest) {
    return {{{{first.first, first.second}, {rest.first, std::string_view(rest.second)}...}}};
}

template <typename E>
concept HasRawValues = requires(E e) {
    codingRawValues(e);
};

/// The raw string of a case; empty for a value outside the table.
template <HasRawValues E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [e, s] : codingRawValues(E{}).entries) {
        if (e == value)
            return s;
    }
    return {};
}

/// `init(rawValue:)`: the case whose raw string is `raw`, or nothing.
template <HasRawValues E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& [e, s] : codingRawValues(E{}).entries) {
        if (s == raw)
            return e;
    }
    return std::nullopt;
}

/// Every case, in declared order.
template <HasRawValues E>
constexpr auto allCases() {
    const auto table = codingRawValues(E{});
    std::array<E, table.entries.size()> result{};
    for (std::size_t i = 0; i < table.entries.size(); ++i)
        result[i] = table.entries[i].first;
    return result;
}

} // namespace platform::coding

namespace platform {

/// A raw-value enumeration hashes as its raw string.
template <typename E>
requires coding::HasRawValues<E>
struct HashFeeding<E> {
    static void hash(Hasher& hasher, E value) { hasher.combine(coding::rawValue(value)); }
};

} // namespace platform
