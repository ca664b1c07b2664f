#pragma once

#include "Platform/Combine/Publisher.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform::combine::detail {

/// The shared state of a subject: its subscribers (one conduit each), its completion and, for a
/// current-value subject, its value.
///
/// Locks, always taken in this order:
/// - `delivery_` (recursive) is held while anything is delivered to a subscriber and while a
///   subscriber is attached. Every subscriber therefore gets its signals one at a time and in the
///   order the sends took the lock; a subscriber that sends, subscribes, requests or cancels from
///   inside its callback re-enters on the same thread.
/// - `mutex_` guards the conduit list, the completion and the value; it is never held while
///   calling out.
/// - each conduit's own mutex guards its demand and its subscriber; never held while calling out.
/// Cancelling takes no delivery lock, so it never waits for a delivery on another thread.
template <typename Output, typename Failure>
class SubjectCore : public std::enable_shared_from_this<SubjectCore<Output, Failure>> {
public:
    explicit SubjectCore(std::optional<Output> current = std::nullopt)
        : holdsCurrent_(current.has_value()), current_(std::move(current)) {}

    SubjectCore(const SubjectCore&) = delete;
    SubjectCore& operator=(const SubjectCore&) = delete;

    // The last handle is gone: nothing can be sent any more, so the subscribers are let go (they get
    // no completion). This also ends the reference cycles a subscriber forms with its conduit.
    ~SubjectCore() {
        for (const auto& conduit : *conduits_) {
            conduit->release();
        }
    }

    void send(Output value) {
        std::lock_guard delivery(delivery_);
        ConduitList conduits;
        {
            std::lock_guard lock(mutex_);
            if (completion_) {
                return;
            }
            if (holdsCurrent_) {
                *current_ = value;
            }
            conduits = conduits_;
        }
        for (const auto& conduit : *conduits) {
            conduit->offer(value, holdsCurrent_);
        }
    }

    void sendCompletion(Completion<Failure> completion) {
        std::lock_guard delivery(delivery_);
        ConduitList conduits;
        {
            std::lock_guard lock(mutex_);
            if (completion_) {
                return;
            }
            completion_ = completion;
            conduits = std::exchange(conduits_, std::make_shared<const std::vector<ConduitPointer>>());
        }
        for (const auto& conduit : *conduits) {
            conduit->finish(completion);
        }
    }

    void subscribe(SubscriberPointer<Output, Failure> subscriber) {
        std::lock_guard delivery(delivery_);
        std::optional<Completion<Failure>> completion;
        std::shared_ptr<Conduit> conduit;
        {
            std::lock_guard lock(mutex_);
            completion = completion_;
            if (!completion) {
                conduit = std::make_shared<Conduit>(this->weak_from_this(), subscriber, holdsCurrent_);
                auto next = std::make_shared<std::vector<ConduitPointer>>(*conduits_);
                next->push_back(conduit);
                conduits_ = std::move(next);
            }
        }
        if (completion) {
            subscriber->receiveSubscription(EmptySubscription::shared());
            subscriber->receiveCompletion(*completion);
            return;
        }
        subscriber->receiveSubscription(conduit);
    }

    /// The current value (current-value subjects only).
    Output value() const {
        std::lock_guard lock(mutex_);
        return *current_;
    }

private:
    class Conduit;
    using ConduitPointer = std::shared_ptr<Conduit>;
    // Replaced, never changed in place: a send iterates the list it took without holding a lock.
    using ConduitList = std::shared_ptr<const std::vector<ConduitPointer>>;

    class Conduit final : public Subscription {
    public:
        Conduit(std::weak_ptr<SubjectCore> subject, SubscriberPointer<Output, Failure> downstream,
                bool pendingCurrent)
            : subject_(std::move(subject)), downstream_(std::move(downstream)),
              pendingCurrent_(pendingCurrent) {}

        // Under the subject's delivery lock.
        void offer(const Output& value, bool holdsCurrent) {
            SubscriberPointer<Output, Failure> downstream;
            {
                std::lock_guard lock(mutex_);
                if (!downstream_) {
                    return;
                }
                if (!demand_.isPositive()) {
                    // A current-value subject hands the latest value over at the next request.
                    pendingCurrent_ = holdsCurrent;
                    return;
                }
                demand_.decrement();
                pendingCurrent_ = false;
                downstream = downstream_;
            }
            addDemand(downstream->receive(value));
        }

        // Under the subject's delivery lock.
        void finish(const Completion<Failure>& completion) {
            SubscriberPointer<Output, Failure> downstream;
            {
                std::lock_guard lock(mutex_);
                downstream = std::move(downstream_);
            }
            if (downstream) {
                downstream->receiveCompletion(completion);
            }
        }

        void request(Demand demand) override {
            if (!demand.isPositive()) {
                return;
            }
            bool deliverCurrent = false;
            {
                std::lock_guard lock(mutex_);
                demand_ += demand;
                deliverCurrent = pendingCurrent_ && downstream_;
            }
            if (deliverCurrent) {
                if (auto subject = subject_.lock()) {
                    subject->deliverCurrent(*this);
                }
            }
        }

        void cancel() override {
            SubscriberPointer<Output, Failure> released;
            {
                std::lock_guard lock(mutex_);
                released = std::move(downstream_);
            }
            if (released) {
                if (auto subject = subject_.lock()) {
                    subject->remove(this);
                }
            }
        }

        void release() {
            SubscriberPointer<Output, Failure> released;
            std::lock_guard lock(mutex_);
            released = std::move(downstream_);
        }

    private:
        friend class SubjectCore;

        void addDemand(Demand more) {
            if (more.isPositive()) {
                std::lock_guard lock(mutex_);
                demand_ += more;
            }
        }

        const std::weak_ptr<SubjectCore> subject_;
        std::mutex mutex_;
        SubscriberPointer<Output, Failure> downstream_; // null once cancelled or completed
        Demand demand_ = Demand::none();
        bool pendingCurrent_; // the subject's current value has not reached this subscriber yet
    };

    // A request met a conduit that has not had the current value yet.
    void deliverCurrent(Conduit& conduit) {
        std::lock_guard delivery(delivery_);
        SubscriberPointer<Output, Failure> downstream;
        std::optional<Output> value;
        {
            std::lock_guard lock(mutex_);
            std::lock_guard conduitLock(conduit.mutex_);
            if (!conduit.pendingCurrent_ || !conduit.downstream_ || !conduit.demand_.isPositive() ||
                completion_) {
                return;
            }
            conduit.pendingCurrent_ = false;
            conduit.demand_.decrement();
            downstream = conduit.downstream_;
            value = current_;
        }
        conduit.addDemand(downstream->receive(std::move(*value)));
    }

    void remove(const Conduit* conduit) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<std::vector<ConduitPointer>>();
        next->reserve(conduits_->size());
        for (const auto& c : *conduits_) {
            if (c.get() != conduit) {
                next->push_back(c);
            }
        }
        conduits_ = std::move(next);
    }

    const bool holdsCurrent_;
    std::recursive_mutex delivery_;
    mutable std::mutex mutex_;
    ConduitList conduits_ = std::make_shared<const std::vector<ConduitPointer>>();
    std::optional<Completion<Failure>> completion_;
    std::optional<Output> current_;
};

} // namespace platform::combine::detail
