#pragma once

#include "FoundationToolbelt/RecursiveLock.h"

#include "Platform/Combine/Combine.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace vtr {

/// A current-value subject behind a recursive lock, safe to share between threads. A handle: copies
/// share one subject. Every operation takes the same lock, and values reach subscribers on the
/// sending thread while it is held, so subscribers see values in the order the sends took the lock;
/// a subscriber that reads `value()` or sends again from inside its callback re-enters at once. It is
/// not itself a subject: a completion can only be sent through `withLock`.
template <typename OutputType, typename FailureType = platform::combine::Never>
class SendableCurrentValueSubject
    : public platform::combine::PublisherOperators<SendableCurrentValueSubject<OutputType, FailureType>> {
public:
    using Output = OutputType;
    using Failure = FailureType;
    using Subject = platform::combine::CurrentValueSubject<Output, Failure>;

    explicit SendableCurrentValueSubject(Output value)
        : subject(std::make_shared<RecursiveLock<Subject>>(Subject(std::move(value)))) {}

    /// The current value, read under the lock.
    Output value() const {
        return subject->withLock([](MutableReference<Subject>& s) { return s.value.value(); });
    }

    /// Stores `value` and delivers it to every subscriber (as its demand allows) before returning.
    void send(Output value) const {
        subject->withLock([&](MutableReference<Subject>& s) { s.value.send(std::move(value)); });
    }

    /// Runs `body(Subject&)` under the lock and returns its result; its error passes through.
    template <typename Body>
    auto withLock(Body&& body) const -> std::invoke_result_t<Body&, Subject&> {
        return subject->withLock(
            [&](MutableReference<Subject>& s) -> decltype(auto) { return body(s.value); });
    }

    /// Subscribes under the lock: the subscriber gets the current value first (as its demand allows),
    /// then every later value. Its requests take the lock too, so a value that a request hands over
    /// is delivered as a send's is.
    void receive(platform::combine::SubscriberPointer<Output, Failure> subscriber) const {
        auto locked = std::make_shared<LockedSubscriber>(std::move(subscriber), subject);
        subject->withLock([&](MutableReference<Subject>& s) { s.value.receive(std::move(locked)); });
    }

    /// The subject, in its lock; shared by every copy of this handle.
    std::shared_ptr<RecursiveLock<Subject>> subject;

private:
    // A request can deliver the current value at once, under the subject's delivery lock. Taken
    // without this lock first, that delivery would hold the delivery lock while a subscriber that
    // reads or sends from inside it waits for this lock, held by a send waiting for the delivery
    // lock. Holds the lock and the subject's subscription weakly: it keeps neither alive.
    class LockedSubscription final : public platform::combine::Subscription {
    public:
        LockedSubscription(std::weak_ptr<RecursiveLock<Subject>> lock,
                           platform::combine::SubscriptionPointer upstream)
            : lock_(std::move(lock)), upstream_(upstream) {}

        void request(platform::combine::Demand demand) override {
            auto upstream = upstream_.lock();
            if (!upstream) {
                return;
            }
            if (auto lock = lock_.lock()) {
                lock->withLock([&](MutableReference<Subject>&) { upstream->request(demand); });
            } else {
                upstream->request(demand);
            }
        }
        void cancel() override {
            if (auto upstream = upstream_.lock()) {
                upstream->cancel();
            }
        }

    private:
        const std::weak_ptr<RecursiveLock<Subject>> lock_;
        const std::weak_ptr<platform::combine::Subscription> upstream_;
    };

    // Hands the subscriber a LockedSubscription and keeps it alive while the subject may deliver.
    class LockedSubscriber final : public platform::combine::Subscriber<Output, Failure> {
    public:
        LockedSubscriber(platform::combine::SubscriberPointer<Output, Failure> downstream,
                         std::weak_ptr<RecursiveLock<Subject>> lock)
            : downstream_(std::move(downstream)), lock_(std::move(lock)) {}

        void receiveSubscription(platform::combine::SubscriptionPointer subscription) override {
            subscription_ = std::make_shared<LockedSubscription>(lock_, std::move(subscription));
            downstream_->receiveSubscription(subscription_);
        }
        platform::combine::Demand receive(Output input) override {
            return downstream_->receive(std::move(input));
        }
        void receiveCompletion(platform::combine::Completion<Failure> completion) override {
            downstream_->receiveCompletion(std::move(completion));
        }

    private:
        const platform::combine::SubscriberPointer<Output, Failure> downstream_;
        const std::weak_ptr<RecursiveLock<Subject>> lock_;
        platform::combine::SubscriptionPointer subscription_; // set once, before anything is delivered
    };
};

} // namespace vtr
