#pragma once

#include <functional>
#include <optional>

namespace vtr {

/// A handler of values with an optional identity. Two handlers are equal only when both have
/// an identity and the identities match.
template <typename Value>
struct Handler {
    using Action = Value;
    using Identity = const void*;

    std::function<void(const Value&)> _handle;
    std::optional<Identity> _identity;

    std::optional<Identity> identity() const { return _identity; }
    void handle(const Value& value) const { _handle(value); }

    friend bool operator==(const Handler& a, const Handler& b) {
        return a._identity && b._identity && *a._identity == *b._identity;
    }
};

} // namespace vtr
