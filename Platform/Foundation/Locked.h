#pragma once

#include "Platform/Foundation/Mutex.h"
#include "Platform/Foundation/ThreadSafety.h"

#include <type_traits>
#include <utility>

namespace platform {

/// State behind a lock with a closure-scoped accessor (the unfair-lock stand-in).
/// Never call out (logging, callbacks) from inside withLock.
template <typename T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <typename F>
    decltype(auto) withLock(F&& body) {
        LockGuard guard(mutex_);
        return std::forward<F>(body)(value_);
    }

    template <typename F>
    decltype(auto) withLock(F&& body) const {
        LockGuard guard(mutex_);
        return std::forward<F>(body)(value_);
    }

    T load() const {
        LockGuard guard(mutex_);
        return value_;
    }

    void store(T value) {
        LockGuard guard(mutex_);
        value_ = std::move(value);
    }

private:
    mutable Mutex mutex_;
    T value_ FERNE_GUARDED_BY(mutex_){};
};

} // namespace platform
