#pragma once

#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/Scheduler.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::combine::Publishers {

/// Ends the stream when the upstream stays silent for `interval`: counted on `clock` from the
/// subscription, and again after each value has been delivered. At the deadline the upstream is
/// cancelled and the subscriber gets `customError()` as a failure, or a normal finish when no
/// custom error was given. Values and the completion are delivered on the scheduler, in order;
/// demand passes straight to the upstream. `clock` must outlive the subscriptions.
template <typename Upstream>
class Timeout : public PublisherOperators<Timeout<Upstream>> {
public:
    using Output = typename Upstream::Output;
    using Failure = typename Upstream::Failure;
    using CustomError = std::function<Failure()>;

    Timeout(Upstream upstream, std::chrono::nanoseconds interval, Scheduler scheduler, Clock& clock,
            CustomError customError)
        : upstream_(std::move(upstream)), interval_(interval), scheduler_(std::move(scheduler)),
          clock_(&clock), customError_(std::move(customError)) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        upstream_.receive(
            std::make_shared<Inner>(std::move(subscriber), interval_, scheduler_, *clock_, customError_));
    }

private:
    class Inner final : public Subscriber<Output, Failure>,
                        public Subscription,
                        public std::enable_shared_from_this<Inner> {
    public:
        Inner(SubscriberPointer<Output, Failure> downstream, std::chrono::nanoseconds interval,
              Scheduler scheduler, Clock& clock, CustomError customError)
            : interval_(interval), scheduler_(std::move(scheduler)), clock_(clock),
              customError_(std::move(customError)), downstream_(std::move(downstream)) {}

        void receiveSubscription(SubscriptionPointer subscription) override {
            SubscriberPointer<Output, Failure> downstream;
            {
                std::lock_guard lock(mutex_);
                if (subscribed_ || !downstream_) {
                    subscription->cancel();
                    return;
                }
                subscribed_ = true;
                upstream_ = subscription;
                downstream = downstream_;
            }
            downstream->receiveSubscription(this->shared_from_this());
            // The interval counts once the subscriber holds its subscription: a timeout due at once
            // must not complete it before it has one. A value delivered meanwhile started it already.
            std::lock_guard lock(mutex_);
            if (downstream_ && !timer_.isValid()) {
                startTimerLocked();
            }
        }

        Demand receive(Output input) override {
            {
                std::lock_guard lock(mutex_);
                if (!downstream_) {
                    return Demand::none();
                }
                stopTimerLocked();
            }
            scheduler_.schedule([self = this->shared_from_this(), input = std::move(input)]() mutable {
                SubscriberPointer<Output, Failure> downstream;
                {
                    std::lock_guard lock(self->mutex_);
                    downstream = self->downstream_;
                }
                if (!downstream) {
                    return;
                }
                const Demand more = downstream->receive(std::move(input));
                SubscriptionPointer upstream;
                {
                    std::lock_guard lock(self->mutex_);
                    if (!self->downstream_) {
                        return;
                    }
                    self->startTimerLocked();
                    upstream = self->upstream_.lock();
                }
                if (more.isPositive() && upstream) {
                    upstream->request(more);
                }
            });
            return Demand::none();
        }

        void receiveCompletion(Completion<Failure> completion) override {
            {
                std::lock_guard lock(mutex_);
                stopTimerLocked();
                upstream_.reset();
            }
            scheduler_.schedule(
                [self = this->shared_from_this(), completion = std::move(completion)]() mutable {
                    if (auto downstream = self->takeDownstream()) {
                        downstream->receiveCompletion(std::move(completion));
                    }
                });
        }

        void request(Demand demand) override {
            SubscriptionPointer upstream;
            {
                std::lock_guard lock(mutex_);
                upstream = upstream_.lock();
            }
            if (upstream) {
                upstream->request(demand);
            }
        }

        void cancel() override {
            SubscriptionPointer upstream;
            {
                std::lock_guard lock(mutex_);
                stopTimerLocked();
                upstream = std::exchange(upstream_, {}).lock();
            }
            auto released = takeDownstream();
            if (upstream) {
                upstream->cancel();
            }
        }

    private:
        SubscriberPointer<Output, Failure> takeDownstream() {
            std::lock_guard lock(mutex_);
            return std::move(downstream_);
        }

        // The timer is a task on the scheduler that sleeps until the deadline; it holds the
        // subscription weakly, and a newer timer (or none) makes an older one's firing stale.
        void startTimerLocked() {
            stopTimerLocked();
            const auto generation = ++timerGeneration_;
            const auto deadline = clock_.now() + interval_;
            std::weak_ptr<Inner> weak = this->weak_from_this();
            Clock& clock = clock_;
            timer_ = Task<void>::spawn(scheduler_.executor(), [weak, &clock, deadline, generation] {
                return fireAt(weak, clock, deadline, generation);
            });
        }

        void stopTimerLocked() {
            ++timerGeneration_;
            if (timer_.isValid()) {
                std::exchange(timer_, Task<void>()).cancel();
            }
        }

        static Awaitable<void> fireAt(std::weak_ptr<Inner> weak, Clock& clock, Clock::Instant deadline,
                                      std::uint64_t generation) {
            // A timer stopped before it started never touches the clock, which need not outlive the
            // subscription's end.
            if (weak.expired() || co_await isCancelled()) {
                co_return;
            }
            try {
                co_await clock.sleepUntil(deadline);
            } catch (const CancellationError&) {
                co_return;
            }
            if (auto self = weak.lock()) {
                self->timedOut(generation);
            }
        }

        // On the scheduler.
        void timedOut(std::uint64_t generation) {
            SubscriptionPointer upstream;
            SubscriberPointer<Output, Failure> downstream;
            {
                std::lock_guard lock(mutex_);
                if (generation != timerGeneration_ || !downstream_) {
                    return;
                }
                timer_ = Task<void>();
                upstream = std::exchange(upstream_, {}).lock();
                downstream = std::move(downstream_);
            }
            if (upstream) {
                upstream->cancel();
            }
            downstream->receiveCompletion(customError_ ? Completion<Failure>::failure(customError_())
                                                       : Completion<Failure>::finished());
        }

        const std::chrono::nanoseconds interval_;
        const Scheduler scheduler_;
        Clock& clock_;
        const CustomError customError_;

        std::mutex mutex_;
        SubscriberPointer<Output, Failure> downstream_; // null once ended
        // Weak: the upstream keeps its subscription alive while it can deliver, and a strong link
        // back would form a cycle with it.
        std::weak_ptr<Subscription> upstream_;
        bool subscribed_ = false;
        Task<void> timer_;
        std::uint64_t timerGeneration_ = 0;
    };

    Upstream upstream_;
    std::chrono::nanoseconds interval_;
    Scheduler scheduler_;
    Clock* clock_;
    CustomError customError_;
};

} // namespace platform::combine::Publishers
