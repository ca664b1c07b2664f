#pragma once

#include "CoreToolbelt/Reference.h"

#include "Platform/Foundation/TypeName.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace vtr {

/// A value guarded by a re-entrant lock: `withLock` hands the body a MutableReference holding a copy
/// of the value, under the lock, and commits the reference's value back only when the body gave the
/// reference a new `id`. Writing the reference's value alone commits nothing; a value that is itself
/// a handle (a subject) is changed in place through the copy instead.
///
/// The same thread may call `withLock` from inside a body. When such an inner call commits, the outer
/// body's change is not stored: `version` counts commits, and a body commits only when no other
/// commit happened since it started. Bodies run with the lock held, so a body must not wait for work
/// that needs this lock on another thread.
template <typename Value>
class RecursiveLock {
public:
    explicit RecursiveLock(Value value)
        : value_(std::move(value)), name_("RecursiveLock<" + platform::typeName<Value>() + ">") {}
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    /// Runs `body(MutableReference<Value>&)` under the lock and returns its result. An error thrown by
    /// the body passes through and commits nothing.
    template <typename Body>
    auto withLock(Body&& body) -> std::invoke_result_t<Body&, MutableReference<Value>&> {
        std::lock_guard guard(lock_);
        const std::int64_t entryVersion = version_;
        MutableReference<Value> reference(value_);
        const platform::UUID entryID = reference.id;
        if constexpr (std::is_void_v<std::invoke_result_t<Body&, MutableReference<Value>&>>) {
            body(reference);
            commit(reference, entryID, entryVersion);
        } else {
            auto result = body(reference);
            commit(reference, entryID, entryVersion);
            return result;
        }
    }

    /// The number of committed changes, read under the lock.
    std::int64_t version() const {
        std::lock_guard guard(lock_);
        return version_;
    }

    /// The lock's diagnostic name: "RecursiveLock<" + the guarded type's name + ">".
    const std::string& name() const { return name_; }

private:
    void commit(MutableReference<Value>& reference, const platform::UUID& entryID,
                std::int64_t entryVersion) {
        if (reference.id == entryID || version_ != entryVersion) {
            return;
        }
        version_ = entryVersion + 1;
        value_ = std::move(reference.value);
    }

    Value value_; // under lock_
    mutable std::recursive_mutex lock_;
    std::int64_t version_ = 0; // under lock_
    const std::string name_;
};

} // namespace vtr
