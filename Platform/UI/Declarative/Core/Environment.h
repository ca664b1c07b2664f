#pragma once

#include <concepts>
#include <memory>
#include <typeindex>
#include <utility>

namespace platform::ui::declarative {

/// A key of the environment: the value's type, the value a view sees where no ancestor set one,
/// and (optionally) `valuesEqual`, which decides whether a reader must be evaluated again when the
/// value changes. Without it values compare with `==`, and a type without `==` always counts as
/// changed.
template <typename K>
concept EnvironmentKey = requires {
    typename K::Value;
    { K::defaultValue() } -> std::convertible_to<typename K::Value>;
};

namespace detail {
template <EnvironmentKey K>
bool environmentValuesEqual(const void* a, const void* b) {
    using V = typename K::Value;
    const V& left = *static_cast<const V*>(a);
    const V& right = *static_cast<const V*>(b);
    if constexpr (requires {
                      { K::valuesEqual(left, right) } -> std::convertible_to<bool>;
                  }) {
        return K::valuesEqual(left, right);
    } else if constexpr (requires {
                             { left == right } -> std::convertible_to<bool>;
                         }) {
        return left == right;
    } else {
        return false;
    }
}

template <EnvironmentKey K>
const typename K::Value& environmentDefault() {
    static const typename K::Value value = K::defaultValue();
    return value;
}
} // namespace detail

/// The values that flow down the tree. A persistent list: setting a value makes a new head in front
/// of the old list, so a copy is a pointer and two environments that share a head are the same.
class EnvironmentValues {
public:
    EnvironmentValues() = default;

    template <EnvironmentKey K>
    const typename K::Value& get() const {
        const void* value = find(typeid(K));
        return value ? *static_cast<const typename K::Value*>(value) : detail::environmentDefault<K>();
    }

    template <EnvironmentKey K>
    EnvironmentValues setting(typename K::Value value) const {
        auto stored = std::make_shared<const typename K::Value>(std::move(value));
        return EnvironmentValues(std::make_shared<const Entry>(Entry{typeid(K), std::move(stored), head_}));
    }

    /// The stored value for `key`, or null when no ancestor set one.
    const void* find(std::type_index key) const {
        for (const Entry* entry = head_.get(); entry; entry = entry->next.get()) {
            if (entry->key == key) {
                return entry->value.get();
            }
        }
        return nullptr;
    }

    /// The same list (not merely equal values).
    bool isIdentical(const EnvironmentValues& other) const { return head_ == other.head_; }

private:
    struct Entry {
        std::type_index key;
        std::shared_ptr<const void> value;
        std::shared_ptr<const Entry> next;
    };
    explicit EnvironmentValues(std::shared_ptr<const Entry> head) : head_(std::move(head)) {}

    std::shared_ptr<const Entry> head_;
};

/// One environment read of a node: what it saw, to compare with what a new environment holds.
struct EnvironmentRead {
    std::type_index key;
    const void* seen; // the stored value, or null for the default
    const void* defaultValue;
    bool (*equal)(const void*, const void*);
    // Keeps `seen` alive for as long as the read is remembered.
    EnvironmentValues source;

    bool matches(const EnvironmentValues& environment) const {
        const void* now = environment.find(key);
        if (now == seen) {
            return true;
        }
        return equal(now ? now : defaultValue, seen ? seen : defaultValue);
    }
};

} // namespace platform::ui::declarative
