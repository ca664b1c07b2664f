#pragma once

#include "Platform/Foundation/Hasher.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
/// codes as its raw string; an unknown string fails with dataCorrupted. An enumeration with Int
/// raw values declares integers in place of the strings (`std::pair{Code::gone, 410}`) and codes
/// as its raw integer.
template <typename E, std::size_t N, typename R = std::string_view>
struct RawValueTable {
    using RawValue = R;
    std::array<std::pair<E, R>, N> entries;
};

template <typename E, typename... S>
constexpr RawValueTable<E, 1 + sizeof...(S)> rawValues(std::pair<E, const char*> first,
                                                       std::pair<E, S>... rest) {
    return {{{{first.first, first.second}, {rest.first, std::string_view(rest.second)}...}}};
}

template <typename E, typename... S>
constexpr RawValueTable<E, 1 + sizeof...(S), std::int64_t> rawValues(std::pair<E, int> first,
                                                                     std::pair<E, S>... rest) {
    return {{{{first.first, first.second}, {rest.first, static_cast<std::int64_t>(rest.second)}...}}};
}

template <typename E>
concept HasRawValues = requires(E e) {
    codingRawValues(e);
};

/// `std::string_view` for String raw values, `std::int64_t` for Int ones.
template <HasRawValues E>
using RawValueOf = typename decltype(codingRawValues(E{}))::RawValue;

template <typename E>
concept HasIntegerRawValues = HasRawValues<E> && std::is_same_v<RawValueOf<E>, std::int64_t>;

/// The raw value of a case; empty (zero) for a value outside the table.
template <HasRawValues E>
constexpr RawValueOf<E> rawValue(E value) {
    for (const auto& [e, s] : codingRawValues(E{}).entries) {
        if (e == value)
            return s;
    }
    return {};
}

/// `init(rawValue:)`: the case whose raw value is `raw`, or nothing.
template <HasRawValues E>
constexpr std::optional<E> fromRawValue(RawValueOf<E> raw) {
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

/// A raw-value enumeration hashes as its raw value.
template <typename E>
requires coding::HasRawValues<E>
struct HashFeeding<E> {
    static void hash(Hasher& hasher, E value) { hasher.combine(coding::rawValue(value)); }
};

} // namespace platform
