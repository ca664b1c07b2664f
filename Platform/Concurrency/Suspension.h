#pragma once

#include "Platform/Concurrency/Executor.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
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
};

} // namespace detail

/// The handle of a coroutine parked by `suspend()` (a checked continuation). It is woken at most
/// once, from any thread; the coroutine always continues on its own executor, never inline in the
/// waker. Copies share the one parked coroutine.
class Resumption {
public:
    /// Wakes the coroutine with `Wake::resumed`; false when it was already woken.
    bool resume() const { return state_->complete(Wake::resumed); }
    /// Wakes the coroutine with `Wake::cancelled`; false when it was already woken.
    bool cancel() const { return state_->complete(Wake::cancelled); }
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
