#pragma once

#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/Scheduler.h"

#include <memory>
#include <mutex>
#include <utility>

namespace platform::combine::Publishers {

/// The upstream's values and completion re-delivered on a scheduler, in order. The subscription is
/// handed over at once, on the subscribing thread; demand goes straight to the upstream, and the
/// demand a value creates downstream is requested from the upstream once that value has been
/// delivered. After a cancellation nothing more is delivered, including work already scheduled.
template <typename Upstream>
class ReceiveOn : public PublisherOperators<ReceiveOn<Upstream>> {
public:
    using Output = typename Upstream::Output;
    using Failure = typename Upstream::Failure;

    ReceiveOn(Upstream upstream, Scheduler scheduler)
        : upstream_(std::move(upstream)), scheduler_(std::move(scheduler)) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        upstream_.receive(std::make_shared<Inner>(std::move(subscriber), scheduler_));
    }

private:
    class Inner final : public Subscriber<Output, Failure>,
                        public Subscription,
                        public std::enable_shared_from_this<Inner> {
    public:
        Inner(SubscriberPointer<Output, Failure> downstream, Scheduler scheduler)
            : scheduler_(std::move(scheduler)), downstream_(std::move(downstream)) {}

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
        }

        Demand receive(Output input) override {
            scheduler_.schedule([self = this->shared_from_this(), input = std::move(input)]() mutable {
                auto [downstream, upstream] = self->links();
                if (!downstream) {
                    return;
                }
                const Demand more = downstream->receive(std::move(input));
                if (more.isPositive() && upstream) {
                    upstream->request(more);
                }
            });
            return Demand::none();
        }

        void receiveCompletion(Completion<Failure> completion) override {
            scheduler_.schedule(
                [self = this->shared_from_this(), completion = std::move(completion)]() mutable {
                    SubscriberPointer<Output, Failure> downstream;
                    {
                        std::lock_guard lock(self->mutex_);
                        downstream = std::move(self->downstream_);
                        self->upstream_.reset();
                    }
                    if (downstream) {
                        downstream->receiveCompletion(std::move(completion));
                    }
                });
        }

        void request(Demand demand) override {
            auto [downstream, upstream] = links();
            if (upstream) {
                upstream->request(demand);
            }
        }

        void cancel() override {
            SubscriptionPointer upstream;
            SubscriberPointer<Output, Failure> released;
            {
                std::lock_guard lock(mutex_);
                upstream = std::exchange(upstream_, {}).lock();
                released = std::move(downstream_);
            }
            if (upstream) {
                upstream->cancel();
            }
        }

    private:
        std::pair<SubscriberPointer<Output, Failure>, SubscriptionPointer> links() {
            std::lock_guard lock(mutex_);
            return {downstream_, upstream_.lock()};
        }

        const Scheduler scheduler_;
        std::mutex mutex_;
        SubscriberPointer<Output, Failure> downstream_; // null once cancelled or completed
        // Weak: the upstream keeps its subscription alive while it can deliver, and a strong link
        // back would form a cycle with it.
        std::weak_ptr<Subscription> upstream_;
        bool subscribed_ = false;
    };

    Upstream upstream_;
    Scheduler scheduler_;
};

} // namespace platform::combine::Publishers
