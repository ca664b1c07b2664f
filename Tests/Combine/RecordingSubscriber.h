#pragma once

#include "Platform/Combine/Publisher.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport {

/// A subscriber that records what it receives and asks for `initialDemand` when subscribed; the test
/// asks for more with `request` and ends it with `cancel`. `onValue`, when set, runs for each value
/// (after it is recorded) and gives the additional demand. The subscription is held weakly (the
/// publisher holds it), so a test that never cancels leaves no reference cycle behind.
template <typename Input, typename Failure>
class RecordingSubscriber final : public platform::combine::Subscriber<Input, Failure> {
public:
    using Demand = platform::combine::Demand;

    static std::shared_ptr<RecordingSubscriber> make(Demand initialDemand = Demand::unlimited()) {
        return std::make_shared<RecordingSubscriber>(initialDemand);
    }

    explicit RecordingSubscriber(Demand initialDemand) : initialDemand_(initialDemand) {}

    void receiveSubscription(platform::combine::SubscriptionPointer subscription) override {
        {
            std::lock_guard lock(mutex_);
            subscription_ = subscription;
            ++subscriptions_;
        }
        if (initialDemand_.isPositive()) {
            subscription->request(initialDemand_);
        }
    }
    Demand receive(Input input) override {
        std::function<Demand(const Input&)> hook;
        {
            std::lock_guard lock(mutex_);
            values_.push_back(input);
            hook = onValue;
        }
        changed_.notify_all();
        return hook ? hook(input) : Demand::none();
    }
    void receiveCompletion(platform::combine::Completion<Failure> completion) override {
        {
            std::lock_guard lock(mutex_);
            completions_.push_back(std::move(completion));
            subscription_.reset();
        }
        changed_.notify_all();
    }

    /// Blocks until `count` values (or a completion) have arrived from another thread; false when
    /// they do not come within the patience (a guard against hangs, not a timing check).
    bool waitForValues(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return values_.size() >= count; });
    }
    bool waitForCompletion() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return !completions_.empty(); });
    }

    void request(Demand demand) {
        if (auto s = subscription()) {
            s->request(demand);
        }
    }
    void cancel() {
        platform::combine::SubscriptionPointer s;
        {
            std::lock_guard lock(mutex_);
            s = std::exchange(subscription_, {}).lock();
        }
        if (s) {
            s->cancel();
        }
    }

    std::vector<Input> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::vector<platform::combine::Completion<Failure>> completions() const {
        std::lock_guard lock(mutex_);
        return completions_;
    }
    int subscriptionCount() const {
        std::lock_guard lock(mutex_);
        return subscriptions_;
    }
    bool finished() const {
        auto c = completions();
        return c.size() == 1 && c.front().isFinished();
    }

    std::function<Demand(const Input&)> onValue;

private:
    platform::combine::SubscriptionPointer subscription() const {
        std::lock_guard lock(mutex_);
        return subscription_.lock();
    }

    static constexpr auto kPatience = std::chrono::seconds(30);

    const Demand initialDemand_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::weak_ptr<platform::combine::Subscription> subscription_;
    std::vector<Input> values_;
    std::vector<platform::combine::Completion<Failure>> completions_;
    int subscriptions_ = 0;
};

/// An upstream for operator tests: it keeps the one subscriber it is given, and hands it a
/// subscription that records the demand asked of it and its cancellation. The subscription goes to
/// the subscriber at once, or (`handOverAtOnce` false) when the test calls `deliverSubscription`;
/// the test sends through `subscriber()`. Copies share one upstream.
template <typename OutputType, typename FailureType>
class ProbePublisher : public platform::combine::PublisherOperators<ProbePublisher<OutputType, FailureType>> {
public:
    using Output = OutputType;
    using Failure = FailureType;
    using Demand = platform::combine::Demand;

    class Probe final : public platform::combine::Subscription {
    public:
        void request(Demand demand) override {
            std::lock_guard lock(mutex_);
            requested_ += demand;
        }
        void cancel() override {
            std::lock_guard lock(mutex_);
            ++cancels_;
        }
        Demand requested() const {
            std::lock_guard lock(mutex_);
            return requested_;
        }
        int cancels() const {
            std::lock_guard lock(mutex_);
            return cancels_;
        }

    private:
        mutable std::mutex mutex_;
        Demand requested_ = Demand::none();
        int cancels_ = 0;
    };

    explicit ProbePublisher(bool handOverAtOnce = true) : state_(std::make_shared<State>()) {
        state_->handOverAtOnce = handOverAtOnce;
    }

    void receive(platform::combine::SubscriberPointer<Output, Failure> subscriber) const {
        state_->subscriber = subscriber;
        if (state_->handOverAtOnce) {
            subscriber->receiveSubscription(state_->subscription);
        }
    }
    void deliverSubscription() const { state_->subscriber->receiveSubscription(state_->subscription); }

    const platform::combine::SubscriberPointer<Output, Failure>& subscriber() const {
        return state_->subscriber;
    }
    const Probe& subscription() const { return *state_->subscription; }

private:
    struct State {
        bool handOverAtOnce = true;
        platform::combine::SubscriberPointer<Output, Failure> subscriber;
        std::shared_ptr<Probe> subscription = std::make_shared<Probe>();
    };
    std::shared_ptr<State> state_;
};

/// Subscribes a new recording subscriber that asks for `demand` at once.
template <typename P>
std::shared_ptr<RecordingSubscriber<typename P::Output, typename P::Failure>>
record(const P& publisher, platform::combine::Demand demand = platform::combine::Demand::unlimited()) {
    auto subscriber = RecordingSubscriber<typename P::Output, typename P::Failure>::make(demand);
    publisher.receive(subscriber);
    return subscriber;
}

} // namespace testsupport
