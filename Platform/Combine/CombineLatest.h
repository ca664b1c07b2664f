#pragma once

#include "Platform/Combine/Publisher.h"

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::combine::Publishers {

/// The latest value of every input, as one tuple in input order. Nothing is emitted until every input
/// has emitted once; from then on each input value gives one tuple with that value and the latest
/// value of every other input. Every request of the subscriber is passed on to every input, and no
/// more tuples are delivered than were requested: a value that arrives without outstanding demand
/// only replaces its input's latest value (it is dropped, never queued). Finishes once every input
/// has finished; fails with the first input failure (the other inputs are cancelled). Cancelling
/// cancels every input. All inputs share one failure type.
template <typename... Inputs>
class CombineLatestOf : public PublisherOperators<CombineLatestOf<Inputs...>> {
    static_assert(sizeof...(Inputs) >= 2);
    using First = std::tuple_element_t<0, std::tuple<Inputs...>>;

public:
    using Output = std::tuple<typename Inputs::Output...>;
    using Failure = typename First::Failure;
    static_assert((std::is_same_v<typename Inputs::Failure, Failure> && ...),
                  "combined publishers share one failure type");

    CombineLatestOf(Inputs... inputs) : inputs_(std::move(inputs)...) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        auto inner = std::make_shared<Inner>(subscriber);
        subscribeInputs(inner, std::index_sequence_for<Inputs...>());
        subscriber->receiveSubscription(inner);
    }

private:
    static constexpr std::size_t count = sizeof...(Inputs);

    // Locks: `delivery_` (recursive) around everything that may call the subscriber, so signals from
    // inputs on several threads reach it one at a time; then `mutex_` for the state, never held while
    // calling out.
    class Inner final : public Subscription {
    public:
        explicit Inner(SubscriberPointer<Output, Failure> downstream) : downstream_(std::move(downstream)) {}

        template <std::size_t I>
        void attach(SubscriptionPointer subscription) {
            bool accepted = false;
            Demand pending = Demand::none();
            {
                std::lock_guard lock(mutex_);
                if (!ended_ && !attached_[I]) {
                    attached_[I] = true;
                    upstreams_[I] = subscription;
                    pending = demand_;
                    accepted = true;
                }
            }
            if (!accepted) {
                subscription->cancel();
            } else if (pending.isPositive()) {
                // The subscriber asked before this input's subscription arrived.
                subscription->request(pending);
            }
        }

        template <std::size_t I>
        Demand receiveValue(std::tuple_element_t<I, Output> value) {
            std::lock_guard delivery(delivery_);
            SubscriberPointer<Output, Failure> downstream;
            std::optional<Output> combined;
            {
                std::lock_guard lock(mutex_);
                if (ended_) {
                    return Demand::none();
                }
                std::get<I>(latest_) = std::move(value);
                if (!demand_.isPositive() || !complete(std::index_sequence_for<Inputs...>())) {
                    return Demand::none();
                }
                demand_.decrement();
                combined = values(std::index_sequence_for<Inputs...>());
                downstream = downstream_;
            }
            const Demand more = downstream->receive(std::move(*combined));
            if (more.isPositive()) {
                request(more);
            }
            return Demand::none();
        }

        template <std::size_t I>
        void receiveCompletion(const Completion<Failure>& completion) {
            std::lock_guard delivery(delivery_);
            SubscriberPointer<Output, Failure> downstream;
            Upstreams others;
            {
                std::lock_guard lock(mutex_);
                if (ended_) {
                    return;
                }
                upstreams_[I].reset();
                if (completion.isFinished()) {
                    if (++finishedCount_ < count) {
                        return;
                    }
                } else {
                    others = std::exchange(upstreams_, {});
                }
                ended_ = true;
                downstream = std::move(downstream_);
            }
            for (auto& other : others) {
                if (auto alive = other.lock()) {
                    alive->cancel();
                }
            }
            downstream->receiveCompletion(completion);
        }

        void request(Demand demand) override {
            Upstreams upstreams;
            {
                std::lock_guard lock(mutex_);
                if (ended_ || !demand.isPositive()) {
                    return;
                }
                demand_ += demand;
                upstreams = upstreams_;
            }
            for (auto& upstream : upstreams) {
                if (auto alive = upstream.lock()) {
                    alive->request(demand);
                }
            }
        }

        void cancel() override {
            Upstreams upstreams;
            SubscriberPointer<Output, Failure> released;
            {
                std::lock_guard lock(mutex_);
                ended_ = true;
                upstreams = std::exchange(upstreams_, {});
                released = std::move(downstream_);
            }
            for (auto& upstream : upstreams) {
                if (auto alive = upstream.lock()) {
                    alive->cancel();
                }
            }
        }

    private:
        // Weak: each input keeps its subscription alive while it can deliver; the inputs' subscribers
        // (the sides) hold this object, so strong links back would form cycles.
        using Upstreams = std::array<std::weak_ptr<Subscription>, count>;

        template <std::size_t... I>
        bool complete(std::index_sequence<I...>) const {
            return (std::get<I>(latest_).has_value() && ...);
        }
        template <std::size_t... I>
        Output values(std::index_sequence<I...>) const {
            return Output(*std::get<I>(latest_)...);
        }

        std::recursive_mutex delivery_;
        std::mutex mutex_;
        SubscriberPointer<Output, Failure> downstream_; // null once ended
        Upstreams upstreams_;
        std::array<bool, count> attached_{};
        std::tuple<std::optional<typename Inputs::Output>...> latest_;
        Demand demand_ = Demand::none();
        std::size_t finishedCount_ = 0;
        bool ended_ = false;
    };

    // What each input is subscribed with: it tags the input's signals with its position.
    template <std::size_t I>
    class Side final : public Subscriber<std::tuple_element_t<I, Output>, Failure> {
    public:
        explicit Side(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
        void receiveSubscription(SubscriptionPointer subscription) override {
            inner_->template attach<I>(std::move(subscription));
        }
        Demand receive(std::tuple_element_t<I, Output> value) override {
            return inner_->template receiveValue<I>(std::move(value));
        }
        void receiveCompletion(Completion<Failure> completion) override {
            inner_->template receiveCompletion<I>(completion);
        }

    private:
        std::shared_ptr<Inner> inner_;
    };

    template <std::size_t... I>
    void subscribeInputs(const std::shared_ptr<Inner>& inner, std::index_sequence<I...>) const {
        (std::get<I>(inputs_).receive(std::make_shared<Side<I>>(inner)), ...);
    }

    std::tuple<Inputs...> inputs_;
};

/// The framework's two-, three- and four-way combinations.
template <typename A, typename B>
using CombineLatest = CombineLatestOf<A, B>;
template <typename A, typename B, typename C>
using CombineLatest3 = CombineLatestOf<A, B, C>;
template <typename A, typename B, typename C, typename D>
using CombineLatest4 = CombineLatestOf<A, B, C, D>;

} // namespace platform::combine::Publishers
