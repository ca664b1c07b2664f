#pragma once

#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vtr {

/// A weak reference to an object plus the object's identity, fixed when the box is made: the box
/// keeps comparing equal to another box of the same object after the object is gone.
template <typename Object>
class WeakBox {
public:
    using Identity = const void*;

    explicit WeakBox(const std::shared_ptr<Object>& object = nullptr)
        : value_(object), identity_(object ? std::optional<Identity>(object.get()) : std::nullopt) {}

    /// The object, or nullptr once it has been destroyed (or when none was given).
    std::shared_ptr<Object> value() const {
        std::lock_guard guard(mutex_);
        return value_.lock();
    }
    void setValue(const std::shared_ptr<Object>& object) {
        std::lock_guard guard(mutex_);
        value_ = object;
    }
    const std::optional<Identity>& identity() const { return identity_; }

    friend bool operator==(const WeakBox& a, const WeakBox& b) { return a.identity_ == b.identity_; }
    /// Absent identity: a single 0; present: 1, then the identity.
    std::size_t hashValue() const {
        return identity_ ? platform::hashValues(std::size_t{1}, *identity_)
                         : platform::hashValues(std::size_t{0});
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<Object> value_;
    const std::optional<Identity> identity_;
};

} // namespace vtr
