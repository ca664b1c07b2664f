#pragma once

#include "Platform/Combine/Publisher.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace platform::combine::detail {

/// The subscriber an operator puts between its upstream and its downstream when it only changes
/// values: the upstream's subscription goes to the downstream unchanged, so demand and cancellation
/// pass straight through. `Derived::transform(input)` returns the values to pass on as an optional;
/// a dropped value is made up for with a demand of one.
template <typename Derived, typename Input, typename Output, typename Failure>
class ForwardingSubscriber : public Subscriber<Input, Failure> {
public:
    explicit ForwardingSubscriber(SubscriberPointer<Output, Failure> downstream)
        : downstream_(std::move(downstream)) {}

    void receiveSubscription(SubscriptionPointer subscription) override {
        downstream_->receiveSubscription(std::move(subscription));
    }
    Demand receive(Input input) override {
        auto output = static_cast<Derived&>(*this).transform(std::move(input));
        return output ? downstream_->receive(std::move(*output)) : Demand::max(1);
    }
    void receiveCompletion(Completion<Failure> completion) override {
        downstream_->receiveCompletion(std::move(completion));
    }

private:
    SubscriberPointer<Output, Failure> downstream_;
};

/// The body of Map and CompactMap (`Self`): each upstream value goes through `transform`, which
/// returns the value to pass on, or an optional of it (none drops the value); demand, completion and
/// cancellation pass through unchanged.
template <typename Self, typename Upstream, typename Transform, typename TransformedOutput>
class Transforming : public PublisherOperators<Self> {
public:
    using Output = TransformedOutput;
    using Failure = typename Upstream::Failure;

    Transforming(Upstream upstream, Transform transform)
        : upstream_(std::move(upstream)), transform_(std::move(transform)) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        upstream_.receive(std::make_shared<Inner>(std::move(subscriber), transform_));
    }

private:
    class Inner final : public ForwardingSubscriber<Inner, typename Upstream::Output, Output, Failure> {
    public:
        Inner(SubscriberPointer<Output, Failure> downstream, Transform transform)
            : ForwardingSubscriber<Inner, typename Upstream::Output, Output, Failure>(std::move(downstream)),
              transform_(std::move(transform)) {}
        std::optional<Output> transform(typename Upstream::Output input) {
            return transform_(std::move(input));
        }

    private:
        Transform transform_;
    };

    Upstream upstream_;
    Transform transform_;
};

} // namespace platform::combine::detail

namespace platform::combine::Publishers {

/// Each upstream value transformed.
template <typename Upstream, typename Transform>
class Map : public detail::Transforming<
                Map<Upstream, Transform>, Upstream, Transform,
                std::decay_t<std::invoke_result_t<const Transform&, typename Upstream::Output>>> {
public:
    using Map::Transforming::Transforming;
};

/// The upstream values that `transform` (returning an optional) turns into something, unwrapped.
template <typename Upstream, typename Transform>
class CompactMap
    : public detail::Transforming<CompactMap<Upstream, Transform>, Upstream, Transform,
                                  typename std::decay_t<std::invoke_result_t<
                                      const Transform&, typename Upstream::Output>>::value_type> {
public:
    using CompactMap::Transforming::Transforming;
};

/// Each upstream value folded into an accumulator; every new accumulator is emitted. The
/// accumulator starts at `initial` for each subscription.
template <typename Upstream, typename Result, typename Accumulate>
class Scan : public PublisherOperators<Scan<Upstream, Result, Accumulate>> {
public:
    using Output = Result;
    using Failure = typename Upstream::Failure;

    Scan(Upstream upstream, Result initial, Accumulate accumulate)
        : upstream_(std::move(upstream)), initial_(std::move(initial)), accumulate_(std::move(accumulate)) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        upstream_.receive(std::make_shared<Inner>(std::move(subscriber), initial_, accumulate_));
    }

private:
    // Upstream signals come one at a time, so the accumulator needs no lock.
    class Inner final
        : public detail::ForwardingSubscriber<Inner, typename Upstream::Output, Output, Failure> {
    public:
        Inner(SubscriberPointer<Output, Failure> downstream, Result initial, Accumulate accumulate)
            : detail::ForwardingSubscriber<Inner, typename Upstream::Output, Output, Failure>(
                  std::move(downstream)),
              accumulator_(std::move(initial)), accumulate_(std::move(accumulate)) {}
        std::optional<Output> transform(typename Upstream::Output input) {
            accumulator_ = accumulate_(accumulator_, std::move(input));
            return accumulator_;
        }

    private:
        Result accumulator_;
        Accumulate accumulate_;
    };

    Upstream upstream_;
    Result initial_;
    Accumulate accumulate_;
};

/// Drops a value for which `predicate(previous, value)` holds, `previous` being the last value
/// passed on (the first value always passes).
template <typename Upstream>
class RemoveDuplicates : public PublisherOperators<RemoveDuplicates<Upstream>> {
public:
    using Output = typename Upstream::Output;
    using Failure = typename Upstream::Failure;
    using Predicate = std::function<bool(const Output&, const Output&)>;

    RemoveDuplicates(Upstream upstream, Predicate predicate)
        : upstream_(std::move(upstream)), predicate_(std::move(predicate)) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        upstream_.receive(std::make_shared<Inner>(std::move(subscriber), predicate_));
    }

private:
    class Inner final : public detail::ForwardingSubscriber<Inner, Output, Output, Failure> {
    public:
        Inner(SubscriberPointer<Output, Failure> downstream, Predicate predicate)
            : detail::ForwardingSubscriber<Inner, Output, Output, Failure>(std::move(downstream)),
              predicate_(std::move(predicate)) {}
        std::optional<Output> transform(Output input) {
            if (previous_ && predicate_(*previous_, input)) {
                return std::nullopt;
            }
            previous_ = input;
            return input;
        }

    private:
        Predicate predicate_;
        std::optional<Output> previous_;
    };

    Upstream upstream_;
    Predicate predicate_;
};

/// The upstream's values under another failure type. The upstream never fails, so only its
/// finishing is passed on.
template <typename Upstream, typename NewFailure>
class SetFailureType : public PublisherOperators<SetFailureType<Upstream, NewFailure>> {
public:
    using Output = typename Upstream::Output;
    using Failure = NewFailure;
    static_assert(std::is_same_v<typename Upstream::Failure, Never>,
                  "setFailureType needs a publisher that never fails");

    explicit SetFailureType(Upstream upstream) : upstream_(std::move(upstream)) {}

    void receive(SubscriberPointer<Output, Failure> subscriber) const {
        upstream_.receive(std::make_shared<Inner>(std::move(subscriber)));
    }

private:
    class Inner final : public Subscriber<Output, Never> {
    public:
        explicit Inner(SubscriberPointer<Output, Failure> downstream) : downstream_(std::move(downstream)) {}
        void receiveSubscription(SubscriptionPointer subscription) override {
            downstream_->receiveSubscription(std::move(subscription));
        }
        Demand receive(Output input) override { return downstream_->receive(std::move(input)); }
        void receiveCompletion(Completion<Never> completion) override {
            downstream_->receiveCompletion(neverFailing<Failure>(completion));
        }

    private:
        SubscriberPointer<Output, Failure> downstream_;
    };

    Upstream upstream_;
};

} // namespace platform::combine::Publishers
