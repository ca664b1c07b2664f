/*
 * Turns the push side of a publisher into a pull: `next()` polls a shared state object, and when
 * nothing is there it parks a resumption that the next signal takes out and resumes. That object
 * is the subscriber, so the publisher's threads and the awaiting task meet only in its fields,
 * under one mutex. The mutex is not recursive, and publishers may answer a request or cancel
 * synchronously, so calls out are made after unlocking. There is one slot for a value and one for
 * a waiter, so copies of an iterator must not await `next()` at the same time.
 */
#pragma once

#include "Platform/Combine/Publisher.h"
#include "Platform/Concurrency/Suspension.h"

#include <boost/asio/this_coro.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::combine {

/// A publisher's values as an asynchronous sequence (`values()`). Each iterator subscribes once, when
/// it is made; each `next()` asks for one value and waits for it, returns nullopt when the publisher
/// has finished and throws its failure (once). Cancelling the waiting task cancels the subscription
/// and ends the sequence (nullopt). The subscription is cancelled when the last copy of the iterator
/// goes away.
template <typename Output, typename Failure>
class AsyncPublisher {
    class Inner final : public Subscriber<Output, Failure>, public std::enable_shared_from_this<Inner> {
    public:
        void receiveSubscription(SubscriptionPointer subscription) override {
            bool accepted = false;
            bool requestNow = false;
            {
                std::lock_guard lock(mutex_);
                // Only the first subscription is kept. A second one, or one that arrives after
                // cancellation, is cancelled below.
                if (!subscription_ && !ended_) {
                    subscription_ = subscription;
                    // A `next()` that ran before the subscription arrived left its request in this
                    // flag; taking it here sends that request exactly once.
                    requestNow = std::exchange(wantsValue_, false);
                    accepted = true;
                }
            }
            if (!accepted) {
                subscription->cancel();
            } else if (requestNow) {
                subscription->request(Demand::max(1));
            }
        }

        Demand receive(Output input) override {
            std::optional<Resumption> waiter;
            {
                std::lock_guard lock(mutex_);
                if (ended_) {
                    return Demand::none();
                }
                value_ = std::move(input);
                waiter = std::exchange(waiter_, std::nullopt);
            }
            if (waiter) {
                waiter->resume();
            }
            // No extra demand is returned, because demand comes only from `poll`, one value for
            // each `next()` that finds nothing stored.
            return Demand::none();
        }

        void receiveCompletion(Completion<Failure> completion) override {
            std::optional<Resumption> waiter;
            // Declared outside the locked block so that the subscription, whose destructor may run
            // other code, is released after the mutex is unlocked.
            SubscriptionPointer released;
            {
                std::lock_guard lock(mutex_);
                if (ended_) {
                    return;
                }
                // A value still in `value_` stays there, and `poll` hands it out before this
                // completion.
                completion_ = std::move(completion);
                released = std::move(subscription_);
                waiter = std::exchange(waiter_, std::nullopt);
            }
            if (waiter) {
                waiter->resume();
            }
        }

        // Ends the sequence: by the iterator's owner going away or its task being cancelled.
        void cancel() {
            // Moving the subscription and the waiter out makes repeated calls harmless: a second
            // call finds both empty. It also breaks the reference cycle that exists when the
            // subscription holds this subscriber.
            SubscriptionPointer subscription;
            std::optional<Resumption> waiter;
            {
                std::lock_guard lock(mutex_);
                ended_ = true;
                subscription = std::move(subscription_);
                waiter = std::exchange(waiter_, std::nullopt);
            }
            if (subscription) {
                subscription->cancel();
            }
            if (waiter) {
                waiter->resume();
            }
        }

        enum class Step { value, finished, failed, wait };

        // One look at the state; asks for one value when nothing is there and `mayRequest`.
        Step poll(std::optional<Output>& value, std::optional<Failure>& failure, bool mayRequest) {
            SubscriptionPointer subscription;
            {
                std::lock_guard lock(mutex_);
                // The order of the checks matters: a stored value goes first, then the ended
                // state, then the completion. Setting `ended_` while handing out a failure makes
                // the following call report `finished`, so the failure is thrown once.
                if (value_) {
                    value = std::exchange(value_, std::nullopt);
                    return Step::value;
                }
                if (ended_) {
                    return Step::finished;
                }
                if (completion_) {
                    ended_ = true;
                    if constexpr (!std::is_same_v<Failure, Never>) {
                        if (const auto* error = completion_->failure()) {
                            failure = *error;
                            return Step::failed;
                        }
                    }
                    return Step::finished;
                }
                if (!mayRequest) {
                    return Step::wait;
                }
                if (!subscription_) {
                    wantsValue_ = true;
                    return Step::wait;
                }
                subscription = subscription_;
            }
            subscription->request(Demand::max(1));
            // The request may have delivered synchronously, so the state is looked at again. For
            // example, a publisher that calls `receive` inside `request` has filled `value_` by
            // now, and the caller gets `Step::value` without suspending. Passing false limits the
            // recursion to one level.
            return poll(value, failure, false);
        }

        // Checks the state again under the lock, since a signal may have come between `poll`
        // returning `wait` and the task suspending. That signal found no waiter to resume, so
        // storing one now could leave the task asleep for good; it is resumed at once instead.
        void park(const Resumption& resumption) {
            {
                std::lock_guard lock(mutex_);
                if (!value_ && !completion_ && !ended_) {
                    waiter_ = resumption;
                    return;
                }
            }
            resumption.resume();
        }

    private:
        std::mutex mutex_;
        SubscriptionPointer subscription_;
        std::optional<Output> value_;
        std::optional<Completion<Failure>> completion_;
        // Set only by `park` and emptied by whichever signal takes it, so a stored resumption is
        // used at most once.
        std::optional<Resumption> waiter_;
        bool wantsValue_ = false; // a next() waits for a subscription to ask through
        bool ended_ = false;      // cancelled, or the completion has been handed out
    };

    // Held by every copy of an iterator; the last one cancels the subscription.
    struct Link {
        explicit Link(std::shared_ptr<Inner> inner) : inner(std::move(inner)) {}
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        ~Link() { inner->cancel(); }
        std::shared_ptr<Inner> inner;
    };

public:
    class Iterator {
    public:
        Awaitable<std::optional<Output>> next() { return nextOf(link_); }

    private:
        friend class AsyncPublisher;
        explicit Iterator(std::shared_ptr<Link> link) : link_(std::move(link)) {}

        // Static, with the link passed by value: the coroutine frame owns its own reference, so a
        // pending `next()` stays valid and keeps the subscription even if the iterator is
        // destroyed meanwhile.
        static Awaitable<std::optional<Output>> nextOf(std::shared_ptr<Link> link) {
            auto inner = link->inner;
            const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
            if (platform::detail::isCancelled(cancellation)) {
                inner->cancel();
                co_return std::nullopt;
            }
            bool mayRequest = true;
            for (;;) {
                std::optional<Output> value;
                std::optional<Failure> failure;
                // The exchange allows a request on the first pass only. Later passes follow a
                // wake-up and just read the state, so one `next()` never asks for two values.
                switch (inner->poll(value, failure, std::exchange(mayRequest, false))) {
                case Inner::Step::value:
                    co_return value;
                case Inner::Step::finished:
                    co_return std::nullopt;
                case Inner::Step::failed:
                    if constexpr (!std::is_same_v<Failure, Never>) {
                        throw std::move(*failure);
                    }
                    co_return std::nullopt;
                case Inner::Step::wait:
                    break;
                }
                // Named, not temporaries: g++ 12 destroys capturing lambda temporaries of a co_await
                // expression twice.
                auto park = [inner](const Resumption& r) { inner->park(r); };
                // Cancelling also resumes the parked waiter, and the loop then polls again to
                // learn the outcome.
                std::function<void(const Resumption&)> onCancel = [inner](const Resumption&) {
                    inner->cancel();
                };
                co_await suspend(std::move(park), std::move(onCancel));
            }
        }

        std::shared_ptr<Link> link_;
    };

    template <Publisher P>
    requires(!std::is_same_v<P, AsyncPublisher>) explicit AsyncPublisher(P publisher)
        : subscribe_([publisher = std::move(publisher)](SubscriberPointer<Output, Failure> subscriber) {
              publisher.receive(std::move(subscriber));
          }) {}

    Iterator makeAsyncIterator() const {
        auto inner = std::make_shared<Inner>();
        // Made before subscribing, so if `subscribe_` throws, the link's destructor still cancels
        // whatever was attached.
        auto link = std::make_shared<Link>(inner);
        subscribe_(inner);
        return Iterator(std::move(link));
    }

private:
    std::function<void(SubscriberPointer<Output, Failure>)> subscribe_;
};

} // namespace platform::combine
