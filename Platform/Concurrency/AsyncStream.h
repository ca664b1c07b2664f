#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Suspension.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

/// An asynchronous sequence fed through a continuation (Swift's AsyncStream / AsyncThrowingStream).
///
/// The producer yields elements into the continuation and finishes it, with or without an error;
/// the consumer awaits `next()` on an iterator, which gives every buffered element, then the error
/// once (thrown), then the end (nullopt). The termination handler runs exactly once, when the stream
/// finishes or when its consumer goes away: every copy of the stream and its iterators released, or
/// the consuming task cancelled (a cancelled task's `next()` ends the stream and returns nullopt).
/// Releasing every copy of the continuation without finishing finishes the stream, so a consumer
/// never waits for a producer that no longer exists.
template <typename Element>
class AsyncStream {
public:
    /// How many elements wait for the consumer, and which are dropped beyond that.
    struct BufferingPolicy {
        enum class Kind { unbounded, bufferingOldest, bufferingNewest };
        Kind kind = Kind::unbounded;
        std::size_t limit = 0;

        static BufferingPolicy unbounded() { return {Kind::unbounded, 0}; }
        /// Keeps the first `limit` elements; later ones are dropped while the buffer is full.
        static BufferingPolicy bufferingOldest(std::size_t limit) { return {Kind::bufferingOldest, limit}; }
        /// Keeps the last `limit` elements; the oldest is dropped to make room.
        static BufferingPolicy bufferingNewest(std::size_t limit) { return {Kind::bufferingNewest, limit}; }
    };

    /// What became of a yielded element.
    struct YieldResult {
        enum class Kind { enqueued, dropped, terminated };
        Kind kind = Kind::terminated;
        /// For `enqueued`: room left in the buffer (SIZE_MAX when unbounded).
        std::size_t remaining = 0;
        /// For `dropped`: the element that was dropped (the yielded one, or the oldest buffered one).
        std::optional<Element> dropped;

        bool isEnqueued() const { return kind == Kind::enqueued; }
        bool isDropped() const { return kind == Kind::dropped; }
        bool isTerminated() const { return kind == Kind::terminated; }
    };

    /// Why the stream terminated, as the termination handler is told.
    enum class Termination { finished, cancelled };

private:
    // Resumes a consumer parked in `next()`: the completion handler of its wait, which owns the
    // parked coroutine and continues it on its own executor.
    using WakeHandler =
        typename boost::asio::async_result<boost::asio::use_awaitable_t<>, void()>::handler_type;

    // A consumer parked in `next()`. It lives in the frame of that call, reused by every wait of the
    // call: parking allocates nothing. The storage holds it only while its handler is set, and
    // takes the handler out (under the storage's lock) to wake it.
    struct Waiter {
        std::optional<WakeHandler> handler;
    };

    // The buffered elements, oldest first, in one ring of slots that keeps its room (the most
    // elements it has held at once) until the stream goes: a deque of elements larger than its
    // node allocates and frees a node for every element that passes through.
    class Ring {
    public:
        bool empty() const { return count_ == 0; }
        std::size_t size() const { return count_; }
        Element& front() { return *slots_[head_]; }
        void push_back(Element&& element) {
            if (count_ == slots_.size()) {
                grow();
            }
            slots_[(head_ + count_) & (slots_.size() - 1)].emplace(std::move(element));
            ++count_;
        }
        void pop_front() {
            slots_[head_].reset();
            head_ = (head_ + 1) & (slots_.size() - 1);
            --count_;
        }
        void swap(Ring& other) noexcept {
            slots_.swap(other.slots_);
            std::swap(head_, other.head_);
            std::swap(count_, other.count_);
        }

    private:
        // Doubles the room (a power of two, so that a mask wraps an index), oldest element first.
        void grow() {
            std::vector<std::optional<Element>> larger(std::max<std::size_t>(8, slots_.size() * 2));
            for (std::size_t i = 0; i < count_; ++i) {
                larger[i].emplace(std::move(*slots_[(head_ + i) & (slots_.size() - 1)]));
            }
            slots_.swap(larger);
            head_ = 0;
        }

        std::vector<std::optional<Element>> slots_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
    };

    struct Storage : std::enable_shared_from_this<Storage> {
        explicit Storage(BufferingPolicy p) : policy(p) {}

        std::mutex mutex;
        BufferingPolicy policy;
        Ring buffer;
        std::vector<Waiter*> waiters;
        bool terminal = false;
        std::exception_ptr error;
        std::function<void(Termination)> onTermination;
        // The consumer last woken as a continuation of a producer's work, until the producer hands
        // over or the guard runs it.
        std::optional<WakeHandler> handOver;
        // A guard is deferred on the producer's executor: it runs the pending hand-over once the
        // producer's handler returns (it suspends), for a producer that does not hand over first.
        // One at a time, however many hand-overs a producer's handler makes.
        bool guardPending = false;

        std::size_t remainingLocked() const {
            if (policy.kind == BufferingPolicy::Kind::unbounded) {
                return std::numeric_limits<std::size_t>::max();
            }
            return buffer.size() >= policy.limit ? 0 : policy.limit - buffer.size();
        }

        // Moves what `from` holds into the empty `to` and empties `from` (a handler can be moved,
        // not assigned).
        static void moveHandler(std::optional<WakeHandler>& from, std::optional<WakeHandler>& to) {
            if (from) {
                to.emplace(std::move(*from));
                from.reset();
            }
        }

        // Under the lock: takes the first parked consumer's handler into `to`; it is no longer
        // parked.
        void takeFirstWaiterLocked(std::optional<WakeHandler>& to) {
            Waiter* waiter = waiters.front();
            waiters.erase(waiters.begin());
            moveHandler(waiter->handler, to);
        }

        // Whether the consumer `handler` resumes continues on the thread pool or queue that
        // `executor` runs on.
        static bool runsOn(const WakeHandler& handler, const Executor& executor) {
            return &boost::asio::query(boost::asio::get_associated_executor(handler),
                                       boost::asio::execution::context) ==
                   &boost::asio::query(executor, boost::asio::execution::context);
        }

        // With `producer`, a consumer waiting on the producer's thread pool or queue is woken as a
        // continuation of the producer's work. By reference: the element moves once, into the
        // buffer, however large it is.
        YieldResult yield(Element&& element, const Executor* producer = nullptr) {
            YieldResult result;
            std::optional<WakeHandler> toWake;
            {
                std::lock_guard lock(mutex);
                if (terminal) {
                    return result;
                }
                if (!waiters.empty()) {
                    // A consumer is waiting: hand the element over whatever the limit.
                    buffer.push_back(std::move(element));
                    takeFirstWaiterLocked(toWake);
                    result.kind = YieldResult::Kind::enqueued;
                    result.remaining = policy.kind == BufferingPolicy::Kind::unbounded
                                           ? std::numeric_limits<std::size_t>::max()
                                           : policy.limit;
                } else if (policy.kind == BufferingPolicy::Kind::unbounded || buffer.size() < policy.limit) {
                    buffer.push_back(std::move(element));
                    result.kind = YieldResult::Kind::enqueued;
                    result.remaining = remainingLocked();
                } else if (policy.kind == BufferingPolicy::Kind::bufferingOldest || policy.limit == 0) {
                    result.kind = YieldResult::Kind::dropped;
                    result.dropped = std::move(element);
                } else {
                    result.kind = YieldResult::Kind::dropped;
                    result.dropped = std::move(buffer.front());
                    buffer.pop_front();
                    buffer.push_back(std::move(element));
                }
            }
            if (!toWake) {
                return result;
            }
            if (!producer || !runsOn(*toWake, *producer)) {
                boost::asio::post(std::move(*toWake));
                return result;
            }
            std::optional<WakeHandler> earlier;
            bool scheduleGuard = false;
            {
                std::lock_guard lock(mutex);
                moveHandler(handOver, earlier);
                moveHandler(toWake, handOver);
                scheduleGuard = !std::exchange(guardPending, true);
            }
            if (earlier) {
                // A second consumer of the stream woken before the first ran: the first goes the
                // ordinary way rather than being dropped with the slot.
                boost::asio::post(std::move(*earlier));
            }
            if (scheduleGuard) {
                boost::asio::defer(*producer, [self = this->shared_from_this()] {
                    {
                        std::lock_guard lock(self->mutex);
                        self->guardPending = false;
                    }
                    self->runHandOver();
                });
            }
            return result;
        }

        // Runs the consumer the last deferring yield woke, unless it has run already: on its own
        // executor, inline where that executor lets it run here (its queue is idle and this thread
        // serves its thread pool), until it next suspends.
        void runHandOver() {
            std::optional<WakeHandler> pending;
            {
                std::lock_guard lock(mutex);
                moveHandler(handOver, pending);
            }
            if (pending) {
                boost::asio::dispatch(std::move(*pending));
            }
        }

        // Ends the stream. A finish keeps the buffer for the consumer; a cancellation drops it.
        void terminate(Termination why, std::exception_ptr e) {
            std::vector<std::optional<WakeHandler>> toWake;
            std::function<void(Termination)> handler;
            Ring dropped;
            {
                std::lock_guard lock(mutex);
                if (why == Termination::cancelled) {
                    dropped.swap(buffer);
                    error = nullptr;
                }
                if (terminal) {
                    return;
                }
                terminal = true;
                if (why == Termination::finished) {
                    error = std::move(e);
                }
                toWake.resize(waiters.size());
                for (std::size_t i = 0; i < toWake.size(); ++i) {
                    moveHandler(waiters[i]->handler, toWake[i]);
                }
                waiters.clear();
                handler.swap(onTermination);
            }
            for (auto& w : toWake) {
                boost::asio::post(std::move(*w));
            }
            if (handler) {
                handler(why);
            }
        }

        void setOnTermination(std::function<void(Termination)> handler) {
            {
                std::lock_guard lock(mutex);
                if (!terminal) {
                    onTermination.swap(handler);
                    return;
                }
            }
            // Already terminated: the handler will never run; drop it outside the lock.
        }

        // One attempt: an element, the end, or (when nothing is there yet) the need to wait.
        enum class Poll { element, end, wait };
        Poll poll(std::optional<Element>& out, std::exception_ptr& errorOut) {
            std::lock_guard lock(mutex);
            if (!buffer.empty()) {
                out.emplace(std::move(buffer.front()));
                buffer.pop_front();
                return Poll::element;
            }
            if (terminal) {
                errorOut = std::exchange(error, nullptr);
                return Poll::end;
            }
            return Poll::wait;
        }

        // Parks the consumer `handler` resumes in `waiter`, or resumes it at once when an element
        // or the end came meanwhile. Runs on the consumer's executor.
        void park(Waiter& waiter, WakeHandler handler) {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                // A bare pointer: the cancellation reaches it only on the consumer's executor while
                // it waits here, and the parked coroutine holds the storage. The consumer's task
                // was cancelled: the stream ends for good, which wakes it.
                slot.assign([self = this](boost::asio::cancellation_type) {
                    self->terminate(Termination::cancelled, nullptr);
                });
            }
            {
                std::lock_guard lock(mutex);
                if (buffer.empty() && !terminal) {
                    waiter.handler.emplace(std::move(handler));
                    waiters.push_back(&waiter);
                    return;
                }
            }
            boost::asio::post(std::move(handler));
        }
    };

    // Held by every copy of the stream and its iterators; the last one released cancels.
    struct ConsumerLink {
        explicit ConsumerLink(std::shared_ptr<Storage> s) : storage(std::move(s)) {}
        ConsumerLink(const ConsumerLink&) = delete;
        ConsumerLink& operator=(const ConsumerLink&) = delete;
        std::shared_ptr<Storage> storage;
        ~ConsumerLink() { storage->terminate(Termination::cancelled, nullptr); }
    };
    // Held by every copy of the continuation; the last one released finishes.
    struct ProducerLink {
        explicit ProducerLink(std::shared_ptr<Storage> s) : storage(std::move(s)) {}
        ProducerLink(const ProducerLink&) = delete;
        ProducerLink& operator=(const ProducerLink&) = delete;
        std::shared_ptr<Storage> storage;
        ~ProducerLink() { storage->terminate(Termination::finished, nullptr); }
    };

public:
    /// The producing end. Copies feed the same stream; any thread may use it.
    class Continuation {
    public:
        YieldResult yield(Element element) const { return link_->storage->yield(std::move(element)); }
        /// `yield` for a producer coroutine running on `producer` (its own executor) that hands its
        /// thread over to the consumer in batches. A consumer it wakes that waits on the producer's
        /// thread pool or queue is woken as a continuation of the producer's work: it runs on the
        /// producer's thread when the producer calls `handOver()`, or else once the producer
        /// suspends, and no other thread is woken for it; elements yielded meanwhile wait for it in
        /// the buffer. Until then the consumer waits, so the producer must get there within a
        /// bounded amount of work.
        YieldResult yieldDeferringWake(Element element, const Executor& producer) const {
            return link_->storage->yield(std::move(element), &producer);
        }
        /// Runs a consumer that `yieldDeferringWake` woke and that has not run yet, here and now:
        /// it takes what is buffered, and the call returns once it suspends again (a consumer whose
        /// queue is busy elsewhere is queued there instead, and not waited for). Nothing when there
        /// is none. Call it with no lock held: the consumer runs inside the call.
        void handOver() const { link_->storage->runHandOver(); }
        /// Ends the stream normally once the consumer has taken the buffered elements.
        void finish() const { link_->storage->terminate(Termination::finished, nullptr); }
        /// Ends the stream; the consumer gets the buffered elements, then `error` thrown.
        void finish(std::exception_ptr error) const {
            link_->storage->terminate(Termination::finished, std::move(error));
        }
        template <typename E>
        void finishThrowing(E error) const {
            finish(std::make_exception_ptr(std::move(error)));
        }
        /// Runs once when the stream terminates; set it before yielding. Not run when the stream has
        /// terminated already.
        void setOnTermination(std::function<void(Termination)> handler) const {
            link_->storage->setOnTermination(std::move(handler));
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<ProducerLink> link) : link_(std::move(link)) {}

        std::shared_ptr<ProducerLink> link_;
    };

    class Iterator {
    public:
        /// The next element; nullopt at the end. Throws the error the stream finished with, once.
        Awaitable<std::optional<Element>> next() { return nextOf(link_); }

    private:
        friend class AsyncStream;
        explicit Iterator(std::shared_ptr<ConsumerLink> link) : link_(std::move(link)) {}

        static Awaitable<std::optional<Element>> nextOf(std::shared_ptr<ConsumerLink> link) {
            auto& storage = *link->storage;
            const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
            if (detail::isCancelled(cancellation)) {
                storage.terminate(Termination::cancelled, nullptr);
                co_return std::nullopt;
            }
            Waiter waiter;
            for (;;) {
                std::optional<Element> element;
                std::exception_ptr error;
                switch (storage.poll(element, error)) {
                case Storage::Poll::element:
                    co_return element;
                case Storage::Poll::end:
                    if (error) {
                        std::rethrow_exception(error);
                    }
                    co_return std::nullopt;
                case Storage::Poll::wait:
                    break;
                }
                if (detail::isCancelled(cancellation)) {
                    // Cancelled since the wait began (from another thread, not delivered yet).
                    storage.terminate(Termination::cancelled, nullptr);
                    continue;
                }
                // Named, not a temporary: g++ 12 destroys capturing lambda temporaries of a
                // co_await expression twice.
                auto initiation = [&storage, &waiter](WakeHandler handler) {
                    storage.park(waiter, std::move(handler));
                };
                co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
                    initiation, boost::asio::use_awaitable);
            }
        }

        std::shared_ptr<ConsumerLink> link_;
    };

    /// A new stream and its continuation (Swift's AsyncStream.makeStream).
    static std::pair<AsyncStream, Continuation>
    makeStream(BufferingPolicy policy = BufferingPolicy::unbounded()) {
        auto storage = std::make_shared<Storage>(policy);
        return {AsyncStream(std::make_shared<ConsumerLink>(storage)),
                Continuation(std::make_shared<ProducerLink>(storage))};
    }

    /// A new stream whose producer is set up by `build`, called at once with the continuation.
    explicit AsyncStream(const std::function<void(Continuation)>& build,
                         BufferingPolicy policy = BufferingPolicy::unbounded()) {
        auto [stream, continuation] = makeStream(policy);
        link_ = std::move(stream.link_);
        build(std::move(continuation));
    }

    /// An iterator over the stream. Iterators of one stream share its elements: each element goes
    /// to one of them.
    Iterator makeAsyncIterator() const { return Iterator(link_); }

private:
    explicit AsyncStream(std::shared_ptr<ConsumerLink> link) : link_(std::move(link)) {}
    std::shared_ptr<ConsumerLink> link_;
};

/// A stream that may end with an error. The same type: every stream here can finish with one.
template <typename Element>
using AsyncThrowingStream = AsyncStream<Element>;

} // namespace platform
