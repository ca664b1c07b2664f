#pragma once

#include "Platform/Combine/Publisher.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <memory>
#include <mutex>
#include <utility>

namespace platform::combine {

/// The notifications named `name` posted on `center`, from `object` only when given (compared by
/// identity, not kept alive). Each subscriber is an observer of its own from its subscription until
/// it cancels; a notification that finds no demand is dropped. Values come on the posting thread,
/// one at a time. Never finishes.
class NotificationCenterPublisher : public PublisherOperators<NotificationCenterPublisher> {
public:
    using Output = Notification;
    using Failure = Never;

    NotificationCenterPublisher(NotificationCenter& center, Notification::Name name,
                                const NSObject* object = nullptr)
        : center_(&center), name_(std::move(name)), object_(object) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        auto inner = std::make_shared<Inner>(subscriber);
        // The observer keeps the subscription alive until it is cancelled: the center may deliver
        // through it until then.
        inner->setToken(center_->addObserver(
            name_, object_, [inner](const Notification& notification) { inner->deliver(notification); }));
        subscriber->receiveSubscription(inner);
    }

private:
    class Inner final : public Subscription {
    public:
        explicit Inner(SubscriberPointer<Output, Failure> downstream) : downstream_(std::move(downstream)) {}

        void setToken(NotificationCenter::ObserverToken token) {
            std::lock_guard lock(mutex_);
            token_ = std::move(token);
        }

        void deliver(const Notification& notification) {
            std::lock_guard delivery(delivery_);
            SubscriberPointer<Output, Failure> downstream;
            {
                std::lock_guard lock(mutex_);
                if (!downstream_ || !demand_.isPositive()) {
                    return;
                }
                demand_.decrement();
                downstream = downstream_;
            }
            request(downstream->receive(notification));
        }

        void request(Demand demand) override {
            std::lock_guard lock(mutex_);
            demand_ += demand;
        }

        void cancel() override {
            NotificationCenter::ObserverToken token;
            SubscriberPointer<Output, Failure> released;
            {
                std::lock_guard lock(mutex_);
                token = std::move(token_);
                released = std::move(downstream_);
            }
            token.remove(); // also from inside a delivery: the center's gate is recursive
        }

    private:
        std::recursive_mutex delivery_;
        std::mutex mutex_;
        SubscriberPointer<Output, Failure> downstream_; // null once cancelled
        NotificationCenter::ObserverToken token_;
        Demand demand_ = Demand::none();
    };

    NotificationCenter* center_;
    Notification::Name name_;
    const NSObject* object_;
};

/// `center.publisher(for: name, object: object)`.
inline NotificationCenterPublisher publisher(NotificationCenter& center, Notification::Name name,
                                             const NSObject* object = nullptr) {
    return NotificationCenterPublisher(center, std::move(name), object);
}

} // namespace platform::combine
