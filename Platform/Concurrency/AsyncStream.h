#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Suspension.h"

#include <boost/asio/defer.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <deque>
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
    struct Storage : std::enable_shared_from_this<Storage> {
        explicit Storage(BufferingPolicy p) : policy(p) {}

        std::mutex mutex;
        BufferingPolicy policy;
        std::deque<Element> buffer;
        std::vector<Resumption> waiters;
        bool terminal = false;
        std::exception_ptr error;
        std::function<void(Termination)> onTermination;
        // The last consumer woken as a continuation of a producer's work, until the producer
        // hands over or the guard runs it.
        std::optional<HandOver> handOver;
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

        // With `producer`, a consumer waiting on the producer's thread pool or queue is woken as a
        // continuation of the producer's work.
        YieldResult yield(Element element, const Executor* producer = nullptr) {
            YieldResult result;
            std::optional<Resumption> toWake;
            {
                std::lock_guard lock(mutex);
                if (terminal) {
                    return result;
                }
                if (!waiters.empty()) {
                    // A consumer is waiting: hand the element over whatever the limit.
                    buffer.push_back(std::move(element));
                    toWake = waiters.front();
                    waiters.erase(waiters.begin());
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
            if (toWake) {
                if (producer && toWake->runsOn(*producer)) {
                    auto handedOver = toWake->resumeAfterCaller();
                    bool scheduleGuard = false;
                    {
                        std::lock_guard lock(mutex);
                        handOver = std::move(handedOver);
                        scheduleGuard = !std::exchange(guardPending, true);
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
                } else {
                    toWake->resume();
                }
            }
            return result;
        }

        // Runs the consumer the last deferring yield woke, unless it has run already.
        void runHandOver() {
            std::optional<HandOver> pending;
            {
                std::lock_guard lock(mutex);
                pending.swap(handOver);
            }
            if (pending) {
                pending->run();
            }
        }

        // Ends the stream. A finish keeps the buffer for the consumer; a cancellation drops it.
        void terminate(Termination why, std::exception_ptr e) {
            std::vector<Resumption> toWake;
            std::function<void(Termination)> handler;
            std::deque<Element> dropped;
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
                toWake.swap(waiters);
                handler.swap(onTermination);
            }
            for (auto& w : toWake) {
                w.resume();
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
                out = std::move(buffer.front());
                buffer.pop_front();
                return Poll::element;
            }
            if (terminal) {
                errorOut = std::exchange(error, nullptr);
                return Poll::end;
            }
            return Poll::wait;
        }

        void park(const Resumption& r) {
            {
                std::lock_guard lock(mutex);
                if (buffer.empty() && !terminal) {
                    waiters.push_back(r);
                    return;
                }
            }
            r.resume();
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
                // Named, not temporaries: g++ 12 destroys capturing lambda temporaries of a co_await
                // expression twice.
                auto park = [&storage](const Resumption& r) { storage.park(r); };
                // A bare pointer, which std::function keeps without allocating: the cancellation
                // reaches it only on this task's executor while this coroutine is parked, and the
                // parked coroutine holds the storage through `link`.
                std::function<void(const Resumption&)> onCancel = [s = &storage](const Resumption&) {
                    // The consumer's task was cancelled: the stream ends for good.
                    s->terminate(Termination::cancelled, nullptr);
                };
                co_await suspend(std::move(park), std::move(onCancel));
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
