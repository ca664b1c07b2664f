#pragma once

#include "Platform/Combine/CombiningInputs.h"
#include "Platform/Combine/Publisher.h"

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

namespace platform::combine::Publishers {

/// The values of every input, in arrival order. A request of the subscriber is passed on to every
/// input; values that arrive beyond the subscriber's demand wait, in order, for its next request (no
/// value is dropped). Finishes once every input has finished and the waiting values are delivered;
/// fails with the first input failure (the other inputs are cancelled, waiting values dropped).
/// Cancelling cancels every input. All inputs share one output and one failure type.
template <typename... Inputs>
class MergeOf : public PublisherOperators<MergeOf<Inputs...>> {
    static_assert(sizeof...(Inputs) >= 2);
    using First = std::tuple_element_t<0, std::tuple<Inputs...>>;

public:
    using Output = typename First::Output;
    using Failure = typename First::Failure;
    static_assert((std::is_same_v<typename Inputs::Output, Output> && ...),
                  "merged publishers share one output type");
    static_assert((std::is_same_v<typename Inputs::Failure, Failure> && ...),
                  "merged publishers share one failure type");

    MergeOf(Inputs... inputs) : inputs_(std::move(inputs)...) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        auto inner = std::make_shared<Inner>(subscriber);
        detail::subscribeInputs<Inner, Failure>(inputs_, inner, std::index_sequence_for<Inputs...>());
        subscriber->receiveSubscription(inner);
    }

private:
    static constexpr std::size_t count = sizeof...(Inputs);

    // Locks: `delivery_` (recursive) around everything that calls the subscriber, so signals from
    // inputs on several threads reach it one at a time; then `mutex_` for the state, never held while
    // calling out. Inputs are asked for more outside `delivery_`.
    class Inner final : public Subscription {
    public:
        explicit Inner(SubscriberPointer<Output, Failure> downstream) : downstream_(std::move(downstream)) {}

        void attach(std::size_t index, SubscriptionPointer subscription) {
            bool accepted;
            Demand pending = Demand::none();
            {
                std::lock_guard lock(mutex_);
                accepted = subscriptions_.accept(index, subscription, ended_);
                pending = requested_;
            }
            if (!accepted) {
                subscription->cancel();
            } else if (pending.isPositive()) {
                // The subscriber asked before this input's subscription arrived.
                subscription->request(pending);
            }
        }

        template <std::size_t>
        Demand receiveValue(Output value) {
            std::lock_guard delivery(delivery_);
            {
                std::lock_guard lock(mutex_);
                if (ended_) {
                    return Demand::none();
                }
                buffer_.push_back(std::move(value));
            }
            // What the subscriber asks for while taking the value goes back to the input that sent it.
            return drain();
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
                    if (!buffer_.empty()) {
                        allFinished_ = true; // finishes once the waiting values are delivered
                        return;
                    }
                } else {
                    others = subscriptions_.takeAll();
                    buffer_.clear();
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
                requested_ += demand;
                links = subscriptions_.links();
            }
            {
                std::lock_guard delivery(delivery_);
                drain();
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
                buffer_.clear();
            }
            Subscriptions::cancel(links);
        }

    private:
        using Subscriptions = detail::InputSubscriptions<count>;
        using Links = typename Subscriptions::Links;

        // Under `delivery_`: hands waiting values over while there is demand, then the completion
        // when every input has finished; returns the demand the subscriber added meanwhile.
        Demand drain() {
            Demand added = Demand::none();
            for (;;) {
                SubscriberPointer<Output, Failure> downstream;
                std::optional<Output> value;
                bool finish = false;
                {
                    std::lock_guard lock(mutex_);
                    if (ended_) {
                        return added;
                    }
                    if (buffer_.empty()) {
                        if (!allFinished_) {
                            return added;
                        }
                        ended_ = true;
                        finish = true;
                        downstream = std::move(downstream_);
                    } else if (demand_.isPositive()) {
                        demand_.decrement();
                        value = std::move(buffer_.front());
                        buffer_.pop_front();
                        downstream = downstream_;
                    } else {
                        return added;
                    }
                }
                if (finish) {
                    downstream->receiveCompletion(Completion<Failure>::finished());
                    return added;
                }
                const Demand more = downstream->receive(std::move(*value));
                if (more.isPositive()) {
                    std::lock_guard lock(mutex_);
                    demand_ += more;
                    added += more;
                }
            }
        }

        std::recursive_mutex delivery_;
        std::mutex mutex_;
        SubscriberPointer<Output, Failure> downstream_; // null once ended
        Subscriptions subscriptions_;
        std::deque<Output> buffer_;
        Demand demand_ = Demand::none();    // still to deliver
        Demand requested_ = Demand::none(); // asked for in all, for inputs that attach late
        std::size_t finishedCount_ = 0;
        bool allFinished_ = false;
        bool ended_ = false;
    };

    std::tuple<Inputs...> inputs_;
};

template <typename A, typename B>
using Merge = MergeOf<A, B>;
template <typename A, typename B, typename C>
using Merge3 = MergeOf<A, B, C>;

} // namespace platform::combine::Publishers
