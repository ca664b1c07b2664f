#pragma once

#include "Platform/Combine/Publisher.h"

#include <array>
#include <cstddef>
#include <memory>
#include <tuple>
#include <utility>

namespace platform::combine::detail {

/// The subscriptions of the inputs of an operator that combines several publishers (combineLatest,
/// merge), guarded by the operator's own mutex. Held weakly: each input keeps its subscription alive
/// while it can deliver, and the inputs' subscribers hold the operator, so strong links back would
/// form cycles.
template <std::size_t Count>
class InputSubscriptions {
public:
    using Links = std::array<std::weak_ptr<Subscription>, Count>;

    /// Under the lock: takes `subscription` as input `index`'s, unless the operator has ended or the
    /// input has one already (then the caller cancels it).
    bool accept(std::size_t index, const SubscriptionPointer& subscription, bool ended) {
        if (ended || attached_[index]) {
            return false;
        }
        attached_[index] = true;
        links_[index] = subscription;
        return true;
    }
    /// Under the lock: input `index` has completed.
    void forget(std::size_t index) { links_[index].reset(); }
    /// Under the lock: the links, to be used after unlocking.
    const Links& links() const { return links_; }
    Links takeAll() { return std::exchange(links_, {}); }

    // Outside the lock.
    static void cancel(const Links& links) {
        for (const auto& link : links) {
            if (auto alive = link.lock()) {
                alive->cancel();
            }
        }
    }
    static void request(const Links& links, Demand demand) {
        for (const auto& link : links) {
            if (auto alive = link.lock()) {
                alive->request(demand);
            }
        }
    }

private:
    Links links_;
    std::array<bool, Count> attached_{};
};

/// What input `I` is subscribed with: it hands the input's signals, tagged with its position, to the
/// operator's subscription (`attach(I, subscription)`, `receiveValue<I>(value)`,
/// `receiveCompletion(I, completion)`).
template <std::size_t I, typename Inner, typename Input, typename Failure>
class InputSide final : public Subscriber<Input, Failure> {
public:
    explicit InputSide(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    void receiveSubscription(SubscriptionPointer subscription) override {
        inner_->attach(I, std::move(subscription));
    }
    Demand receive(Input value) override { return inner_->template receiveValue<I>(std::move(value)); }
    void receiveCompletion(Completion<Failure> completion) override {
        inner_->receiveCompletion(I, completion);
    }

private:
    std::shared_ptr<Inner> inner_;
};

/// Subscribes `inner` to every input of `inputs`, in order; `Input<I>` is the value type of input I.
template <typename Inner, typename Failure, typename... Inputs, std::size_t... I>
void subscribeInputs(const std::tuple<Inputs...>& inputs, const std::shared_ptr<Inner>& inner,
                     std::index_sequence<I...>) {
    (std::get<I>(inputs).receive(
         std::make_shared<
             InputSide<I, Inner, typename std::tuple_element_t<I, std::tuple<Inputs...>>::Output, Failure>>(
             inner)),
     ...);
}

} // namespace platform::combine::detail
