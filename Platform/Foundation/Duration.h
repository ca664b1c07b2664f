/*
 * Keeps a time span as one signed 128-bit count of attoseconds. Factories scale their input into
 * that count through fromAttoseconds, and arithmetic, ordering and hashing work on the count
 * directly, so equal spans compare and hash alike whatever unit built them. Conversions outward
 * divide the count again and may lose precision or saturate. Arithmetic has no range check, so
 * results must stay within 128 bits.
 */
#pragma once

#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace platform {

/// A signed span of time as the language's Duration: attoseconds in 128 bits, so a duration
/// reaches about ±1.7e20 seconds, beyond the 64-bit range of whole seconds.
class Duration {
public:
    using Attoseconds = __int128;
    static constexpr std::int64_t attosecondsPerSecond = 1'000'000'000'000'000'000;

    constexpr Duration() = default;
    /// From whole seconds and an attosecond part (both signed, added).
    constexpr Duration(std::int64_t secondsComponent, std::int64_t attosecondsComponent)
        : attoseconds_(Attoseconds(secondsComponent) * attosecondsPerSecond + attosecondsComponent) {}
    // The value passes through 64-bit nanoseconds, so anything finer is cut off toward zero, and
    // the input must lie within about 292 years either way. One nanosecond is 1e9 attoseconds.
    template <typename Rep, typename Period>
    constexpr Duration(std::chrono::duration<Rep, Period> d) // NOLINT: chrono durations convert freely
        : attoseconds_(Attoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) *
                       1'000'000'000) {}

    static constexpr Duration zero() { return Duration(); }
    static constexpr Duration fromAttoseconds(Attoseconds value) {
        Duration d;
        d.attoseconds_ = value;
        return d;
    }
    // Integer arguments pick this exact overload; a floating-point argument goes to the rounding
    // one. Widening before the multiplication matters, since 10 seconds is already 1e19
    // attoseconds, more than 64 bits hold.
    template <std::integral I>
    static constexpr Duration seconds(I value) {
        return fromAttoseconds(Attoseconds(value) * attosecondsPerSecond);
    }
    template <std::integral I>
    static constexpr Duration milliseconds(I value) {
        return fromAttoseconds(Attoseconds(value) * 1'000'000'000'000'000);
    }
    template <std::integral I>
    static constexpr Duration microseconds(I value) {
        return fromAttoseconds(Attoseconds(value) * 1'000'000'000'000);
    }
    template <std::integral I>
    static constexpr Duration nanoseconds(I value) {
        return fromAttoseconds(Attoseconds(value) * 1'000'000'000);
    }
    /// Fractional seconds, rounded to the nearest attosecond.
    static Duration seconds(double value);
    // Dividing before the conversion means 1.5 ms is rounded from the double 0.0015 s.
    static Duration milliseconds(double value) { return seconds(value / 1000); }

    constexpr Attoseconds attoseconds() const { return attoseconds_; }

    struct Components {
        std::int64_t seconds;
        std::int64_t attoseconds; // same sign as seconds, |attoseconds| < 1e18
        friend bool operator==(const Components&, const Components&) = default;
    };
    /// Whole seconds (truncated toward zero) and the attoseconds below them. Seconds beyond the
    /// 64-bit range saturate.
    constexpr Components components() const {
        // Division and remainder both truncate toward zero, so the parts share a sign: -1.5 s
        // gives -1 and -5e17, not -2 and +5e17.
        Attoseconds s = attoseconds_ / attosecondsPerSecond;
        auto a = static_cast<std::int64_t>(attoseconds_ % attosecondsPerSecond);
        constexpr auto lo = std::numeric_limits<std::int64_t>::min(),
                       hi = std::numeric_limits<std::int64_t>::max();
        // Only the seconds are clamped; the attosecond part stays the true remainder even when
        // they saturate.
        return {s < lo ? lo : s > hi ? hi : static_cast<std::int64_t>(s), a};
    }

    /// Nanoseconds truncated toward zero, saturating at the 64-bit range.
    constexpr std::chrono::nanoseconds toChrono() const {
        // The quotient is compared while still 128 bits wide, because narrowing first would wrap a
        // large value into a plausible wrong one.
        Attoseconds n = attoseconds_ / 1'000'000'000;
        constexpr auto lo = std::numeric_limits<std::int64_t>::min(),
                       hi = std::numeric_limits<std::int64_t>::max();
        return std::chrono::nanoseconds(n < lo ? lo : n > hi ? hi : static_cast<std::int64_t>(n));
    }
    /// Seconds as a double.
    double inSeconds() const;

    /// "1.5 seconds".
    std::string description() const;

    friend constexpr Duration operator+(Duration a, Duration b) {
        return fromAttoseconds(a.attoseconds_ + b.attoseconds_);
    }
    friend constexpr Duration operator-(Duration a, Duration b) {
        return fromAttoseconds(a.attoseconds_ - b.attoseconds_);
    }
    friend constexpr Duration operator-(Duration a) { return fromAttoseconds(-a.attoseconds_); }
    friend constexpr Duration operator*(Duration a, std::int64_t k) {
        return fromAttoseconds(a.attoseconds_ * k);
    }
    // Integer division drops any fraction of an attosecond toward zero; k must not be zero.
    friend constexpr Duration operator/(Duration a, std::int64_t k) {
        return fromAttoseconds(a.attoseconds_ / k);
    }
    constexpr Duration& operator+=(Duration other) { return *this = *this + other; }
    constexpr Duration& operator-=(Duration other) { return *this = *this - other; }
    friend constexpr bool operator==(Duration, Duration) = default;
    friend constexpr auto operator<=>(Duration a, Duration b) { return a.attoseconds_ <=> b.attoseconds_; }

    // Folds both 64-bit halves into one word. The upper half is multiplied by 31 before the XOR,
    // so for a small negative count, whose upper bits are all ones, it does not merely invert the
    // lower half.
    std::size_t hashValue() const {
        auto u = static_cast<unsigned __int128>(attoseconds_);
        return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(u) ^
                                          static_cast<std::uint64_t>(u >> 64) * 31);
    }

private:
    Attoseconds attoseconds_ = 0;
};

} // namespace platform

// Lets Duration serve as a key in unordered containers without naming a hash functor.
template <>
struct std::hash<platform::Duration> {
    std::size_t operator()(const platform::Duration& d) const noexcept { return d.hashValue(); }
};
