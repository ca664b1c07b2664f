#pragma once

#include "Platform/Combine/CombiningInputs.h"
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
        detail::subscribeInputs<Inner, Failure>(inputs_, inner, std::index_sequence_for<Inputs...>());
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

        void attach(std::size_t index, SubscriptionPointer subscription) {
            bool accepted;
            Demand pending = Demand::none();
            {
                std::lock_guard lock(mutex_);
                accepted = subscriptions_.accept(index, subscription, ended_);
                pending = demand_;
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

        void receiveCompletion(std::size_t index, const Completion<Failure>& completion) {
            std::lock_guard delivery(delivery_);
            SubscriberPointer<Output, Failure> downstream;
            Links others;
            {
                std::lock_guard lock(mutex_);
                if (ended_) {
                    return;
                }
                subscriptions_.forget(index);
                if (completion.isFinished()) {
                    if (++finishedCount_ < count) {
                        return;
                    }
                } else {
                    others = subscriptions_.takeAll();
                }
                ended_ = true;
                downstream = std::move(downstream_);
            }
            Subscriptions::cancel(others);
            downstream->receiveCompletion(completion);
        }

        void request(Demand demand) override {
            Links links;
            {
                std::lock_guard lock(mutex_);
                if (ended_ || !demand.isPositive()) {
                    return;
                }
                demand_ += demand;
                links = subscriptions_.links();
            }
            Subscriptions::request(links, demand);
        }

        void cancel() override {
            Links links;
            SubscriberPointer<Output, Failure> released;
            {
                std::lock_guard lock(mutex_);
                ended_ = true;
                links = subscriptions_.takeAll();
                released = std::move(downstream_);
            }
            Subscriptions::cancel(links);
        }

    private:
        using Subscriptions = detail::InputSubscriptions<count>;
        using Links = typename Subscriptions::Links;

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
        Subscriptions subscriptions_;
        std::tuple<std::optional<typename Inputs::Output>...> latest_;
        Demand demand_ = Demand::none();
        std::size_t finishedCount_ = 0;
        bool ended_ = false;
    };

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
