#pragma once

#include <cstdint>
#include <limits>

namespace vtr {

/// SplitMix64 over one 64-bit state word. Not safe to advance from two threads at once.
/// Usable wherever the standard library takes a uniform random bit generator.
struct SeededRandomNumberGenerator {
    using result_type = std::uint64_t;

    std::uint64_t state = 0;

    constexpr std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    constexpr result_type operator()() { return next(); }
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
};

} // namespace vtr
