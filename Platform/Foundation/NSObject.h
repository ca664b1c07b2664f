#pragma once

#include "Platform/Foundation/Any.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace platform {

/// How an associated value is held (the object runtime's association policies).
enum class AssociationPolicy : std::uintptr_t {
    assign = 0,
    retainNonatomic = 1,
    copyNonatomic = 3,
    retain = 769,
    copy = 771,
};

/// Base of platform objects that other code can attach values to, under opaque keys
/// (the object runtime's associated objects). Attachments live as long as the object.
/// Setting and reading are atomic.
class NSObject {
public:
    virtual ~NSObject() = default;

    /// Attaches `value` under `key`, replacing what was there; nothing removes the attachment.
    /// Values are always held strongly; the policy is kept for callers that ask.
    void setAssociatedObject(const void* key, std::optional<Any> value, AssociationPolicy policy) {
        std::optional<Any> replaced; // released outside the lock
        std::lock_guard guard(mutex_);
        auto it = associations_.find(key);
        if (it != associations_.end()) {
            replaced = std::move(it->second.value);
            associations_.erase(it);
        }
        if (value)
            associations_.emplace(key, Association{std::move(*value), policy});
    }

    std::optional<Any> associatedObject(const void* key) const {
        std::lock_guard guard(mutex_);
        auto it = associations_.find(key);
        return it == associations_.end() ? std::nullopt : std::optional<Any>(it->second.value);
    }

    std::optional<AssociationPolicy> associationPolicy(const void* key) const {
        std::lock_guard guard(mutex_);
        auto it = associations_.find(key);
        return it == associations_.end() ? std::nullopt : std::optional(it->second.policy);
    }

private:
    struct Association {
        Any value;
        AssociationPolicy policy;
    };
    mutable std::mutex mutex_;
    std::map<const void*, Association> associations_;
};

} // namespace platform
