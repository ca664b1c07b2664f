#pragma once

#include "Platform/Foundation/Duration.h"

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vtr {

/// A count of milliseconds that behaves as a signed 64-bit integer in every operation.
/// Callers keep the results of arithmetic within the 64-bit range and never divide by zero.
struct Milliseconds {
    std::int64_t value = 0;

    constexpr Milliseconds() = default;
    constexpr Milliseconds(std::int64_t v) : value(v) {} // NOLINT: usable as an integer literal

    static constexpr Milliseconds zero() { return 0; }
    static constexpr Milliseconds min() { return std::numeric_limits<std::int64_t>::min(); }
    static constexpr Milliseconds max() { return std::numeric_limits<std::int64_t>::max(); }

    /// An optional "+" or "-" and one or more decimal digits, nothing else, within the 64-bit range.
    static std::optional<Milliseconds> parse(std::string_view text);

    /// "1500".
    std::string description() const { return std::to_string(value); }
    /// "1500ms".
    std::string debugDescription() const { return std::to_string(value) + "ms"; }
    std::size_t hashValue() const { return std::hash<std::int64_t>{}(value); }

    /// Coded as a bare 64-bit integer.
    template <typename Encoder>
    void encode(Encoder& encoder) const {
        encoder.singleValueContainer().encode(value);
    }
    template <typename Decoder>
    static Milliseconds decode(const Decoder& decoder) {
        return decoder.singleValueContainer().template decode<std::int64_t>();
    }

    constexpr int nonzeroBitCount() const { return std::popcount(static_cast<std::uint64_t>(value)); }
    constexpr int leadingZeroBitCount() const { return std::countl_zero(static_cast<std::uint64_t>(value)); }
    constexpr int trailingZeroBitCount() const { return std::countr_zero(static_cast<std::uint64_t>(value)); }

    friend constexpr bool operator==(Milliseconds, Milliseconds) = default;
    friend constexpr auto operator<=>(Milliseconds, Milliseconds) = default;

    friend constexpr Milliseconds operator+(Milliseconds a, Milliseconds b) { return a.value + b.value; }
    friend constexpr Milliseconds operator-(Milliseconds a, Milliseconds b) { return a.value - b.value; }
    friend constexpr Milliseconds operator*(Milliseconds a, Milliseconds b) { return a.value * b.value; }
    friend constexpr Milliseconds operator/(Milliseconds a, Milliseconds b) { return a.value / b.value; }
    friend constexpr Milliseconds operator%(Milliseconds a, Milliseconds b) { return a.value % b.value; }
    friend constexpr Milliseconds operator&(Milliseconds a, Milliseconds b) { return a.value & b.value; }
    friend constexpr Milliseconds operator|(Milliseconds a, Milliseconds b) { return a.value | b.value; }
    friend constexpr Milliseconds operator^(Milliseconds a, Milliseconds b) { return a.value ^ b.value; }
    constexpr Milliseconds operator-() const { return -value; }
    constexpr Milliseconds operator+() const { return *this; }
    constexpr Milliseconds operator~() const { return ~value; }

    /// Shifts as the language's integers do: an over-wide shift fills with zeros (or the sign for
    /// a right shift), a negative amount shifts the other way.
    friend constexpr Milliseconds operator<<(Milliseconds a, std::int64_t n) {
        if (n < 0)
            return a >> (n == std::numeric_limits<std::int64_t>::min() ? 64 : -n);
        return n >= 64 ? 0 : static_cast<std::int64_t>(static_cast<std::uint64_t>(a.value) << n);
    }
    friend constexpr Milliseconds operator>>(Milliseconds a, std::int64_t n) {
        if (n < 0)
            return a << (n == std::numeric_limits<std::int64_t>::min() ? 64 : -n);
        return n >= 64 ? (a.value < 0 ? -1 : 0) : a.value >> n;
    }

    constexpr Milliseconds& operator+=(Milliseconds o) { return *this = *this + o; }
    constexpr Milliseconds& operator-=(Milliseconds o) { return *this = *this - o; }
    constexpr Milliseconds& operator*=(Milliseconds o) { return *this = *this * o; }
    constexpr Milliseconds& operator/=(Milliseconds o) { return *this = *this / o; }
    constexpr Milliseconds& operator%=(Milliseconds o) { return *this = *this % o; }
    constexpr Milliseconds& operator&=(Milliseconds o) { return *this = *this & o; }
    constexpr Milliseconds& operator|=(Milliseconds o) { return *this = *this | o; }
    constexpr Milliseconds& operator^=(Milliseconds o) { return *this = *this ^ o; }
    constexpr Milliseconds& operator<<=(std::int64_t n) { return *this = *this << n; }
    constexpr Milliseconds& operator>>=(std::int64_t n) { return *this = *this >> n; }
    constexpr Milliseconds& operator++() { return ++value, *this; }
    constexpr Milliseconds& operator--() { return --value, *this; }
};

/// The whole milliseconds of a duration, truncated toward zero; durations beyond the 64-bit
/// range of milliseconds give its minimum or maximum.
Milliseconds milliseconds(const platform::Duration& duration);

} // namespace vtr

template <>
struct std::hash<vtr::Milliseconds> {
    std::size_t operator()(const vtr::Milliseconds& m) const noexcept { return m.hashValue(); }
};
