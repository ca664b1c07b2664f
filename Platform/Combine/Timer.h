/*
 * Turns a sleeping task into a stream of clock readings and wraps it so that several subscribers
 * can share one run. Subscribing hands over the subscription first and then spawns the task, which
 * wakes at each deadline and offers the time to the subscriber. The task, `request` and `cancel`
 * meet in state guarded by one mutex: the outstanding demand, the task handle and the downstream
 * pointer, whose null value marks the end.
 */
#pragma once

#include "Platform/Combine/Multicast.h"
#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/Scheduler.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"

#include <memory>
#include <mutex>
#include <utility>

namespace platform::combine {

namespace Publishers {

/// Emits the clock's time every `interval`, counted on `clock` from the subscription, delivered on
/// `scheduler`. A tick that finds no demand is dropped. Cancelling stops the ticking task.
class TimerSource : public PublisherOperators<TimerSource> {
public:
    using Output = Clock::Instant;
    using Failure = Never;

    TimerSource(Clock::Duration interval, Scheduler scheduler, Clock& clock)
        : interval_(interval), scheduler_(std::move(scheduler)), clock_(&clock) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        auto inner = std::make_shared<Inner>(std::move(subscriber));
        // The subscription goes out before the task exists, so demand requested here already
        // counts for the first tick. The subscriber may also cancel here, which `start` checks
        // for.
        inner->downstream()->receiveSubscription(inner);
        inner->start(interval_, scheduler_, *clock_);
    }

private:
    class Inner final : public Subscription, public std::enable_shared_from_this<Inner> {
    public:
        explicit Inner(SubscriberPointer<Output, Failure> downstream) : downstream_(std::move(downstream)) {}

        SubscriberPointer<Output, Failure> downstream() {
            std::lock_guard lock(mutex_);
            return downstream_;
        }

        void start(Clock::Duration interval, const Scheduler& scheduler, Clock& clock) {
            // The task holds the subscription weakly, so a pending sleep does not keep it alive;
            // the lock taken after each sleep lasts for one tick.
            std::weak_ptr<Inner> weak = this->shared_from_this();
            auto task =
                Task<void>::spawn(scheduler.executor(), [weak, interval, &clock]() -> Awaitable<void> {
                    auto deadline = clock.now();
                    for (;;) {
                        // Deadlines build on the previous deadline, not on the wake-up time, so
                        // delays do not add up: with a start at 10 s and an interval of 1 s, a
                        // tick handled at 11.2 s is still followed by one due at 12 s.
                        deadline += interval;
                        co_await clock.sleepUntil(deadline);
                        auto inner = weak.lock();
                        if (!inner || !inner->tick(clock.now())) {
                            co_return;
                        }
                    }
                });
            bool cancelled;
            {
                std::lock_guard lock(mutex_);
                // A `cancel` that ran before the handle was stored found no task to stop. Checking
                // and storing under one lock means that either this call or `cancel` stops the
                // task.
                cancelled = !downstream_;
                task_ = task;
            }
            if (cancelled) {
                task.cancel();
            }
        }

        void request(Demand demand) override {
            std::lock_guard lock(mutex_);
            demand_ += demand;
        }

        void cancel() override {
            Task<void> task;
            // Declared outside the locked block, so a last reference to the subscriber is dropped
            // after the mutex is released.
            SubscriberPointer<Output, Failure> released;
            {
                std::lock_guard lock(mutex_);
                released = std::move(downstream_);
                task = task_;
            }
            if (task.isValid()) {
                task.cancel();
            }
        }

    private:
        // On the scheduler; false once cancelled.
        bool tick(Clock::Instant now) {
            SubscriberPointer<Output, Failure> downstream;
            {
                std::lock_guard lock(mutex_);
                if (!downstream_) {
                    return false;
                }
                if (!demand_.isPositive()) {
                    // True keeps the loop running, so later demand is met by a later tick.
                    return true;
                }
                demand_.decrement();
                downstream = downstream_;
            }
            // Called without the lock, because the subscriber may call `request` or `cancel` from
            // here and the mutex is not recursive. With a demand of 1, the tick lowers it to 0 and
            // a returned demand of 1 restores it.
            const Demand more = downstream->receive(now);
            request(more);
            return true;
        }

        std::mutex mutex_;
        SubscriberPointer<Output, Failure> downstream_; // null once cancelled
        Demand demand_ = Demand::none();
        Task<void> task_;
    };

    Clock::Duration interval_;
    Scheduler scheduler_;
    Clock* clock_;
};

} // namespace Publishers

/// The repeating timer: `Timer::publish(interval, scheduler, clock)` is a connectable publisher of
/// the clock's time, ticking while connected (`connect()`, or `autoconnect()` while subscribed).
/// Ticks count from the moment each connection starts. `clock` must outlive the connections.
struct Timer {
    using TimerPublisher = Publishers::Multicast<Publishers::TimerSource, PassthroughSubject<Clock::Instant>>;

    static TimerPublisher publish(Clock::Duration interval, Scheduler scheduler,
                                  Clock& clock = Clock::continuous()) {
        return TimerPublisher(Publishers::TimerSource(interval, std::move(scheduler), clock),
                              PassthroughSubject<Clock::Instant>());
    }
};

} // namespace platform::combine
