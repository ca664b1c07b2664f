/*
 * Two publishers with nothing upstream: one delivers a stored value and finishes, the other
 * delivers no value at all. The first hands each subscriber its own subscription holding a copy of
 * the value, and waits there for demand. The second calls the subscriber directly from `receive`
 * and keeps no state per subscriber.
 */
#pragma once

#include "Platform/Combine/Publisher.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::combine {

/// Emits one value to each subscriber, at its first positive request, then finishes.
template <typename OutputType>
class Just : public PublisherOperators<Just<OutputType>> {
public:
    using Output = OutputType;
    using Failure = Never;

    explicit Just(Output value) : value_(std::move(value)) {}

    const Output& output() const { return value_; }

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        auto inner = std::make_shared<Inner>(subscriber, value_);
        // Must come before `receiveSubscription`: a subscriber may request from inside that call,
        // and a self-reference set after the delivery would never be cleared.
        inner->keepAlive(inner);
        subscriber->receiveSubscription(inner);
    }

private:
    class Inner final : public Subscription {
    public:
        Inner(SubscriberPointer<Output, Failure> downstream, Output value)
            : downstream_(std::move(downstream)), value_(std::move(value)) {}

        // The publisher keeps the subscription alive until it has delivered or is cancelled.
        void keepAlive(std::shared_ptr<Inner> self) { self_ = std::move(self); }

        void request(Demand demand) override {
            SubscriberPointer<Output, Failure> downstream;
            std::shared_ptr<Inner> self;
            {
                std::lock_guard lock(mutex_);
                if (!demand.isPositive() || !downstream_) {
                    return;
                }
                // Emptying the member under the lock makes delivery happen once: a second or
                // re-entrant request finds null and returns. The calls below run unlocked because
                // `mutex_` is not recursive.
                downstream = std::move(downstream_);
                // May be the last reference, so it holds this object until both calls have
                // returned.
                self = std::move(self_);
            }
            downstream->receive(std::move(*value_));
            downstream->receiveCompletion(Completion<Failure>::finished());
        }

        void cancel() override {
            // Declared before the lock so that they are destroyed after it: dropping `self` may
            // destroy this object, mutex included.
            SubscriberPointer<Output, Failure> released;
            std::shared_ptr<Inner> self;
            std::lock_guard lock(mutex_);
            released = std::move(downstream_);
            self = std::move(self_);
        }

    private:
        std::mutex mutex_;
        SubscriberPointer<Output, Failure> downstream_; // null once delivered or cancelled
        std::optional<Output> value_;
        std::shared_ptr<Inner> self_; // until delivered or cancelled
    };

    Output value_;
};

/// Emits nothing; finishes at once unless told to stay open.
template <typename OutputType, typename FailureType = Never>
class Empty : public PublisherOperators<Empty<OutputType, FailureType>> {
public:
    using Output = OutputType;
    using Failure = FailureType;

    explicit Empty(bool completeImmediately = true) : completeImmediately_(completeImmediately) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        subscriber->receiveSubscription(EmptySubscription::shared());
        // Completion needs no demand, so it can follow the subscription directly.
        if (completeImmediately_) {
            subscriber->receiveCompletion(Completion<Failure>::finished());
        }
    }

private:
    bool completeImmediately_;
};

} // namespace platform::combine
