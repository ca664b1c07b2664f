#pragma once

#include "Platform/Foundation/ThreadSafety.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform {

/// `std::mutex` as a capability the thread-safety analysis knows (the standard library's is not
/// annotated), for state guarded field by field; `Locked<T>` is the usual way to hold state behind
/// a lock.
class FERNE_CAPABILITY("mutex") Mutex {
public:
    void lock() FERNE_ACQUIRE() { mutex_.lock(); }
    void unlock() FERNE_RELEASE() { mutex_.unlock(); }

private:
    friend class UniqueLock;
    std::mutex mutex_;
};

/// Holds a `Mutex` for its scope, like `std::lock_guard`.
class FERNE_SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Mutex& mutex) FERNE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~LockGuard() FERNE_RELEASE() { mutex_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Mutex& mutex_;
};

/// Holds a `Mutex` for its scope and can give it up and take it again, like `std::unique_lock`;
/// `wait` and `waitUntil` wait on a condition variable with it.
class FERNE_SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) FERNE_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~UniqueLock() FERNE_RELEASE() = default;
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() FERNE_ACQUIRE() { lock_.lock(); }
    void unlock() FERNE_RELEASE() { lock_.unlock(); }

    // Each gives the mutex up while `condition` waits and holds it again on return; a predicate
    // runs holding it (annotate its lambda with FERNE_REQUIRES of the mutex).
    void wait(std::condition_variable& condition) { condition.wait(lock_); }
    template <typename Predicate>
    void wait(std::condition_variable& condition, Predicate ready) {
        condition.wait(lock_, std::move(ready));
    }
    template <typename Clock, typename Duration>
    std::cv_status waitUntil(std::condition_variable& condition,
                             const std::chrono::time_point<Clock, Duration>& deadline) {
        return condition.wait_until(lock_, deadline);
    }
    template <typename Clock, typename Duration, typename Predicate>
    bool waitUntil(std::condition_variable& condition,
                   const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready) {
        return condition.wait_until(lock_, deadline, std::move(ready));
    }

private:
    std::unique_lock<std::mutex> lock_;
};

} // namespace platform
