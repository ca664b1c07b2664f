#pragma once

#include "Platform/Concurrency/Executor.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

/// How a suspended coroutine was woken.
enum class Wake { resumed, cancelled };

namespace detail {

// Whether the task owning `state` (the calling coroutine's cancellation state) has been cancelled:
// its delivered cancellation, or a cancel() requested from another thread that has not reached the
// task's executor yet.
bool isCancelled(const boost::asio::cancellation_state& state);

struct ResumptionState {
    std::mutex mutex;
    boost::asio::any_completion_handler<void(Wake)> handler;
    Executor executor; // the parked coroutine's own executor
    bool done = false;
    // Woken by `completeAsContinuation` and not run yet: the handler is still here.
    bool handedOver = false;

    bool complete(Wake wake) {
        boost::asio::any_completion_handler<void(Wake)> h;
        Executor ex;
        {
            std::lock_guard lock(mutex);
            if (done) {
                return false;
            }
            done = true;
            h.swap(handler); // not move assignment: in this Asio it wraps the handler in another
            ex = std::move(executor);
        }
        boost::asio::post(ex, [h = std::move(h), wake]() mutable { std::move(h)(wake); });
        return true;
    }

    // Wakes the coroutine (resumed) for a run on the caller's thread by `runHandedOver`, which the
    // caller calls when it steps aside. The handler stays here until then.
    bool completeAsContinuation() {
        std::lock_guard lock(mutex);
        if (done) {
            return false;
        }
        done = true;
        handedOver = true;
        return true;
    }

    // Resumes a coroutine woken by `completeAsContinuation` on its own executor, inline where that
    // executor lets it run here (its queue is idle and this thread serves its thread pool), until
    // it next suspends. Nothing when it has run already.
    void runHandedOver() {
        boost::asio::any_completion_handler<void(Wake)> h;
        Executor ex;
        {
            std::lock_guard lock(mutex);
            if (!handedOver) {
                return;
            }
            handedOver = false;
            h.swap(handler);
            ex = std::move(executor);
        }
        boost::asio::dispatch(ex, [h = std::move(h)]() mutable { std::move(h)(Wake::resumed); });
    }

    bool runsOn(const Executor& other) {
        std::lock_guard lock(mutex);
        return !done && &boost::asio::query(executor, boost::asio::execution::context) ==
                            &boost::asio::query(other, boost::asio::execution::context);
    }
};

} // namespace detail

/// A coroutine woken by `Resumption::resumeAfterCaller`, for its waker to step aside for.
class HandOver {
public:
    /// Runs the woken coroutine here and now, until its next suspension, and returns: no park of
    /// the caller and no trip through the executor's queue. Where its queue is busy elsewhere it is
    /// queued there instead and runs without the caller waiting. Nothing when it has run already.
    void run() const { state_->runHandedOver(); }

    explicit HandOver(std::shared_ptr<detail::ResumptionState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<detail::ResumptionState> state_;
};

/// The handle of a coroutine parked by `suspend()` (a checked continuation). It is woken at most
/// once, from any thread; the coroutine always continues on its own executor, never inline in the
/// waker. Copies share the one parked coroutine.
class Resumption {
public:
    /// Wakes the coroutine with `Wake::resumed`; false when it was already woken.
    bool resume() const { return state_->complete(Wake::resumed); }
    /// Wakes the coroutine with `Wake::cancelled`; false when it was already woken.
    bool cancel() const { return state_->complete(Wake::cancelled); }
    /// Wakes the coroutine (resumed) as a continuation of the caller's work: it runs when the
    /// caller runs the returned hand-over, on the caller's thread where the caller runs on the
    /// thread pool or queue the coroutine continues on (see `runsOn`), and no other thread is woken
    /// for it. Until then it waits: the caller must run the hand-over, or have it run once its own
    /// handler returns, within a bounded amount of work. Nothing when the coroutine was already
    /// woken.
    std::optional<HandOver> resumeAfterCaller() const {
        if (!state_->completeAsContinuation()) {
            return std::nullopt;
        }
        return HandOver(state_);
    }
    /// Whether the parked coroutine continues on the thread pool or queue that `executor` runs on.
    bool runsOn(const Executor& executor) const { return state_->runsOn(executor); }
    bool isDone() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    friend bool operator==(const Resumption& a, const Resumption& b) { return a.state_ == b.state_; }

    explicit Resumption(std::shared_ptr<detail::ResumptionState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<detail::ResumptionState> state_;
};

/// What a cancellable suspension does when the awaiting task is cancelled: wake it as cancelled.
inline void wakeAsCancelled(const Resumption& r) {
    r.cancel();
}

/// Parks the calling coroutine and hands its `Resumption` to `park` (called once, at once, on the
/// coroutine's executor), which stores it wherever the waker will find it, or wakes it right away.
///
/// g++ 12 destroys capturing lambda temporaries of a co_await expression twice: name `park` and
/// `onCancel` before the co_await (`auto park = [..](..){..}; co_await suspend(std::move(park), ..)`).
///
/// Cancellation: when the awaiting task is cancelled while parked, `onCancel` runs on the task's
/// executor (by default it wakes the coroutine as cancelled); when the task is cancelled already,
/// `onCancel` runs right after `park`. Pass nullptr for a wait that cancellation does not reach.
template <typename Park>
Awaitable<Wake> suspend(Park park, std::function<void(const Resumption&)> onCancel = wakeAsCancelled) {
    const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    const bool alreadyCancelled = detail::isCancelled(cancellation);
    auto initiation = [&park, &onCancel, alreadyCancelled](auto handler) {
        auto state = std::make_shared<detail::ResumptionState>();
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        {
            std::lock_guard lock(state->mutex);
            state->executor = boost::asio::get_associated_executor(handler);
            boost::asio::any_completion_handler<void(Wake)>(std::move(handler)).swap(state->handler);
        }
        Resumption resumption(state);
        if (onCancel && slot.is_connected() && !alreadyCancelled) {
            slot.assign([weak = std::weak_ptr<detail::ResumptionState>(state),
                         onCancel](boost::asio::cancellation_type) {
                if (auto alive = weak.lock()) {
                    onCancel(Resumption(std::move(alive)));
                }
            });
        }
        park(resumption);
        if (onCancel && alreadyCancelled) {
            onCancel(resumption);
        }
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Wake)>(
        initiation, boost::asio::use_awaitable);
}

} // namespace platform
