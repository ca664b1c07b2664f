#pragma once

#include "Platform/Foundation/NSObject.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace vtr {

/// A key type for values attached to platform objects. `Derived::key()` is created once, on
/// first use, and kept for the life of the process:
///   struct ReconfiguringKey : SendableAssociatedKey<ReconfiguringKey> {};
template <typename Derived>
struct SendableAssociatedKey {
    static const void* key() {
        static const void* const value = createKey();
        return value;
    }

    /// A fresh one-byte heap address, never released. Allocation failure ends the process.
    static const void* createKey() {
        auto* byte = new (std::nothrow) unsigned char(0);
        if (!byte)
            std::abort();
        return byte;
    }
};

/// Attaches a value of `Value` to `object` under `Key::key()` with the retaining, atomic policy.
template <typename Value, typename Key>
class AssociatedObjectSendableWrapper {
public:
    AssociatedObjectSendableWrapper(std::shared_ptr<platform::NSObject> object, Key key)
        : object(std::move(object)), key(std::move(key)) {}

    /// Setting nothing removes the attachment.
    void setAssociatedObject(std::optional<Value> value) {
        object->setAssociatedObject(
            Key::key(), value ? std::optional<platform::Any>(platform::Any(std::move(*value))) : std::nullopt,
            platform::AssociationPolicy::retain);
    }
    std::optional<Value> associatedObject() const {
        auto stored = object->associatedObject(Key::key());
        return stored ? stored->template as<Value>() : std::nullopt;
    }

    std::shared_ptr<platform::NSObject> object;
    Key key;
};

namespace detail {

/// Runs its callback once, on whichever thread destroys it. Attached to an object under
/// `OnDeinitCallbacksAssociatedKey`, it runs when the object releases its attachments.
class DeinitSentinel {
public:
    explicit DeinitSentinel(std::function<void()> callback) : callback_(std::move(callback)) {}
    DeinitSentinel(const DeinitSentinel&) = delete;
    DeinitSentinel& operator=(const DeinitSentinel&) = delete;
    ~DeinitSentinel() {
        if (callback_)
            callback_();
    }

private:
    std::function<void()> callback_;
};

struct OnDeinitCallbacksAssociatedKey : SendableAssociatedKey<OnDeinitCallbacksAssociatedKey> {};

} // namespace detail

} // namespace vtr
