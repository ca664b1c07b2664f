/*
 * Turns text and durations into 64-bit millisecond counts: malformed or out-of-range text yields
 * no value, while an out-of-range duration is clamped to the nearest limit.
 */
#include "CoreToolbelt/Milliseconds.h"

#include <charconv>

namespace vtr {

std::optional<Milliseconds> Milliseconds::parse(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1); // from_chars takes a minus sign but no plus sign
    // Rejects a second sign: "+-5" would otherwise reach from_chars as "-5" and parse.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "12ms" is caught by end falling short.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return Milliseconds(value);
}

Milliseconds milliseconds(const platform::Duration& duration) {
    using Attoseconds = platform::Duration::Attoseconds;
    constexpr Attoseconds perSecond = platform::Duration::attosecondsPerSecond;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    if (duration.attoseconds() <= Attoseconds(lowest) * perSecond)
        return Milliseconds::min();
    if (duration.attoseconds() >= Attoseconds(highest) * perSecond)
        return Milliseconds::max();
    auto [seconds, attoseconds] = duration.components();
    // Doubles hold 53 significant bits, so very large counts may be rounded.
    double product = (static_cast<double>(attoseconds) * 1e-18 + static_cast<double>(seconds)) * 1000;
    // Casting an out-of-range double is undefined. 2^63 is one past the maximum, but -2^63 fits,
    // hence >= here and < below.
    if (product >= 0x1p63)
        return Milliseconds::max();
    if (product < -0x1p63)
        return Milliseconds::min();
    return static_cast<std::int64_t>(product);
}

} // namespace vtr
