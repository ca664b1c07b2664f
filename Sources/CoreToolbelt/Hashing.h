#pragma once

#include <cstddef>
#include <functional>

namespace vtr {

/// Feeds one more value into a running hash (the order of feeding matters).
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void hashCombineValue(std::size_t& seed, const T& value) {
    if constexpr (requires { value.hashValue(); })
        hashCombine(seed, static_cast<std::size_t>(value.hashValue()));
    else
        hashCombine(seed, std::hash<T>{}(value));
}

/// A hash of several values fed in order.
template <typename... Ts>
std::size_t hashValues(const Ts&... values) {
    std::size_t seed = 0;
    (hashCombineValue(seed, values), ...);
    return seed;
}

} // namespace vtr
