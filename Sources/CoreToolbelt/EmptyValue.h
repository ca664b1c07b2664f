#pragma once

#include <cstddef>
#include <type_traits>

namespace vtr {

/// A value without fields: all instances are equal, and hashing feeds nothing.
struct EmptyValue {
    friend constexpr bool operator==(EmptyValue, EmptyValue) { return true; }
    std::size_t hashValue() const { return 0; }

    /// Encodes an empty keyed container ("{}" in JSON); decoding reads nothing and accepts anything.
    template <typename Encoder>
    void encode(Encoder& encoder) const {
        encoder.container();
    }
    template <typename Decoder>
    static EmptyValue decode(const Decoder&) {
        return {};
    }
};

/// A wrapper that stays out of equality: any two are equal, whatever they wrap. Not hashable.
template <typename Wrapped>
struct IgnoredEquatable {
    Wrapped wrappedValue;
    friend constexpr bool operator==(const IgnoredEquatable&, const IgnoredEquatable&) { return true; }
};

/// Types made without arguments.
template <typename T>
concept TrivialInitializable = std::is_default_constructible_v<T>;

} // namespace vtr
