#pragma once

#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <cstdint>

namespace vtr {

/// An element paired with its index. Its identifier, when the value has one, is the value's.
template <typename Value>
struct Indexed {
    std::int64_t index = 0;
    Value value;

    /// The value's identifier.
    auto id() const requires requires(const Value& v) { v.id; }
    { return value.id; }

    /// `index`, then `value`.
    friend bool operator==(const Indexed&, const Indexed&) = default;
    std::size_t hashValue() const { return platform::hashValues(index, value); }
};

} // namespace vtr
