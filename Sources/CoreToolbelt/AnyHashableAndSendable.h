#pragma once

#include "Platform/Foundation/Any.h"

#include <cstddef>
#include <functional>

namespace vtr {

/// A type-erased hashable value that may cross threads (the stored value is immutable and
/// shared); equality and hashing are those of `wrapped`.
struct AnyHashableAndSendable {
    platform::Any wrapped;

    friend bool operator==(const AnyHashableAndSendable& a, const AnyHashableAndSendable& b) {
        return a.wrapped == b.wrapped;
    }
    std::size_t hashValue() const { return wrapped.hashValue(); }
};

} // namespace vtr

template <>
struct std::hash<vtr::AnyHashableAndSendable> {
    std::size_t operator()(const vtr::AnyHashableAndSendable& v) const noexcept { return v.hashValue(); }
};
