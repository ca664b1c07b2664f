#pragma once

#include "Platform/Combine/Publisher.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace platform::combine::Subscribers {

/// The subscriber behind `sink`: asks for unlimited values at once and hands each value and the
/// completion to its closures. Cancelling it cancels its subscription; nothing reaches the closures
/// after `cancel()` has returned on the thread that delivers.
///
/// The closures stay until the sink is destroyed, which happens once both its cancellable and its
/// publisher have let go of it: the publisher lets go on cancellation and after the completion.
template <typename Input, typename Failure>
class Sink final : public Subscriber<Input, Failure>, public Cancellable {
public:
    using ReceiveCompletion = std::function<void(const Completion<Failure>&)>;
    using ReceiveValue = std::function<void(Input)>;

    Sink(ReceiveCompletion receiveCompletion, ReceiveValue receiveValue)
        : receiveCompletion_(std::move(receiveCompletion)), receiveValue_(std::move(receiveValue)) {}

    void receiveSubscription(SubscriptionPointer subscription) override {
        {
            std::lock_guard lock(mutex_);
            if (subscription_ || done_) {
                // Only one subscription per sink.
                subscription->cancel();
                return;
            }
            subscription_ = subscription;
        }
        subscription->request(Demand::unlimited());
    }

    Demand receive(Input input) override {
        if (!done_.load(std::memory_order_acquire)) {
            receiveValue_(std::move(input));
        }
        return Demand::none();
    }

    void receiveCompletion(Completion<Failure> completion) override {
        {
            std::lock_guard lock(mutex_);
            if (done_) {
                return;
            }
            done_ = true;
            subscription_.reset();
        }
        receiveCompletion_(completion);
    }

    void cancel() override {
        SubscriptionPointer subscription;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            subscription = std::move(subscription_);
        }
        if (subscription) {
            subscription->cancel();
        }
    }

private:
    const ReceiveCompletion receiveCompletion_;
    const ReceiveValue receiveValue_;
    std::mutex mutex_;
    SubscriptionPointer subscription_; // under mutex_; released on completion and cancellation
    std::atomic<bool> done_{false};    // written under mutex_; read without it on every value
};

} // namespace platform::combine::Subscribers
